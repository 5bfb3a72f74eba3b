// Global set-up and tear-down, and the about text, through the stand-in host.
#include <cstring>
#include <string>

#include "support/linked_host.h"

namespace phonarc {
namespace {

using test_support::LinkedHost;

using hostsim::Op;

// Drives global set-up, the about command and tear-down through the simulated host, checking the
// reply fields, the shared handle and the opening and closing of the string table. A set-up that
// succeeds is paired with a tear-down, after which the host may report nothing held. A set-up that
// fails gets no tear-down, so it must release what it took by itself. The about tests then make
// the text lookup fail or replace it, to probe the bounds of the message field.
constexpr uint32_t kCapabilities = 0x2100444;
constexpr uint32_t kCapabilities2 = 0x1400;
constexpr const char* kAboutText = "Sonotrace, v2.6#{cr}#{cr}Copyright 2026 the Sonotrace authors."
                                   "#{cr}#{cr}Displays the waveform of an audio layer.";

using GlobalSetup = LinkedHost;

TEST_F(GlobalSetup, AddsItsFlagsKeepsTheHostsAndSharesOneHandle) {
  // Neither preset bit belongs to the module's own flags, so a plain assignment would lose it.
  // With OR, 0x1 and 0x2100444 give 0x2100445.
  host_.reply().replyFlags = 0x1;
  host_.reply().replyFlags2 = 0x80000000u;
  ASSERT_EQ(host_.globalSetup(), 0);
  EXPECT_EQ(host_.reply().replyFlags, kCapabilities | 0x1);
  EXPECT_EQ(host_.reply().replyFlags2, kCapabilities2 | 0x80000000u);
  EXPECT_EQ(host_.reply().versionWord, 0x130203u);
  ASSERT_NE(host_.reply().globalHandle, nullptr);
  // Both records must name the same handle, and tear-down must clear both, or one would keep a
  // pointer to a disposed handle.
  EXPECT_EQ(host_.info().globalHandle, host_.reply().globalHandle);
  EXPECT_EQ(host_.calls(Op::openStringTable), 1);

  ASSERT_EQ(host_.globalTeardown(), 0);
  EXPECT_EQ(host_.reply().globalHandle, nullptr);
  EXPECT_EQ(host_.info().globalHandle, nullptr);
  EXPECT_EQ(host_.calls(Op::closeStringTable), 1);
  EXPECT_EQ(host_.calls(Op::disposeHandle), 1);
  EXPECT_TRUE(host_.nothingHeld()) << host_.heldReport();
}

struct SetupFault {
  Op op;
  Err injected;
  Err expected;
  int64_t closes; // only a table that was opened is closed again
};

class GlobalSetupFailure : public LinkedHost, public testing::WithParamInterface<SetupFault> {};

TEST_P(GlobalSetupFailure, ReportsTheCodeAndKeepsNothing) {
  const SetupFault& fault = GetParam();
  host_.failOn(fault.op, 1, fault.injected);
  EXPECT_EQ(host_.globalSetup(), fault.expected);
  EXPECT_EQ(host_.message(), "Sonotrace could not be initialized.");
  // 0x100 is not among the bits of kCapabilities: a failed set-up raises this bit alone and
  // announces no capability.
  EXPECT_EQ(host_.reply().replyFlags, 0x100u);
  EXPECT_EQ(host_.reply().replyFlags2, 0u);
  EXPECT_EQ(host_.reply().versionWord, 0u);
  EXPECT_EQ(host_.reply().globalHandle, nullptr);
  EXPECT_EQ(host_.info().globalHandle, nullptr);
  EXPECT_EQ(host_.calls(Op::closeStringTable), fault.closes);
  EXPECT_TRUE(host_.nothingHeld()) << host_.heldReport();
}

// A failed table opening is reported with its own code, 77, and leaves nothing to close. A failed
// handle allocation is reported as 4 whatever was injected, here 1, and comes after the table was
// opened, so one close is due.
INSTANTIATE_TEST_SUITE_P(Faults, GlobalSetupFailure,
                         testing::Values(SetupFault{Op::openStringTable, 77, 77, 0},
                                         SetupFault{Op::newHandle, 1, 4, 1}));

using About = LinkedHost;

TEST_F(About, FormatsTheVersionIntoTheLocalizedText) {
  ASSERT_EQ(host_.globalSetup(), 0);
  const uint32_t flags = host_.reply().replyFlags;
  EXPECT_EQ(host_.about(), 0);
  EXPECT_EQ(host_.message(), kAboutText);
  EXPECT_EQ(host_.reply().replyFlags, flags);
  ASSERT_EQ(host_.globalTeardown(), 0);
  EXPECT_TRUE(host_.nothingHeld()) << host_.heldReport();
}

TEST_F(About, ANullTextGivesAnEmptyMessage) {
  ASSERT_EQ(host_.globalSetup(), 0);
  // The field starts with visible text, so an empty message can only come from about writing the
  // terminator itself.
  std::memset(host_.reply().messageText, 'x', 10);
  host_.failOn(Op::lookUpString, 1, 1);
  EXPECT_EQ(host_.about(), 0);
  EXPECT_EQ(host_.message(), "");
  ASSERT_EQ(host_.globalTeardown(), 0);
}

// A translation is the host's: longer than the field and holding format sequences.
const char* longTranslation(void*, int32_t id, int32_t, int32_t) {
  // Static, so the returned pointer stays valid after the call. Each round appends five bytes, a
  // three-byte and a two-byte character, until the text is about twice as long as the field.
  static const std::string text = [] {
    std::string t = "Sonotrace, v%ld.%ld %s %n ";
    while (t.size() < 600) t += "\xE2\x82\xAC\xC3\xA9";
    return t;
  }();
  return id == 0 ? text.c_str() : "";
}

TEST_F(About, ALongTranslationIsCutInsideTheField) {
  ASSERT_EQ(host_.globalSetup(), 0);
  // Works as a sentinel: a write past the end of the message would change it.
  host_.reply().replyFlags2 = 0xCAFEF00Du; // the field right after messageText
  host_.info().lookUpString = &longTranslation;
  EXPECT_EQ(host_.about(), 0);
  const std::string message = host_.message();
  // Of 299 usable bytes the expanded opening takes 22 and 55 whole pairs take 275. The 2 left over
  // cannot hold a euro sign, so the text would end at 297, inside the accepted range.
  EXPECT_LE(message.size(), 299u);
  EXPECT_GE(message.size(), 296u);
  // The two %ld are replaced while %s and %n stay as plain text, which shows that the translation
  // is not used as a printf format.
  EXPECT_EQ(message.rfind("Sonotrace, v2.6 %s %n ", 0), 0u) << message.substr(0, 40);
  // The cut falls between characters: the text ends with a whole euro or e-acute sign.
  const std::string tail = message.substr(message.size() - 2);
  EXPECT_TRUE(tail == "\xC3\xA9" || message.substr(message.size() - 3) == "\xE2\x82\xAC");
  EXPECT_EQ(host_.reply().replyFlags2, 0xCAFEF00Du);
  ASSERT_EQ(host_.globalTeardown(), 0);
}

} // namespace
} // namespace phonarc
