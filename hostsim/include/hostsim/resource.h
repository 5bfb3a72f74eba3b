// The module's identity, from both places it is carried: the resource in the module file (read
// without loading it: the `.plist_16000` section of an ELF file, the RQPL resource 16000 of a
// DLL) and the registration callback.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "hostsim/module.h"

namespace hostsim {

struct ResourceProperty {
  uint32_t vendor = 0; // four characters, first character in the high byte ("RQSG")
  uint32_t key = 0;    // likewise ("kind", "name", ...)
  int32_t id = 0;
  std::vector<uint8_t> value; // `length` bytes, without the padding
};

// A four-character code as text ("RQSG"); non-printable bytes become '?'.
std::string fourCcText(uint32_t code);

struct PluginResource {
  int16_t version = 0;                      // header: 1
  int32_t headerReserved = 0;               // header: 0
  int32_t propertyCount = 0;                // header: 12
  std::vector<ResourceProperty> properties; // in file order
  std::vector<uint8_t> bytes;               // the whole resource
  std::string carrier; // where the file carries it: ".plist_16000 section", "RQPL resource ..."

  // Decoded from the properties; empty / zero when a property is missing.
  uint32_t kind = 0;       // "kind", the four bytes read little-endian
  std::string nameKey;     // "name"
  std::string categoryKey; // "catg"
  std::string entryPoint;  // "8664"
  int16_t pluginVersionMajor = 0, pluginVersionMinor = 0; // "ePVR"
  int16_t interfaceMajor = 0, interfaceMinor = 0;         // "eSVR"
  uint32_t versionWord = 0;                               // "eVER"
  int16_t infoFlags = 0;                                  // "eINF"
  uint32_t flags = 0;                                     // "eGLO"
  uint32_t flags2 = 0;                                    // "eGL2"
  std::string matchName;                                  // "eMNA"
  uint32_t vxFlags = 0;                                   // "vxFL"
};

// Reads and decodes the resource from an ELF64 little-endian file or a PE32+ DLL, told apart by
// the file's first bytes, on any platform. Every offset and size is checked against the file: a
// missing, foreign, truncated or hostile file throws HostError naming it.
PluginResource readPluginResource(const std::filesystem::path& moduleFile);
// The same from a module file's bytes already in memory; `origin` names it in messages.
PluginResource pluginResourceFromFile(std::vector<uint8_t> fileBytes, const std::string& origin);
// Decodes resource bytes already in memory (the section's contents); throws HostError.
PluginResource decodePluginResource(std::vector<uint8_t> bytes, const std::string& origin);

struct Registration {
  phonarc::Err result = 0;      // what PluginDataEntryFunction returned
  int callbackCalls = 0;        // exactly 1 expected
  bool hostPointerKept = false; // argument 1 was the pointer handed in
  bool reservedEmpty = false;   // argument 9 was null
  std::string nameKey, matchName, categoryKey, entryPoint;
  int32_t kind = 0;
  int32_t interfaceMajor = 0, interfaceMinor = 0;
  // Reported by global set-up (run once on a scratch Host, then torn down).
  phonarc::Err globalSetupResult = 0;
  uint32_t versionWord = 0;
  uint32_t flags = 0;  // OR-ed into replyFlags
  uint32_t flags2 = 0; // OR-ed into replyFlags2
};

// Calls PluginDataEntryFunction with a recording callback, then global set-up and tear-down.
Registration registerModule(const Module& module);

// Every way in which the resource and the registration disagree, or the resource departs from
// its fixed form (vendor, property order, count); empty when they agree.
std::vector<std::string> registrationMismatches(const PluginResource& resource,
                                                const Registration& registration);

} // namespace hostsim
