// Timed captions: cues of words, each word with its own time, read from SRT, WebVTT, ASS/SSA,
// a JSON list of words and LRC lyrics, and written back as SRT, WebVTT, ASS and JSON.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hostsim::text {

struct CaptionWord {
  std::string text;
  double start = 0, end = 0; // [seconds]
  bool bold = false, italic = false;
  bool lineBreak = false; // the source starts a new line with this word
  friend bool operator==(const CaptionWord&, const CaptionWord&) = default;
};

struct Cue {
  double start = 0, end = 0; // [seconds]
  std::string speaker;       // a WebVTT voice, an ASS name; empty when none
  std::vector<CaptionWord> words;
  // The source timed each word (karaoke, timestamps, word lists); otherwise the words share the
  // cue's time by their length.
  bool wordTimed = false;
  // The source is a stream of words, not cues someone has laid out: pages break where they fit.
  bool flowing = false;
};

struct Captions {
  std::vector<Cue> cues; // sorted by start; cues may overlap, as players show them together
};

enum class CaptionFormat { srt, vtt, ass, json, lrc };

// The format a file name's extension names (.srt .vtt .ass .ssa .json .lrc); nullopt for others.
std::optional<CaptionFormat> captionFormatOf(const std::filesystem::path& file);

// Parses a caption file's text. `name` starts every error, which names the line:
// hostsim::HostError "talk.srt:14: \"00:00:0x,000 --> 00:00:02,000\" is not a cue timing".
Captions parseCaptions(std::string_view text, CaptionFormat format, const std::string& name);
// Reads and parses a file by its extension (at most 64 MB).
Captions readCaptions(const std::filesystem::path& file);

// The text of a caption file holding `captions`.
std::string formatCaptions(const Captions& captions, CaptionFormat format);

// Words spread over [start, end) by their length (a space counts as one character), keeping
// their text and flags.
void spreadWords(std::vector<CaptionWord>& words, double start, double end);

// Splits text into caption words at white space; scripts written without spaces (Chinese,
// Japanese) give one word per character. A line break in the text marks the next word.
std::vector<CaptionWord> splitWords(std::string_view text);

// Cues of at most `maxChars` characters and `maxSeconds` from timed words, ending at sentence
// ends and long pauses: what a caption file made from an aligned transcript holds.
Captions cuesFromWords(const std::vector<CaptionWord>& words, size_t maxChars = 84,
                       double maxSeconds = 6);

} // namespace hostsim::text
