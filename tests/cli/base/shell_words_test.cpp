// Plan lines go through a shell on another machine: every word must come back as it was.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

#include "base/shell_words.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

using sonotrace::shellLine;
using sonotrace::shellQuote;
using sonotrace::splitShellWords;

const std::vector<std::string> kWords = {
    "plain.wav", "with space", "it's", "$HOME", "`id`", "$(id)", "a\"b\\c", "", "tab\there",
    "new\nline", "--thickness=6", "*", "~", "x;y&z|w", "#not a comment", "'", "%05d", "{name}",
    // Bytes that break a line, hide text or are not UTF-8; a newline before '%' and '\'.
    "a\n; touch PWNED\nb", "\nlead", "two\n\n%d", "\n\\101", "cr\r", "esc\x1b[31m", "\x7f",
    "\xff\xfe", "caf\xc3\xa9", "\xc3", "\xc2\x85", "rtl\xe2\x80\xaeoverride", "\xe2\x80\xa8",
    "\xe6\x97\xa5\xe6\x9c\xac"};

// The argument vector `line` gives `printf '%s\0'` through /bin/sh.
std::vector<std::string> wordsThroughShell(const std::string& line) {
  const test_support::TempDir dir;
  const test_support::ProcessResult r =
      test_support::runProcess({"/bin/sh", "-c", line}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> back;
  for (size_t at = 0; at < r.out.size();) {
    const size_t end = r.out.find('\0', at);
    back.push_back(r.out.substr(at, end - at));
    at = end + 1;
  }
  return back;
}

// One line of visible UTF-8 text: no control byte, nothing that is not UTF-8.
bool visibleLine(const std::string& line) {
  for (const char c : line)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  try {
    (void)nlohmann::json(line).dump();
  } catch (const nlohmann::json::type_error&) {
    return false;
  }
  return line.find("\xc2\x85") == std::string::npos &&
         line.find("\xe2\x80\xae") == std::string::npos;
}

TEST(ShellWords, EveryWordSurvivesAShellOnOneVisibleLine) {
  std::vector<std::string> command = {"printf", "%s\\0"};
  command.insert(command.end(), kWords.begin(), kWords.end());
  const std::string line = shellLine(command);
  EXPECT_TRUE(visibleLine(line)) << line;
  EXPECT_EQ(wordsThroughShell(line), kWords);
  // A shell cannot end a word with a newline on one line: refused, never split.
  for (const char* word : {"end\n", "\n", "a\nb\n\n"})
    EXPECT_THROW(shellQuote(word), sonotrace::UnquotableWord) << word;
}

// Job runners take a plan's render lines by their second field: a program named with a blank
// keeps that field in place and still runs.
TEST(ShellWords, AProgramWithABlankStaysTheFirstField) {
  const test_support::TempDir dir;
  const std::filesystem::path program = dir.path() / "my tools" / "say\twords";
  std::filesystem::create_directories(program.parent_path());
  std::ofstream(program) << "#!/bin/sh\nprintf '%s\\0' \"$@\"\n";
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  const std::vector<std::string> args = {"render", "with space", "a\nb"};
  std::vector<std::string> command = {program.string()};
  command.insert(command.end(), args.begin(), args.end());
  const std::string line = shellLine(command);
  EXPECT_EQ(line.substr(line.find(' ') + 1, 7), "render ") << line;
  EXPECT_EQ(wordsThroughShell(line), args);
  EXPECT_EQ(shellLine({"a=b c/p", "x"}), "'a=b'[[:blank:]]c/p x");         // never an assignment
  EXPECT_THROW(shellLine({"my program", "x"}), sonotrace::UnquotableWord); // no path to match
  EXPECT_THROW(shellLine({"bin/a\nb", "x"}), sonotrace::UnquotableWord);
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
  EXPECT_FALSE(splitShellWords("\"$(printf '\\012\""));
  EXPECT_EQ(sonotrace::visibleText("a\nb\t\x01\xff\xc3\xa9"), "a\\nb\\t\\x01\\xffé");
}

} // namespace
