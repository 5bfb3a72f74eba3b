// `sonotrace captions`: a transcript timed to its audio, written as a caption file.
#pragma once

#include <filesystem>
#include <string>

namespace CLI {
class App;
}

namespace sonotrace {

struct CaptionsOptions {
  std::filesystem::path audio, transcript, output;
  std::string language = "en";
  std::filesystem::path model, dictionary; // a user's own pocketsphinx model
  bool quiet = false;
  bool yes = false, no = false;
};

void addCaptionsOptions(CLI::App& captions, CaptionsOptions& options);

// Aligns the transcript to the audio's speech and writes `output` as SRT, WebVTT, ASS or a JSON
// word list by its extension; warnings (words spread rather than aligned) go to stderr. Throws
// UsageError or Failure.
void runCaptions(const CaptionsOptions& options);

} // namespace sonotrace
