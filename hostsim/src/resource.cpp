// The registration resource, read from the module file without loading it (an ELF section, or a
// PE resource of a DLL), and the registration as the module performs it; and where the two
// disagree.
#include "hostsim/resource.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "module_file.h"
#include "state.h"

namespace hostsim {
namespace {

// Where the resource is carried: an ELF section, or a PE resource of a named type.
constexpr const char* kSectionName = ".plist_16000";
constexpr std::string_view kResourceType = "RQPL";
constexpr uint16_t kResourceId = 16000;
constexpr uint16_t kResourceLanguage = 1033; // English (United States)
// Bounds the count read from the file, so a damaged header is refused before any property is read.
constexpr int32_t kMaxProperties = 4096;

// The first character goes into the highest byte: "kind" becomes 0x6B696E64. The casts through
// uint8_t keep characters above 0x7F from spreading their sign into the other bytes. The code must
// have at least four characters.
constexpr uint32_t fourCc(std::string_view code) {
  return (uint32_t(uint8_t(code[0])) << 24) | (uint32_t(uint8_t(code[1])) << 16) |
         (uint32_t(uint8_t(code[2])) << 8) | uint32_t(uint8_t(code[3]));
}

// Rounds up to a multiple of four: 0 stays 0, 5 becomes 8, 8 stays 8.
constexpr size_t padded(size_t n) {
  return (n + 3) & ~size_t{3};
}

// Reads a T at a byte offset inside the value. The bytes are copied because nothing guarantees
// their alignment, and they are taken in the running machine's byte order. Bytes after the T are
// ignored.
template <class T> T valueAs(const ResourceProperty& p, size_t offset, const std::string& origin) {
  if (p.value.size() < offset + sizeof(T))
    throw HostError(origin + ": property " + fourCcText(p.key) + " is too short");
  T v;
  std::memcpy(&v, p.value.data() + offset, sizeof v);
  return v;
}

// A text after its length byte.
std::string lengthText(const ResourceProperty& p, const std::string& origin) {
  const size_t length = valueAs<uint8_t>(p, 0, origin);
  // The length byte itself counts: a text of 3 characters needs a value of at least 4 bytes. An
  // empty value already fails in valueAs.
  if (1 + length > p.value.size())
    throw HostError(origin + ": property " + fourCcText(p.key) + ": text beyond its value");
  return std::string(p.value.begin() + 1,
                     p.value.begin() + 1 + static_cast<std::ptrdiff_t>(length));
}

// Up to the first zero byte; an empty value is an empty text.
std::string zeroText(const ResourceProperty& p) {
  // Without a zero byte the whole value is the text, so the search cannot run past the end.
  return std::string(p.value.begin(), std::find(p.value.begin(), p.value.end(), uint8_t{0}));
}

// "a=b" gives "b"; a key without an equals sign is returned whole.
std::string afterEquals(const std::string& key) {
  const size_t at = key.find('=');
  return at == std::string::npos ? key : key.substr(at + 1);
}

std::string hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", v);
  return text;
}

// The registration callback: records into the scratch Host's registration.
phonarc::Err recordRegistration(void* hostPtr, const char* nameKey, const char* matchName,
                                const char* categoryKey, const char* entryPointName, int32_t kind,
                                int32_t interfaceMajor, int32_t interfaceMinor, void* reserved) {
  // The callback has no effect reference, so it finds its target through the current host.
  // registering is set only around the module's entry call in registerModule; a call at another
  // time is refused.
  detail::HostState* s = detail::currentHost();
  if (s == nullptr || s->registering == nullptr) return kHostErrBadArgument;
  // Copying the texts can throw, and an exception must not pass through the module's code that
  // called this.
  try {
    Registration& r = *s->registering;
    const auto text = [](const char* t) { return t != nullptr ? std::string(t) : std::string(); };
    // A repeated call overwrites the fields, so the last one wins; the count is what lets
    // registrationMismatches report the repetition.
    ++r.callbackCalls;
    r.hostPointerKept = hostPtr == s->registrationPointer;
    r.reservedEmpty = reserved == nullptr;
    r.nameKey = text(nameKey);
    r.matchName = text(matchName);
    r.categoryKey = text(categoryKey);
    r.entryPoint = text(entryPointName);
    r.kind = kind;
    r.interfaceMajor = interfaceMajor;
    r.interfaceMinor = interfaceMinor;
    return 0;
  } catch (...) {
    return kHostErrInternal;
  }
}

} // namespace

