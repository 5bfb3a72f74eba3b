/*
 * Recognises caption files by extension, loads them whole for parseCaptions, and turns plain text
 * into words and words into cues. splitWords cuts text into words without times, spreadWords
 * shares a span of time among words, and cuesFromWords groups timed words into cues. Lengths are
 * counted in UTF-8 characters, not bytes, so accented letters weigh the same as ASCII ones. The
 * functions keep no state between calls.
 */
#include "hostsim/text/captions.h"

#include <algorithm>
#include <cctype>
#include <fstream>

#include <glib.h>

#include <hostsim/error.h>

namespace hostsim::text {
namespace {

// The cast is required: tolower is undefined for the negative values that bytes above 127 take
// where char is signed.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Characters of scripts written without spaces between words.
bool unspaced(gunichar c) {
  switch (g_unichar_get_script(c)) {
  case G_UNICODE_SCRIPT_HAN:
  case G_UNICODE_SCRIPT_HIRAGANA:
  case G_UNICODE_SCRIPT_KATAKANA:
  case G_UNICODE_SCRIPT_THAI:
    return true;
  default:
    return false;
  }
}

size_t characters(const std::string& s) {
  return static_cast<size_t>(g_utf8_strlen(s.c_str(), static_cast<gssize>(s.size())));
}

// Compares the last bytes of the word, so "Hi." ends a sentence and "3.5" does not. The size test
// must come first, as the subtraction would wrap for a shorter word.
bool endsSentence(const std::string& word) {
  static const char* const ends[] = {
      ".",   "?",   "!",   "\xE2\x80\xA6", "\xE3\x80\x82", "\xEF\xBC\x81", "\xEF\xBC\x9F",
      ".\"", "?\"", "!\"", ".\xE2\x80\x9D"};
  for (const char* e : ends) {
    const std::string_view end(e);
    if (word.size() >= end.size() && word.compare(word.size() - end.size(), end.size(), end) == 0)
      return true;
  }
  return false;
}

} // namespace

std::optional<CaptionFormat> captionFormatOf(const std::filesystem::path& file) {
  const std::string ext = lower(file.extension().string());
  if (ext == ".srt") return CaptionFormat::srt;
  if (ext == ".vtt") return CaptionFormat::vtt;
  if (ext == ".ass" || ext == ".ssa") return CaptionFormat::ass;
  if (ext == ".json") return CaptionFormat::json;
  if (ext == ".lrc") return CaptionFormat::lrc;
  return std::nullopt;
}

Captions readCaptions(const std::filesystem::path& file) {
  const auto format = captionFormatOf(file);
  if (!format)
    throw HostError(file.string() + ": not a caption file (.srt, .vtt, .ass, .ssa, .json or .lrc)");
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  if (ec) throw HostError(file.string() + ": cannot be read (" + ec.message() + ")");
  // Checked before the buffer is allocated, so an oversized file costs no memory.
  if (size > (uint64_t{64} << 20)) throw HostError(file.string() + ": larger than 64 MB");
  std::ifstream in(file, std::ios::binary);
  std::string text(static_cast<size_t>(size), '\0');
  // A short read sets the fail bit, so a file that shrank since file_size is an error too; an
  // empty file passes and is parsed as empty text.
  if (!in.read(text.data(), static_cast<std::streamsize>(size)))
    throw HostError(file.string() + ": cannot be read");
  return parseCaptions(text, *format, file.string());
}

// Each word weighs its characters plus one, so the total is never zero. With "a" and "bcd" over 0
// to 6 seconds the weights are 2 and 4: "a" gets 0 to 2 and "bcd" 2 to 6. If end lies before
// start, all words land on start.
void spreadWords(std::vector<CaptionWord>& words, double start, double end) {
  if (words.empty()) return;
  size_t total = 0;
  for (const CaptionWord& w : words) total += characters(w.text) + 1;
  const double span = std::max(0.0, end - start);
  size_t done = 0;
  for (CaptionWord& w : words) {
    w.start = start + span * static_cast<double>(done) / static_cast<double>(total);
    done += characters(w.text) + 1;
    // The space after a word belongs to its time: words follow each other without gaps.
    w.end = start + span * static_cast<double>(done) / static_cast<double>(total);
  }
}

std::vector<CaptionWord> splitWords(std::string_view text) {
  std::vector<CaptionWord> words;
  std::string current;
  bool breakNext = false;
  auto flush = [&] {
    if (current.empty()) return;
    CaptionWord w;
    w.text = std::move(current);
    // A line feed before the first word gives no break, and several in a row give just one.
    w.lineBreak = breakNext && !words.empty();
    breakNext = false;
    words.push_back(std::move(w));
    current.clear();
  };
  const char* p = text.data();
  const char* end = text.data() + text.size();
  while (p < end) {
    const gunichar c = g_utf8_get_char_validated(p, end - p);
    // An invalid or cut-off sequence advances by one byte, so the loop still moves on and the byte
    // stays in the word.
    const char* next = (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2))
                           ? p + 1
                           : g_utf8_next_char(p);
    if (c == '\n') {
      flush();
      breakNext = true;
    } else if (c < 0x80 && std::isspace(static_cast<int>(c))) {
      flush();
    } else if (c == 0x3000) {
      flush();
    } else if (c < 0x110000 && unspaced(c)) {
      flush();
      current.assign(p, next);
      // Closing punctuation stays with the character before it.
      while (next < end) {
        const gunichar n = g_utf8_get_char_validated(next, end - next);
        if (n == static_cast<gunichar>(-1) || n == static_cast<gunichar>(-2) ||
            !(g_unichar_ispunct(n) || g_unichar_type(n) == G_UNICODE_CLOSE_PUNCTUATION))
          break;
        const char* after = g_utf8_next_char(next);
        current.append(next, after);
        next = after;
      }
      flush();
    } else {
      current.append(p, next);
    }
    p = next;
  }
  flush();
  return words;
}

Captions cuesFromWords(const std::vector<CaptionWord>& words, size_t maxChars, double maxSeconds) {
  Captions out;
  Cue cue;
  size_t chars = 0;
  auto close = [&] {
    if (cue.words.empty()) return;
    cue.start = cue.words.front().start;
    cue.end = cue.words.back().end;
    cue.wordTimed = true;
    out.cues.push_back(std::move(cue));
    cue = Cue{};
    chars = 0;
  };
  for (size_t i = 0; i < words.size(); ++i) {
    const CaptionWord& w = words[i];
    const size_t n = characters(w.text);
    // The cue is closed before the word is added. A single word over a limit still gets a cue,
    // because an empty one is not closed.
    if (!cue.words.empty() &&
        (chars + 1 + n > maxChars || w.end - cue.words.front().start > maxSeconds ||
         w.start - cue.words.back().end > 1.0))
      close();
    CaptionWord word = w;
    // Two lines of about half the cue each.
    word.lineBreak = !cue.words.empty() && chars <= maxChars / 2 && chars + 1 + n > maxChars / 2;
    chars += (cue.words.empty() ? 0 : 1) + n;
    cue.words.push_back(std::move(word));
    // At maxChars 42 a sentence must pass 14 characters to close the cue, so "No." waits for the
    // words after it.
    if (endsSentence(w.text) && chars > maxChars / 3) close();
  }
  close();
  return out;
}

} // namespace hostsim::text
