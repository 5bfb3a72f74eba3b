// Command lines as text that a POSIX shell on any machine reads back as the same words.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sonotrace {

// `word` as one shell word: left bare when it holds only characters no shell treats specially,
// otherwise in single quotes (a quote inside becomes '\''), so nothing in a file name can run,
// expand or split.
std::string shellQuote(std::string_view word);
// The words joined by spaces, each quoted as above.
std::string shellLine(const std::vector<std::string>& words);

// Splits a line written as shellLine writes it, and the plain forms people type: blanks between
// words, '...' taken literally, "..." with \" \\ \$ \` escapes, a backslash quoting the next
// character. Nothing is expanded. Empty when a quote is left open.
std::optional<std::vector<std::string>> splitShellWords(std::string_view line);

} // namespace sonotrace