std::string fourCcText(uint32_t code) {
  std::string text(4, '?');
  for (int i = 0; i < 4; ++i) {
    const auto c = static_cast<unsigned char>(code >> (24 - 8 * i));
    if (c >= 0x20 && c < 0x7F) text[static_cast<size_t>(i)] = static_cast<char>(c);
  }
  return text;
}

// Works in two passes: the first cuts the bytes into properties and checks every length, the
// second reads the known keys. A key that occurs twice takes its last value, and unknown keys stay
// in the list without an effect on the fields.
PluginResource decodePluginResource(std::vector<uint8_t> bytes, const std::string& origin) {
  PluginResource r;
  // The header is a 2-byte version and two 4-byte numbers without padding between them, so the
  // fields are copied one at a time and not as a struct.
  constexpr size_t kHeader = 10, kPropertyHeader = 16;
  if (bytes.size() < kHeader) throw HostError(origin + ": resource truncated in its header");
  std::memcpy(&r.version, bytes.data(), 2);
  std::memcpy(&r.headerReserved, bytes.data() + 2, 4);
  std::memcpy(&r.propertyCount, bytes.data() + 6, 4);
  if (r.propertyCount < 0 || r.propertyCount > kMaxProperties)
    throw HostError(origin + ": resource claims " + std::to_string(r.propertyCount) +
                    " properties");
  size_t at = kHeader;
  for (int32_t i = 0; i < r.propertyCount; ++i) {
    // The subtraction cannot wrap: at starts at 10, which the size check above allows, and each
    // advance is checked against the remaining bytes.
    if (bytes.size() - at < kPropertyHeader)
      throw HostError(origin + ": resource truncated in property " + std::to_string(i));
    ResourceProperty p;
    int32_t length = 0;
    std::memcpy(&p.vendor, bytes.data() + at, 4);
    std::memcpy(&p.key, bytes.data() + at + 4, 4);
    std::memcpy(&p.id, bytes.data() + at + 8, 4);
    std::memcpy(&length, bytes.data() + at + 12, 4);
    at += kPropertyHeader;
    // The padding must be present too, even after the last property. The sign is tested first
    // because -1 as a size_t would be padded to 0 and pass.
    if (length < 0 || padded(static_cast<size_t>(length)) > bytes.size() - at)
      throw HostError(origin + ": resource truncated in property " + std::to_string(i) + " (" +
                      fourCcText(p.key) + ")");
    // The value leaves out the padding: with a length of 5, five bytes are kept and at moves on by
    // eight.
    p.value.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                   bytes.begin() + static_cast<std::ptrdiff_t>(at + static_cast<size_t>(length)));
    at += padded(static_cast<size_t>(length));
    r.properties.push_back(std::move(p));
  }
  for (const ResourceProperty& p : r.properties) {
    switch (p.key) {
    case fourCc("kind"):
      r.kind = valueAs<uint32_t>(p, 0, origin);
      break;
    case fourCc("name"):
      r.nameKey = lengthText(p, origin);
      break;
    case fourCc("catg"):
      r.categoryKey = lengthText(p, origin);
      break;
    case fourCc("8664"):
      // This text ends at a zero byte, unlike the name, category and match name, which start with
      // their length.
      r.entryPoint = zeroText(p);
      break;
    case fourCc("ePVR"):
      // Two 16-bit numbers in one value, major first; a value shorter than 4 bytes throws.
      r.pluginVersionMajor = valueAs<int16_t>(p, 0, origin);
      r.pluginVersionMinor = valueAs<int16_t>(p, 2, origin);
      break;
    case fourCc("eSVR"):
      r.interfaceMajor = valueAs<int16_t>(p, 0, origin);
      r.interfaceMinor = valueAs<int16_t>(p, 2, origin);
      break;
    case fourCc("eVER"):
      r.versionWord = valueAs<uint32_t>(p, 0, origin);
      break;
    case fourCc("eINF"):
      r.infoFlags = valueAs<int16_t>(p, 0, origin);
      break;
    case fourCc("eGLO"):
      r.flags = valueAs<uint32_t>(p, 0, origin);
      break;
    case fourCc("eGL2"):
      r.flags2 = valueAs<uint32_t>(p, 0, origin);
      break;
    case fourCc("eMNA"):
      r.matchName = lengthText(p, origin);
      break;
    case fourCc("vxFL"):
      r.vxFlags = valueAs<uint32_t>(p, 0, origin);
      break;
    default:
      break;
    }
  }
  // Moved last, since both passes are done with it. The properties hold copies, and
  // registrationMismatches needs the full size to find bytes left over at the end.
  r.bytes = std::move(bytes);
  return r;
}

