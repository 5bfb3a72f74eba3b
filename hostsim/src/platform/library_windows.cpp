#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "library.h"

namespace hostsim::platform {
namespace {

std::string lastErrorText() {
  // Read first, because later system calls may overwrite it.
  const DWORD code = GetLastError();
  char* text = nullptr;
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                          FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string out = length != 0 ? std::string(text, length) : std::string();
  // The system allocated the text, so it must be freed here. On failure the pointer is still null,
  // which LocalFree accepts.
  LocalFree(text);
  // System messages end in a line break, which would split the HostError's text.
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' '))
    out.pop_back();
  return (out.empty() ? "error" : out) + " (" + std::to_string(code) + ")";
}

} // namespace

const char* const kModuleChecker = "";
const char* const kModuleFileName = "Phonarc.dll";
const char* const kModuleExtension = ".dll";
const detail::ModuleFormat kModuleFormat = detail::ModuleFormat::pe;

// The system's loader checks a PE image's headers and tables itself and answers a damaged one
// with an error code, which loadLibrary reports; there is nothing to try first.
void tryLibrary(const std::filesystem::path&, const std::vector<const char*>&,
                const std::function<void(const std::vector<void*>&)>&) {}

void* loadLibrary(const std::filesystem::path& file) {
  // A bad file is an error for the caller, never a dialog box.
  DWORD previousMode = 0;
  SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previousMode);
  HMODULE library = LoadLibraryW(file.c_str());
  // Taken before the error mode is restored, since that call could replace the error code.
  const std::string why = library == nullptr ? lastErrorText() : std::string();
  SetThreadErrorMode(previousMode, nullptr);
  if (library == nullptr) throw HostError(file.string() + ": cannot load: " + why);
  return reinterpret_cast<void*>(library);
}

void* librarySymbol(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void closeLibrary(void* library) {
  FreeLibrary(static_cast<HMODULE>(library));
}

std::array<uint8_t, 32> sha256(const std::vector<uint8_t>& bytes) {
  std::array<uint8_t, 32> digest{};
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  // The bytes go in in pieces a ULONG can count.
  constexpr size_t kPiece = size_t{1} << 30;
  NTSTATUS status = BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
  if (status >= 0) status = BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0);
  for (size_t at = 0; status >= 0 && at < bytes.size(); at += kPiece) {
    const ULONG piece = static_cast<ULONG>(std::min(kPiece, bytes.size() - at));
    status = BCryptHashData(hash, const_cast<PUCHAR>(bytes.data() + at), piece, 0);
  }
  if (status >= 0) status = BCryptFinishHash(hash, digest.data(), ULONG(digest.size()), 0);
  if (hash != nullptr) BCryptDestroyHash(hash);
  if (algorithm != nullptr) BCryptCloseAlgorithmProvider(algorithm, 0);
  if (status < 0) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(status));
    throw HostError(std::string("cannot compute a SHA-256 digest (status ") + code + ")");
  }
  return digest;
}

std::filesystem::path executablePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
    if (length == 0) throw HostError("cannot find the running program: " + lastErrorText());
    // A full buffer means the path may have been cut: try again with more room.
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    // The buffer doubles from 260 characters: 520, 1040 and so on up to 33280. If even that is
    // full, the search ends.
    if (path.size() >= 32768) throw HostError("cannot find the running program: path too long");
    path.resize(path.size() * 2);
  }
}

} // namespace hostsim::platform
