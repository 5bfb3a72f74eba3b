// The digest beside a module file: how a damaged file is told from a sound one before any of it
// runs. The structure checks and the trial load catch damage to what the loader reads and to the
// code every use runs first, but a changed instruction in a render path only shows when that
// frame is drawn, as a signal. The build writes the file's digest beside it, so every damaged
// byte of a file the build made is refused at load.
#include <algorithm>
#include <cctype>
#include <fstream>
#include <system_error>

#include "module_file.h"
#include "platform/library.h"

namespace hostsim::detail {
namespace {

constexpr size_t kHexDigits = 64;
// A digest file is one short line; anything longer is not one.
constexpr std::streamsize kMaxDigestBytes = 4096;

std::string hex(const std::array<uint8_t, 32>& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : digest) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

} // namespace

bool matchesDigestBeside(const FileBytes& file, const std::filesystem::path& path) {
  std::filesystem::path beside = path;
  beside += ".sha256";
  const std::string digestName = beside.filename().string();
  std::error_code ec;
  const auto status = std::filesystem::status(beside, ec);
  if (!std::filesystem::exists(status)) return false;
  const auto notADigest = [&](const std::string& why) {
    file.fail("its digest file " + digestName + " " + why);
  };
  if (!std::filesystem::is_regular_file(status)) notADigest("is not a regular file");
  std::ifstream in(beside, std::ios::binary);
  std::string text(kMaxDigestBytes, '\0');
  in.read(text.data(), kMaxDigestBytes);
  if (in.bad()) notADigest("cannot be read");
  text.resize(static_cast<size_t>(in.gcount()));

  // sha256sum's form: the digest, a space, a space or '*', the name. Upper-case digits are read
  // as sha256sum reads them.
  bool wellFormed = text.size() > kHexDigits && (text[kHexDigits] == ' ');
  std::string expected = text.substr(0, std::min(text.size(), kHexDigits));
  for (char& c : expected) {
    wellFormed = wellFormed && std::isxdigit(static_cast<unsigned char>(c));
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (!wellFormed) notADigest("is damaged (not a line of 64 hex digits and the file's name)");
  if (hex(platform::sha256(file.bytes())) != expected)
    file.fail("damaged: its bytes do not match its digest in " + digestName +
              " (install it again; if it was rebuilt or replaced on purpose, remove " + digestName +
              ")");
  return true;
}

} // namespace hostsim::detail