namespace {

// The file's own format decides where to look, not the platform the host runs on, so a DLL can be
// read on Linux as well. Whatever is not ELF goes to the PE reader.
PluginResource resourceOf(const detail::FileBytes& file) {
  const bool elf = detail::moduleFormat(file) == detail::ModuleFormat::elf;
  PluginResource r = decodePluginResource(
      elf ? detail::elfSection(file, kSectionName)
          : detail::peResource(file, kResourceType, kResourceId, kResourceLanguage),
      file.name());
  r.carrier = elf ? std::string(kSectionName) + " section"
                  : std::string(kResourceType) + " resource " + std::to_string(kResourceId) +
                        " (language " + std::to_string(kResourceLanguage) + ")";
  return r;
}

} // namespace

PluginResource readPluginResource(const std::filesystem::path& moduleFile) {
  return resourceOf(detail::readModuleFile(moduleFile));
}

// For a module already in memory; origin is the name that errors mention.
PluginResource pluginResourceFromFile(std::vector<uint8_t> fileBytes, const std::string& origin) {
  return resourceOf(detail::FileBytes(std::move(fileBytes), origin));
}

// Runs the module's entry function and then a global set-up, because the version word and flags
// come from the set-up's reply and not from the callback. A failure code from either is stored in
// the result for registrationMismatches to judge.
Registration registerModule(const Module& module) {
  Registration r;
  if (module.pluginDataEntry() == nullptr)
    throw HostError("module without PluginDataEntryFunction");
  Host host(module);
  {
    // Must be open before currentHost is asked for, and stay open during the entry call, since
    // recordRegistration finds its host the same way.
    auto scope = host.scope();
    detail::HostState* s = detail::currentHost();
    int hostPointer = 0; // any address of ours; the module must hand it back unchanged
    s->registering = &r;
    s->registrationPointer = &hostPointer;
    r.result = module.pluginDataEntry()(&hostPointer, recordRegistration);
    // Ends the time in which the callback is accepted, before r is handed to the caller.
    s->registering = nullptr;
  }
  r.globalSetupResult = host.globalSetup();
  // Only a set-up that succeeded has a reply worth reading and needs a teardown. The reply is read
  // first, while it is still the set-up's.
  if (r.globalSetupResult == 0) {
    r.versionWord = host.reply().versionWord;
    r.flags = host.reply().replyFlags;
    r.flags2 = host.reply().replyFlags2;
    host.globalTeardown();
  }
  return r;
}

