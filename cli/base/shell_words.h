// Command lines as text that a POSIX shell on any machine reads back as the same words.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sonotrace {

// A word no shell line can pass on: one that ends with a newline (a shell strips the newlines at
// the end of the only form that writes one without breaking the line), or a program that cannot
// be written without a blank. `what()` says which, for a message after the word.
struct UnquotableWord : std::runtime_error {
  UnquotableWord(std::string word, const char* reason);
  std::string word;
};

// `word` as one shell word on one line: left bare when it holds only characters no shell treats
// specially, otherwise in single quotes (a quote inside becomes '\''), so nothing in a file name
// can run, expand or split. Control characters, bytes that are not UTF-8 and the characters
// that turn text around or break it on screen are written as octal escapes of
// "$(printf '...')", so a line holds only visible UTF-8 text and never more than one line.
// Throws UnquotableWord for a word that ends with a newline.
std::string shellQuote(std::string_view word);
// The words joined by spaces, each quoted as above. The first word, the program, is written so
// that no blank sits inside it (a blank is matched by the pattern [[:blank:]] against the
// program's file), so the second word of a line is always the second field for awk; a program
// with a blank must be a path holding a '/'. Throws UnquotableWord for a program holding a
// control character.
std::string shellLine(const std::vector<std::string>& words);

// Splits a line written as shellLine writes it, and the plain forms people type: blanks between
// words, '...' taken literally, "..." with \" \\ \$ \` escapes and shellQuote's
// "$(printf '\ooo...')", a backslash quoting the next character. Nothing else is expanded.
// Empty when a quote is left open.
std::optional<std::vector<std::string>> splitShellWords(std::string_view line);

// `text` for a message on one line: the escapes above as C writes them (\n, \t, \xNN).
std::string visibleText(std::string_view text);

} // namespace sonotrace
