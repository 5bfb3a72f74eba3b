// Commands the dispatch answers without a host: unhandled codes, the general query of kind 1,
// and the registration call.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "declare/registration.h"
#include "host/records.h"

#include "support/entry_points.h"

namespace phonarc {
namespace {

// Calls the module's two entry points directly, on records built by each test. The command tests
// fill a record with a byte pattern, copy it, make the call and compare the whole record with
// memcmp, so a stray write to any field shows. The registration tests pass in a callback that
// notes its arguments through the shared pointer recorded, which a test must aim at its own
// RegistrationCall before the call.
class UnhandledCommand : public testing::TestWithParam<int32_t> {};

TEST_P(UnhandledCommand, ReturnsZeroAndTouchesNothing) {
  HostCallInfo info;
  HostReply reply;
  std::memset(&info, 0xA5, sizeof info); // every pointer garbage: nothing may be called
  std::memset(&reply, 0x5A, sizeof reply);
  const HostReply before = reply;
  EXPECT_EQ(EffectMainExtra(GetParam(), &info, &reply, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(std::memcmp(&before, &reply, sizeof reply), 0);
}

// The codes mix small numbers with one far above them and negative ones down to INT32_MIN, so a
// dispatch that checks only one end of its range is caught.
INSTANTIATE_TEST_SUITE_P(Codes, UnhandledCommand,
                         testing::Values(2, 5, 6, 10, 12, 16, 18, 22, 25, 1000, -1, INT32_MIN));

TEST(GeneralQuery, KindOneWritesExactlyItsTwoAnswers) {
  HostCallInfo info{};
  HostReply reply{};
  QueryRecord query;
  // The fill makes both answers visible as writes: secondAnswer must become 0, and in a zeroed
  // record a missing write would look the same as a correct one.
  std::memset(&query, 0x77, sizeof query);
  query.queryKind = 1;
  QueryRecord expected = query;
  expected.firstAnswer = 1;
  expected.secondAnswer = 0;
  EXPECT_EQ(EffectMainExtra(int32_t(CommandCode::query), &info, &reply, nullptr, nullptr, &query),
            0);
  EXPECT_EQ(std::memcmp(&query, &expected, sizeof query), 0);
}

TEST(GeneralQuery, OtherKindsWriteNothing) {
  for (int32_t kind : {0, 3, -1, 1000}) {
    HostCallInfo info{};
    HostReply reply{};
    QueryRecord query;
    std::memset(&query, 0x77, sizeof query);
    query.queryKind = kind;
    const QueryRecord before = query;
    EXPECT_EQ(EffectMainExtra(int32_t(CommandCode::query), &info, &reply, nullptr, nullptr, &query),
              0);
    EXPECT_EQ(std::memcmp(&query, &before, sizeof query), 0) << "kind " << kind;
  }
}

// What the callback received, and in answer the code it returns. reserved starts non-null so that
// finding nullptr later proves the callback was handed it.
struct RegistrationCall {
  int calls = 0;
  void* hostPtr = nullptr;
  std::vector<std::string> texts;
  int32_t kind = 0, major = 0, minor = 0;
  void* reserved = reinterpret_cast<void*>(1);
  Err answer = 0;
};
RegistrationCall* recorded = nullptr;

extern "C" Err recordRegistration(void* hostPtr, const char* nameKey, const char* matchName,
                                  const char* categoryKey, const char* entryPoint, int32_t kind,
                                  int32_t major, int32_t minor, void* reserved) {
  recorded->calls++;
  recorded->hostPtr = hostPtr;
  // Copies the texts, so they can be compared after the entry point has returned; each of the four
  // must be non-null, as std::string cannot be built from a null pointer.
  recorded->texts = {nameKey, matchName, categoryKey, entryPoint};
  recorded->kind = kind;
  recorded->major = major;
  recorded->minor = minor;
  recorded->reserved = reserved;
  return recorded->answer;
}

TEST(Registration, HandsTheNineArgumentsToTheCallbackOnce) {
  RegistrationCall call;
  recorded = &call;
  int hostObject = 0;
  EXPECT_EQ(PluginDataEntryFunction(&hostObject, &recordRegistration), 0);
  EXPECT_EQ(call.calls, 1);
  EXPECT_EQ(call.hostPtr, &hostObject);
  EXPECT_EQ(call.texts,
            (std::vector<std::string>{"$$$/VX/Effect/Name/Sonotrace=Sonotrace", "ZORV Phonarc",
                                      "$$$/Tarnwell/FiltersAndEffects/Category/Generate=Generate",
                                      "EffectMainExtra"}));
  EXPECT_EQ(call.kind, 0x65464B54);
  // On a little-endian machine the lowest byte comes first: 0x65464B54 lies in memory as 54 4B 46
  // 65, which reads "TKFe".
  EXPECT_EQ(std::memcmp(&call.kind, "TKFe", 4), 0);
  EXPECT_EQ(call.major, 13);
  EXPECT_EQ(call.minor, 15);
  EXPECT_EQ(call.reserved, nullptr);
}

TEST(Registration, PassesTheCallbacksCodeBack) {
  RegistrationCall call;
  // Any nonzero code would do: it tells a passed-on answer from a fixed 0.
  call.answer = 37;
  recorded = &call;
  EXPECT_EQ(PluginDataEntryFunction(nullptr, &recordRegistration), 37);
}

} // namespace
} // namespace phonarc