// Gathers every difference instead of stopping at the first, one message each. An empty list means
// that the two agree.
std::vector<std::string> registrationMismatches(const PluginResource& resource,
                                                const Registration& registration) {
  std::vector<std::string> out;
  const auto differ = [&](const std::string& what, const std::string& inResource,
                          const std::string& registered) {
    if (inResource != registered)
      out.push_back(what + ": resource \"" + inResource + "\", registration \"" + registered +
                    "\"");
  };
  const auto differNumber = [&](const std::string& what, uint32_t inResource, uint32_t other,
                                const char* otherName) {
    if (inResource != other)
      out.push_back(what + ": resource " + hex(inResource) + ", " + otherName + " " + hex(other));
  };

  if (registration.callbackCalls != 1)
    out.push_back("the registration callback was called " +
                  std::to_string(registration.callbackCalls) + " times, not once");
  if (registration.result != 0)
    out.push_back("PluginDataEntryFunction answered " + std::to_string(registration.result));
  // Asked only when the callback ran; otherwise the flag was never set by a call, and the missing
  // call is already reported above.
  if (registration.callbackCalls > 0 && !registration.hostPointerKept)
    out.push_back("the registration did not hand back the host pointer");
  if (registration.callbackCalls > 0 && !registration.reservedEmpty)
    out.push_back("the registration's last argument is not empty");

  if (resource.version != 1) out.push_back("resource version " + std::to_string(resource.version));
  if (resource.headerReserved != 0) out.push_back("resource header's second field is not 0");
  // The expected keys in the expected order, compared by position below.
  static constexpr std::array<std::string_view, 12> kKeys = {"kind", "name", "catg", "8664",
                                                             "ePVR", "eSVR", "eVER", "eINF",
                                                             "eGLO", "eGL2", "eMNA", "vxFL"};
  if (resource.properties.size() != kKeys.size())
    out.push_back("resource has " + std::to_string(resource.properties.size()) +
                  " properties, not 12");
  // Adds up the size the properties account for: 10 bytes of header, then 16 and the padded value
  // for each. One property of 5 bytes makes 10 + 16 + 8 = 34; if the resource has 36 bytes, 2 are
  // reported as left over.
  size_t encoded = 10;
  for (size_t i = 0; i < resource.properties.size(); ++i) {
    const ResourceProperty& p = resource.properties[i];
    encoded += 16 + padded(p.value.size());
    if (p.vendor != fourCc("RQSG"))
      out.push_back("property " + std::to_string(i) + ": vendor " + fourCcText(p.vendor));
    // A property missing from the middle shifts the later ones, so each of them is reported as
    // well. Extra properties past the twelfth have no expected key and show up only in the count.
    if (i < kKeys.size() && p.key != fourCc(kKeys[i]))
      out.push_back("property " + std::to_string(i) + ": " + fourCcText(p.key) + " where " +
                    std::string(kKeys[i]) + " belongs");
    if (p.id != 0) out.push_back("property " + fourCcText(p.key) + ": id not 0");
  }
  if (encoded != resource.bytes.size())
    out.push_back("resource has " + std::to_string(resource.bytes.size() - encoded) +
                  " bytes after its properties");

  differNumber("kind", resource.kind, static_cast<uint32_t>(registration.kind), "registration");
  differ("name", resource.nameKey, registration.nameKey);
  // The two category keys differ by design; the category they name must not.
  differ("category", afterEquals(resource.categoryKey), afterEquals(registration.categoryKey));
  differ("entry point", resource.entryPoint, registration.entryPoint);
  differ("match name", resource.matchName, registration.matchName);
  if (resource.interfaceMajor != registration.interfaceMajor ||
      resource.interfaceMinor != registration.interfaceMinor)
    out.push_back("interface version: resource " + std::to_string(resource.interfaceMajor) + "." +
                  std::to_string(resource.interfaceMinor) + ", registration " +
                  std::to_string(registration.interfaceMajor) + "." +
                  std::to_string(registration.interfaceMinor));
  // After a failed set-up the version word and flags were never filled in, so comparing them would
  // only add misleading messages.
  if (registration.globalSetupResult != 0) {
    out.push_back("global set-up failed with " + std::to_string(registration.globalSetupResult));
  } else {
    differNumber("version word", resource.versionWord, registration.versionWord, "global set-up");
    // Global set-up only adds bits; the resource's words must be exactly what it added.
    differNumber("flags", resource.flags, registration.flags, "global set-up");
    differNumber("flags2", resource.flags2, registration.flags2, "global set-up");
  }
  return out;
}

} // namespace hostsim
