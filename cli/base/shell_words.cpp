/*
 * Builds one-line shell text from a list of words and reads such text back. One test,
 * visibleLength, decides for each position whether a character is shown or its byte escaped;
 * shellQuote switches between single-quoted runs and printf substitutions on its answer, and
 * visibleText uses it for messages. The first word goes through programWord, which cuts it at
 * blanks and quotes the pieces with shellQuote. splitShellWords, with readPrintf, undoes what
 * shellQuote writes, but leaves the blank pattern of a program as literal text.
 */
#include "base/shell_words.h"

#include <algorithm>

namespace sonotrace {
namespace {

// '=' counts as plain here, which is why programPiece has to look for it again.
bool plain(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("_-+=:,./@%").find(c) != std::string_view::npos;
}

// The length of the character at `at` when it may be shown as it is: printable ASCII, or a
// well-formed UTF-8 sequence that is neither a C1 control, a line or paragraph separator nor a
// character that reorders text on screen. 0 when the byte must be escaped.
size_t visibleLength(std::string_view s, size_t at) {
  // Plain char may be signed, and a negative value would fail the range tests on lead bytes below.
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = byte(at);
  if (lead < 0x20 || lead == 0x7f) return 0;
  if (lead < 0x80) return 1;
  size_t n = 0;
  char32_t cp = 0;
  // 0xc0 and 0xc1 could only start overlong forms and 0xf5 upwards only values past 0x10ffff, so
  // they fall through to 0 with the stray continuation bytes.
  if (lead >= 0xc2 && lead <= 0xdf)
    n = 2, cp = lead & 0x1fu;
  else if (lead >= 0xe0 && lead <= 0xef)
    n = 3, cp = lead & 0x0fu;
  else if (lead >= 0xf0 && lead <= 0xf4)
    n = 4, cp = lead & 0x07u;
  else
    return 0;
  // A sequence cut off by the end of the text is refused before its missing bytes are read.
  if (at + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((byte(at + k) & 0xc0) != 0x80) return 0;
    cp = cp << 6 | (byte(at + k) & 0x3fu);
  }
  // The smallest code point each length may carry, indexed by n. The bytes e0 80 af decode to
  // 0x2f, below 0x800 for three bytes, so this overlong '/' is escaped.
  static constexpr char32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kShortest[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
  const bool hidden = cp <= 0x9f || cp == 0x61c || cp == 0x200e || cp == 0x200f ||
                      (cp >= 0x2028 && cp <= 0x202e) || (cp >= 0x2066 && cp <= 0x2069);
  return hidden ? 0 : n;
}

// Always three digits, so a newline (10) becomes \012 and the end of one escape never depends on
// what follows it.
void appendOctal(std::string& out, unsigned char c) {
  out += '\\';
  out += static_cast<char>('0' + (c >> 6));
  out += static_cast<char>('0' + ((c >> 3) & 7));
  out += static_cast<char>('0' + (c & 7));
}

// A word beginning with a name and '=' would be read as a variable assignment, not a program.
std::string programPiece(std::string_view piece) {
  // An unchanged result means every character was plain, so there is no quote inside and a pair
  // can be put around it: A=b becomes 'A=b'.
  std::string quoted = shellQuote(piece);
  if (quoted == piece && piece.find('=') != std::string_view::npos) {
    quoted.insert(quoted.begin(), '\'');
    quoted.push_back('\'');
  }
  return quoted;
}

// A blank becomes a pattern the shell matches against files, so /opt/my app/x is written
// /opt/my[[:blank:]]app/x. The pattern must stay outside the quotes, which is why only the pieces
// between blanks are quoted.
std::string programWord(const std::string& program) {
  for (size_t i = 0; i < program.size(); i += std::max<size_t>(1, visibleLength(program, i)))
    if (program[i] != '\t' && visibleLength(program, i) == 0)
      throw UnquotableWord(program, "holds a control character, which a program name cannot");
  if (program.find_first_of(" \t") == std::string::npos) return programPiece(program);
  // Without a slash the pattern would be matched in the current folder, not along the search path.
  if (program.find('/') == std::string::npos)
    throw UnquotableWord(program, "a program with a blank must be given as a path (with a /)");
  std::string word;
  size_t from = 0;
  for (size_t blank; (blank = program.find_first_of(" \t", from)) != std::string::npos;
       from = blank + 1) {
    if (blank > from) word += programPiece(std::string_view(program).substr(from, blank - from));
    word += "[[:blank:]]";
  }
  if (from < program.size()) word += programPiece(std::string_view(program).substr(from));
  return word;
}

// shellQuote's "$(printf '...')", from just after the opening '"$(printf '"; false when it is
// not that form.
bool readPrintf(std::string_view line, size_t& i, std::string& word) {
  // On success i is left on the ')', and the caller's loop steps past it.
  for (; i < line.size() && line[i] != '\''; ++i) {
    if (line[i] == '%' && i + 1 < line.size() && line[i + 1] == '%') {
      word += line[++i];
    } else if (line[i] == '\\' && i + 1 < line.size()) {
      // Up to three octal digits make one byte; with none, the character after the backslash is
      // taken as it is.
      unsigned value = 0;
      size_t digits = 0;
      while (digits < 3 && i + 1 < line.size() && line[i + 1] >= '0' && line[i + 1] <= '7')
        value = value * 8 + static_cast<unsigned>(line[++i] - '0'), ++digits;
      word += digits > 0 ? static_cast<char>(value) : line[++i];
    } else {
      word += line[i];
    }
  }
  if (i + 1 >= line.size() || line[i + 1] != ')') return false;
  ++i; // at ')'
  return true;
}

} // namespace

UnquotableWord::UnquotableWord(std::string w, const char* reason)
    : std::runtime_error(reason), word(std::move(w)) {}

std::string shellQuote(std::string_view word) {
  bool bare = !word.empty();
  for (char c : word) bare = bare && plain(c);
  if (bare) return std::string(word);
  if (word.empty()) return "''";
  std::string quoted;
  bool open = false; // inside '...'
  // Pieces written side by side with no space between them stay one shell word.
  for (size_t i = 0; i < word.size();) {
    if (const size_t n = visibleLength(word, i)) {
      if (!open) quoted += '\'';
      open = true;
      for (const char c : word.substr(i, n)) quoted += c == '\'' ? "'\\''" : std::string(1, c);
      i += n;
      continue;
    }
    if (open) quoted += '\'';
    open = false;
    // Neighbouring hidden bytes share one substitution.
    size_t end = i;
    while (end < word.size() && visibleLength(word, end) == 0) ++end;
    // Command substitution drops the newlines it ends with: the character after them comes in.
    if (word[end - 1] == '\n') {
      if (end == word.size())
        throw UnquotableWord(std::string(word),
                             "ends with a newline, which no shell line can pass on");
      // "a" newline "b" becomes 'a'"$(printf '\012\142')": the b travels as octal 142 so that the
      // newline is no longer last.
      end += visibleLength(word, end);
    }
    // The double quotes keep the shell from splitting or expanding what printf writes.
    quoted += "\"$(printf '";
    for (; i < end; ++i) {
      if (word[i] == '%')
        quoted += "%%"; // after a newline; printf's own escape, never read as a conversion
      else
        appendOctal(quoted, static_cast<unsigned char>(word[i]));
    }
    quoted += "')\"";
  }
  if (open) quoted += '\'';
  return quoted;
}

std::string shellLine(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& w : words) {
    // An empty line marks the first word reliably, since even an empty program is written as ''.
    if (!line.empty()) {
      line += ' ';
      line += shellQuote(w);
    } else {
      line += programWord(w);
    }
  }
  return line;
}

std::optional<std::vector<std::string>> splitShellWords(std::string_view line) {
  static constexpr std::string_view kPrintf = "$(printf '";
  std::vector<std::string> words;
  std::string word;
  // Kept apart from `word` so that '' still yields an empty word.
  bool inWord = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (inWord) words.push_back(std::move(word));
      word.clear();
      inWord = false;
      continue;
    }
    inWord = true;
    if (c == '\'') {
      const size_t end = line.find('\'', i + 1);
      if (end == std::string_view::npos) return std::nullopt;
      word.append(line.substr(i + 1, end - i - 1));
      i = end;
    } else if (c == '"') {
      for (++i;; ++i) {
        if (i >= line.size()) return std::nullopt;
        if (line[i] == '"') break;
        // Checked before the plain characters; any other $ is kept literally.
        if (line.substr(i, kPrintf.size()) == kPrintf) {
          i += kPrintf.size();
          if (!readPrintf(line, i, word)) return std::nullopt;
          continue;
        }
        // Before other characters the backslash itself stays in the word, as in a shell.
        if (line[i] == '\\' && i + 1 < line.size() &&
            std::string_view("\"\\$`").find(line[i + 1]) != std::string_view::npos)
          ++i;
        word += line[i];
      }
    } else if (c == '\\') {
      if (i + 1 >= line.size()) return std::nullopt;
      word += line[++i];
    } else {
      word += c;
    }
  }
  if (inWord) words.push_back(std::move(word));
  return words;
}

std::string visibleText(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    if (const size_t n = visibleLength(text, i)) {
      out.append(text.substr(i, n));
      i += n;
      continue;
    }
    // One byte at a time, so a hidden three-byte character becomes three \x escapes.
    const auto c = static_cast<unsigned char>(text[i++]);
    static constexpr char kHex[] = "0123456789abcdef";
    if (c == '\n')
      out += "\\n";
    else if (c == '\t')
      out += "\\t";
    else if (c == '\r')
      out += "\\r";
    else
      out.append("\\x").append(1, kHex[c >> 4]).append(1, kHex[c & 15]);
  }
  return out;
}

} // namespace sonotrace
