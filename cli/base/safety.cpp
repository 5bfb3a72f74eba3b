#include "base/safety.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#include "base/errors.h"

namespace sonotrace {
namespace {

namespace fs = std::filesystem;

struct Identity {
  dev_t device;
  ino_t inode;
  friend bool operator==(const Identity&, const Identity&) = default;
};

// The file a name leads to, links followed; nothing when there is none.
std::optional<Identity> identityOf(const fs::path& file) {
  struct stat st {};
  if (file.empty() || ::stat(file.c_str(), &st) != 0) return std::nullopt;
  return Identity{st.st_dev, st.st_ino};
}

// The frame number a file name stands for under `pattern`, if it is one of its names.
std::optional<int64_t> frameNamed(const FramePattern& pattern, const std::string& name) {
  if (name.size() <= pattern.prefix.size() + pattern.suffix.size() ||
      name.compare(0, pattern.prefix.size(), pattern.prefix) != 0 ||
      name.compare(name.size() - pattern.suffix.size(), pattern.suffix.size(), pattern.suffix) != 0)
    return std::nullopt;
  const std::string digits = name.substr(
      pattern.prefix.size(), name.size() - pattern.prefix.size() - pattern.suffix.size());
  if (digits.size() > 18) return std::nullopt;
  int64_t n = 0;
  for (const char c : digits) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (pattern.name(n) != name) return std::nullopt;
  return n;
}

enum class Answer { yes, no, noTerminal };

Answer askUser(const std::string& what, const char* verb) {
  if (!::isatty(STDIN_FILENO) || !::isatty(STDERR_FILENO)) return Answer::noTerminal;
  std::fprintf(stderr, "sonotrace: %s %s; overwrite? [y/N] ", what.c_str(), verb);
  std::fflush(stderr);
  std::string answer;
  if (!std::getline(std::cin, answer)) return Answer::no;
  return answer == "y" || answer == "Y" || answer == "yes" ? Answer::yes : Answer::no;
}

void checkFolder(const fs::path& folder, const std::string& output, bool mayCreate) {
  fs::path dir = folder.empty() ? fs::path(".") : folder;
  if (!dir.has_filename() && dir.has_parent_path()) dir = dir.parent_path(); // "out/" is "out"
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return;
  if (fs::exists(dir, ec))
    throw UsageError("-o " + output + ": " + dir.string() + " is a file, not a folder");
  const fs::path parent = dir.parent_path().empty() ? fs::path(".") : dir.parent_path();
  if (mayCreate && fs::is_directory(parent, ec)) return;
  throw UsageError("-o " + output + ": the folder " + (mayCreate ? parent : dir).string() +
                   " does not exist; create it first");
}

// Existing outputs are replaced only with the user's consent (or -y).
void askToReplace(const std::vector<fs::path>& existing, Overwrite policy) {
  std::string what = existing.front().string();
  if (existing.size() > 1)
    what += " and " + std::to_string(existing.size() - 1) + " more frame file" +
            (existing.size() == 2 ? "" : "s");
  const bool one = existing.size() == 1;
  if (policy == Overwrite::never)
    throw Failure(what + (one ? " exists" : " exist") + "; not overwritten (-n)");
  switch (askUser(what, one ? "exists" : "exist")) {
  case Answer::yes:
    return;
  case Answer::no:
    throw Failure(what + ": not overwritten");
  case Answer::noTerminal:
    throw Failure(what +
                  (one ? " exists; add -y to overwrite it" : " exist; add -y to overwrite them"));
  }
}

} // namespace

void guardOutputs(const OutputPlan& plan, const FrameRange& frames,
                  const std::vector<fs::path>& inputs, Overwrite policy) {
  const std::string output = plan.path.string();
  const bool files = plan.kind == OutputKind::pngFrames || plan.kind == OutputKind::exrFrames;
  // Only outputs that are files are guarded: "-" is standard output, and forms that write
  // nothing have nothing to keep.
  if (output == "-" || (!files && plan.kind != OutputKind::video && plan.kind != OutputKind::svg))
    return;
  const bool severalFiles = files && !plan.single;
  // Only a frames folder named by -o itself is made, and only one level of it.
  const bool namedFolder = severalFiles && plan.folder == plan.path;
  checkFolder(severalFiles ? plan.folder : plan.path.parent_path(), output, namedFolder);

  // What would be written, by name, and which of those exist already.
  std::vector<fs::path> existing;
  if (severalFiles) {
    const std::optional<Identity> folder = identityOf(plan.folder.empty() ? "." : plan.folder);
    for (const fs::path& input : inputs) {
      const std::optional<Identity> in = identityOf(input);
      if (!in) continue;
      if (folder && in == folder)
        throw UsageError("-o " + output + ": is the input " + input.string() +
                         "; choose another output");
      // The input's real name and folder, links resolved, against the frames' names.
      std::error_code ec;
      const fs::path real = fs::canonical(input, ec);
      if (ec || identityOf(real.parent_path()) != folder) continue;
      if (const auto n = frameNamed(plan.pattern, real.filename().string());
          n && *n >= frames.first && *n <= frames.last)
        throw UsageError("-o " + output + ": frame " + std::to_string(*n) +
                         " would replace the input " + input.string() + "; choose another output");
    }
    if (folder)
      for (int64_t f = frames.first; f <= frames.last; ++f)
        if (const fs::path file = plan.frameFile(f); identityOf(file)) existing.push_back(file);
  } else {
    if (const std::optional<Identity> out = identityOf(plan.path)) {
      for (const fs::path& input : inputs)
        if (identityOf(input) == out)
          throw UsageError("-o " + output + ": is the input " + input.string() +
                           "; choose another output");
      existing.push_back(plan.path);
    }
  }
  if (!existing.empty() && policy != Overwrite::always) askToReplace(existing, policy);
}

} // namespace sonotrace
