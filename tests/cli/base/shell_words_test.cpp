// Plan lines go through a shell on another machine: every word must come back as it was.
#include <gtest/gtest.h>

#include "base/shell_words.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

using sonotrace::shellLine;
using sonotrace::splitShellWords;

const std::vector<std::string> kWords = {
    "plain.wav", "with space", "it's",           "$HOME",     "`id`",          "$(id)",
    "a\"b\\c",   "",           "tab\there",      "new\nline", "--thickness=6", "*",
    "~",         "x;y&z|w",    "#not a comment", "'",         "%05d",          "{name}"};

TEST(ShellWords, EveryWordSurvivesAShell) {
  std::vector<std::string> command = {"printf", "%s\\0"};
  command.insert(command.end(), kWords.begin(), kWords.end());
  const test_support::TempDir dir;
  const test_support::ProcessResult r =
      test_support::runProcess({"/bin/sh", "-c", shellLine(command)}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> back;
  for (size_t at = 0; at < r.out.size();) {
    const size_t end = r.out.find('\0', at);
    back.push_back(r.out.substr(at, end - at));
    at = end + 1;
  }
  EXPECT_EQ(back, kWords);
}

TEST(ShellWords, SplittingReadsBackWhatQuotingWrote) {
  EXPECT_EQ(splitShellWords(shellLine(kWords)), kWords);
  EXPECT_EQ(shellLine({"a=b", "c=d"}), "'a=b' c=d"); // never an assignment in front
  const std::pair<const char*, std::vector<std::string>> typed[] = {
      {R"(a  "b \"c\" \$d" e\ f '')", {"a", "b \"c\" $d", "e f", ""}},
      {"x'y'\"z\"", {"xyz"}},
  };
  for (const auto& [line, words] : typed) EXPECT_EQ(splitShellWords(line), words) << line;
  EXPECT_FALSE(splitShellWords("open 'quote"));
  EXPECT_FALSE(splitShellWords("open \"quote"));
}

} // namespace
