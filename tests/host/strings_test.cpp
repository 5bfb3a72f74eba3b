// The bounded text helpers that keep host texts inside the module's fixed fields.
#include "declare/strings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace phonarc {
namespace {

// Runs copyBounded and expandText on buffers larger than the capacity they are told, or with texts
// chosen to tempt them into misreading. The spare bytes hold '#', so a write past the capacity
// shows, and the results show that a cut leaves room for the terminator and never splits a UTF-8
// character.
struct CopyCase {
  std::string text;
  size_t capacity;
  std::string expected;
};

class CopyBounded : public testing::TestWithParam<CopyCase> {};

TEST_P(CopyBounded, StaysTerminatedWithinCapacity) {
  const CopyCase& c = GetParam();
  // Eight bytes more than the capacity of 32 used by the cases; those eight must still be '#'
  // afterwards.
  char field[40];
  std::memset(field, '#', sizeof field);
  copyBounded(c.text.c_str(), c.capacity, field);
  EXPECT_EQ(std::string(field), c.expected);
  for (size_t i = c.capacity; i < sizeof field; ++i) EXPECT_EQ(field[i], '#') << "byte " << i;
}

// Capacity 32 leaves 31 bytes of text. 30 bytes and a two-byte character need 32, so the character
// goes; 29 and the same character fill 31 exactly, so it stays and only the "x" is lost.
INSTANTIATE_TEST_SUITE_P(
    Texts, CopyBounded,
    testing::Values(CopyCase{"Start Point", 32, "Start Point"}, CopyCase{"", 32, ""},
                    CopyCase{std::string(31, 'a'), 32, std::string(31, 'a')},
                    CopyCase{std::string(32, 'b'), 32, std::string(31, 'b')},
                    CopyCase{std::string(50, 'c'), 32, std::string(31, 'c')},
                    // "é" is two bytes: a cut through it drops the whole character.
                    CopyCase{std::string(30, 'd') + "\xC3\xA9" + "x", 32, std::string(30, 'd')},
                    CopyCase{std::string(29, 'e') + "\xC3\xA9" + "x", 32,
                             std::string(29, 'e') + "\xC3\xA9"},
                    // A three-byte character cut after its first or second byte.
                    CopyCase{std::string(29, 'f') + "\xE2\x82\xAC", 32, std::string(29, 'f')},
                    CopyCase{std::string(30, 'g') + "\xE2\x82\xAC", 32, std::string(30, 'g')}));

TEST(ExpandText, ReplacesTheNumberPlaceholdersInOrder) {
  char out[300];
  const long numbers[] = {2, 6};
  expandText("Sonotrace, v%ld.%ld#{cr}", numbers, 2, sizeof out, out);
  EXPECT_STREQ(out, "Sonotrace, v2.6#{cr}");
}

TEST(ExpandText, LeavesEveryOtherFormatSequenceAsText) {
  char out[300];
  const long numbers[] = {-12, 6};
  // Two numbers serve the first two %ld; the third finds none left and stays as text, as do "%%"
  // and the lone % at the end.
  expandText("%s %n %d 100%% %ld %ld %ld %", numbers, 2, sizeof out, out);
  EXPECT_STREQ(out, "%s %n %d 100% -12 6 %ld %");
}

TEST(ExpandText, CutsALongTextAtACharacterBoundary) {
  char out[300 + 8];
  std::memset(out, '#', sizeof out);
  std::string text;
  while (text.size() < 400) text += "\xC3\xA9t\xC3\xA9 %ld ";
  const long numbers[] = {2, 6};
  expandText(text.c_str(), numbers, 2, 300, out);
  const std::string result(out);
  EXPECT_LE(result.size(), 299u);
  // Backing up to a character boundary costs at most three bytes of the 299 available, so a
  // shorter result means text was dropped needlessly.
  EXPECT_GE(result.size(), 296u);
  EXPECT_EQ(std::string(text, 0, 4), std::string(result, 0, 4));
  EXPECT_NE(static_cast<unsigned char>(result.back()), 0xC3) << "dangling lead byte";
  for (size_t i = 300; i < sizeof out; ++i) EXPECT_EQ(out[i], '#');
}

} // namespace
} // namespace phonarc
