#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "support/scripted_module.h"

namespace hostsim {
namespace {

using test_support::Call;
using test_support::run;

// A table of `count` slots exactly: anything read beyond them is a heap overflow.
struct Table {
  explicit Table(std::vector<const char*> keys, uint64_t declaredCount)
      : slots(std::make_unique<phonarc::StringSlot[]>(keys.size())) {
    for (size_t i = 0; i < keys.size(); ++i) slots[i].key = keys[i];
    desc = {"FX", declaredCount, slots.get()};
  }
  std::unique_ptr<phonarc::StringSlot[]> slots;
  phonarc::StringTableDesc desc;
};

struct Opened {
  phonarc::Err code = -1;
  void* table = nullptr;
  std::vector<std::string> texts; // ids 0 .. 4; "<null>" where none
};

Opened openAndRead(Host& host, Table& t, bool close = true) {
  Opened o;
  run(host, [&](Call c) {
    void* variable = &t.desc;
    o.code = c.info.openStringTable(&variable, 4095);
    if (o.code != 0) return 0;
    o.table = variable;
    for (int32_t id = 0; id < 5; ++id) {
      const char* text = c.info.lookUpString(variable, id, 0, 0);
      o.texts.push_back(text != nullptr ? text : "<null>");
    }
    if (close) c.info.closeStringTable(&variable);
    return 0;
  });
  return o;
}

TEST(StringFacility, AnswersTheTextAfterTheFirstEquals) {
  Host host(test_support::scriptedModule());
  Table t({"$$$/VX/S/0000=Sonotrace, v%ld.%ld", "$$$/VX/S/0001=a=b", "$$$/VX/S/0002=", "no equals",
           nullptr},
          5);
  const Opened o = openAndRead(host, t);
  ASSERT_EQ(o.code, 0);
  EXPECT_EQ(o.texts,
            (std::vector<std::string>{"Sonotrace, v%ld.%ld", "a=b", "", "no equals", "<null>"}));
  EXPECT_TRUE(host.nothingHeld()) << host.heldReport();
}

TEST(StringFacility, StopsAtTheEndSlotOrTheCount) {
  Host host(test_support::scriptedModule());
  Table ended({"k=zero", nullptr, "k=hidden"}, 3);
  EXPECT_EQ(openAndRead(host, ended).texts[1], "<null>");
  Table counted({"k=zero", "k=one"}, 2); // no end slot; the count alone bounds the read
  const Opened o = openAndRead(host, counted);
  EXPECT_EQ(o.texts[1], "one");
  EXPECT_EQ(o.texts[2], "<null>");
}

TEST(StringFacility, HeldUntilClosedAndUnusableAfter) {
  Host host(test_support::scriptedModule());
  Table t({"k=zero", nullptr}, 2);
  const Opened o = openAndRead(host, t, false);
  EXPECT_NE(host.heldReport().find("string table group \"FX\""), std::string::npos);
  run(host, [&](Call c) {
    void* variable = o.table;
    c.info.closeStringTable(&variable);
    EXPECT_EQ(variable, nullptr);
    EXPECT_EQ(c.info.lookUpString(o.table, 0, 0, 0), nullptr);
    variable = o.table;
    c.info.closeStringTable(&variable); // twice: noted, not fatal
    return 0;
  });
  EXPECT_EQ(host.heldReport().find("held:"), std::string::npos);
  EXPECT_NE(host.heldReport().find("closeStringTable on a table not open"), std::string::npos);
}

TEST(StringFacility, OpenFailsOnRequest) {
  Host host(test_support::scriptedModule());
  host.failOn(Op::openStringTable, 1, 1234);
  Table t({"k=zero", nullptr}, 2);
  EXPECT_EQ(openAndRead(host, t).code, 1234);
  EXPECT_TRUE(host.nothingHeld());
  EXPECT_EQ(openAndRead(host, t).code, 0); // only the first call
}

// formatText and copyText know no size; into messageText the host bounds them to the field.
TEST(TextWriters, BoundedToTheRestOfMessageText) {
  Host host(test_support::scriptedModule());
  const std::string longText(400, 'x');
  run(host, [&](Call c) {
    char* near = c.reply.messageText + 290; // 10 bytes left
    c.reply.replyFlags2 = 0xAAAAAAAA;
    EXPECT_EQ(c.info.services->formatText(near, "%s-%d", longText.c_str(), 7), 9);
    EXPECT_EQ(std::string(near), std::string(9, 'x'));
    c.info.services->copyText(c.reply.messageText, longText.c_str());
    EXPECT_EQ(std::strlen(c.reply.messageText), phonarc::kMessageTextSize - 1);
    EXPECT_EQ(c.reply.replyFlags2, 0xAAAAAAAAu); // the field after messageText is untouched
    // A cut never leaves half a character: "é" is two bytes and does not fit in the last one.
    std::string accents = std::string(298, 'a') + "\xC3\xA9";
    c.info.services->copyText(c.reply.messageText, accents.c_str());
    EXPECT_EQ(std::strlen(c.reply.messageText), 298u);
    // Elsewhere they write as the ABI says.
    char elsewhere[32];
    EXPECT_EQ(c.info.services->formatText(elsewhere, "v%ld.%ld", 2L, 6L), 4);
    EXPECT_STREQ(elsewhere, "v2.6");
    return 0;
  });
}

} // namespace
} // namespace hostsim
