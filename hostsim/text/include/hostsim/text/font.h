// Fonts by family, weight and style (through fontconfig) or by file, and the fallback to a font
// that has the glyphs a text needs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hostsim::text {

// Straight (not premultiplied) colour, each channel 0..1.
struct Color {
  float red = 0, green = 0, blue = 0, alpha = 1;
  friend bool operator==(const Color&, const Color&) = default;
};

struct FontSpec {
  std::string family = "DejaVu Sans";
  int weight = 400; // 100 (thin) .. 900 (black), as in CSS
  bool italic = false;
  // When set, this file (TrueType, OpenType or a collection's first face) instead of a family.
  std::filesystem::path file;
  friend bool operator==(const FontSpec&, const FontSpec&) = default;
};

// "normal", "bold", "light", ... or a number 1..1000; nullopt for anything else.
std::optional<int> parseWeight(std::string_view text);

// Index of an open face in a FontLibrary.
using FaceId = uint32_t;

struct FaceInfo {
  std::string family; // as the font names itself
  std::filesystem::path file;
  bool color = false; // colour glyphs (emoji)
};

// The open fonts of one render. FreeType faces and HarfBuzz fonts are not safe to share between
// threads, and a render draws text on several: every use of a face holds lock() (the library's
// own calls take it too, so holding it around them is fine).
class FontLibrary {
public:
  FontLibrary();
  ~FontLibrary();
  FontLibrary(const FontLibrary&) = delete;
  FontLibrary& operator=(const FontLibrary&) = delete;

  // The face for a spec. A family that is not installed throws hostsim::HostError naming it and
  // what fontconfig offers instead: `font "Foo": not installed (fontconfig offers "DejaVu Sans")`;
  // a file that cannot be read as a font likewise. Italic is the family's italic or oblique face;
  // a family that has none is drawn slanted (by fontconfig's shear, as pango does), noted once.
  FaceId open(const FontSpec& spec);
  // The face that draws `cp`: `preferred` when it has the glyph, else the first installed font
  // that has it (a colour font first for emoji), in fontconfig's order for `language` ("ja",
  // "zh-cn", ...; empty for none). The first fallback from a family is noted once. When no font
  // has the glyph, `preferred` (which draws its missing-glyph box), noted once.
  FaceId faceFor(FaceId preferred, char32_t cp, bool emoji, std::string_view language);

  const FaceInfo& info(FaceId face) const;
  // The notes since the last call: fallbacks and missing glyphs, each said once per library.
  std::vector<std::string> takeNotes();

  std::unique_lock<std::recursive_mutex> lock() { return std::unique_lock(mutex_); }

  struct Impl;
  Impl& impl() { return *impl_; }

private:
  std::recursive_mutex mutex_;
  std::unique_ptr<Impl> impl_;
};

} // namespace hostsim::text
