/*
 * Finds fonts through fontconfig, opens each with both FreeType and HarfBuzz, and picks a
 * substitute face when a character is missing. open and faceFor both end in Impl::openFile, which
 * caches faces and hands out their index in the face list as FaceId. Faces are only appended until
 * the library is destroyed, so an id stays valid while the list grows, but references into the
 * list do not. Substitutions and missing glyphs are gathered as notes, one per key, until
 * takeNotes collects them. open, faceFor and takeNotes take the lock; openFile and note do not,
 * and rely on their caller for it.
 */
#include "hostsim/text/font.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <utility>

#include <hb-ft.h>
#include <hb-ot.h>

#include <hostsim/error.h>

#include "face.h"
#include "leak_rules.h"

namespace hostsim::text {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Returns the n-th value of a property as a copy, since fontconfig's pointer belongs to the
// pattern and dies with it. A missing value gives an empty string.
std::string fcString(FcPattern* pattern, const char* object, int n = 0) {
  FcChar8* value = nullptr;
  if (FcPatternGetString(pattern, object, n, &value) != FcResultMatch || !value) return {};
  return reinterpret_cast<const char*>(value);
}

// A font can list several family names, for instance one per language, so each is compared,
// ignoring ASCII case. The first empty result marks the end of the list.
bool namesFamily(FcPattern* pattern, std::string_view family) {
  const std::string wanted = lower(family);
  for (int n = 0;; ++n) {
    const std::string name = fcString(pattern, FC_FAMILY, n);
    if (name.empty()) return false;
    if (lower(name) == wanted) return true;
  }
}

// Generic names fontconfig maps to a family by its own configuration.
bool isGeneric(std::string_view family) {
  const std::string f = lower(family);
  return f == "sans-serif" || f == "sans" || f == "serif" || f == "monospace" || f == "mono" ||
         f == "emoji" || f == "cursive" || f == "fantasy" || f == "system-ui";
}

// Lets unique_ptr release fontconfig objects, so the patterns in open and faceFor are freed when
// an exception leaves them.
struct PatternDeleter {
  void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
using Pattern = std::unique_ptr<FcPattern, PatternDeleter>;
struct FontSetDeleter {
  void operator()(FcFontSet* s) const { FcFontSetDestroy(s); }
};

// Pads to at least four hex digits: 0x41 becomes "U+0041" and 0x1F600 becomes "U+1F600".
std::string codepointName(char32_t cp) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "U+%04X", static_cast<unsigned>(cp));
  return buffer;
}

} // namespace

// Accepts a weight name in any ASCII case or a whole number from 1 to 1000.
std::optional<int> parseWeight(std::string_view text) {
  static const std::pair<const char*, int> names[] = {
      {"thin", 100},      {"hairline", 100},  {"extralight", 200}, {"ultralight", 200},
      {"light", 300},     {"normal", 400},    {"regular", 400},    {"book", 400},
      {"medium", 500},    {"semibold", 600},  {"demibold", 600},   {"bold", 700},
      {"extrabold", 800}, {"ultrabold", 800}, {"black", 900},      {"heavy", 900}};
  const std::string key = lower(text);
  for (const auto& [name, weight] : names)
    if (key == name) return weight;
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end test rejects trailing text: "650" gives 650, while "650px" stops at the "p" and gives
  // nothing. An empty text fails in from_chars.
  if (ec == std::errc() && end == text.data() + text.size() && value >= 1 && value <= 1000)
    return value;
  return std::nullopt;
}

// A size of 20.5 pixels sets a scale of 1312, so an advance of 640 from HarfBuzz means 10 pixels.
void setPixelSize(Face& face, double size) {
  const int scale = static_cast<int>(std::lround(size * kUnitsPerPixel));
  hb_font_set_scale(face.hb, scale, scale);
}

FontLibrary::FontLibrary() : impl_(std::make_unique<Impl>()) {
  // Does nothing at run time. The reference makes the linker take the object with the leak
  // sanitizer hooks out of a static library, where it would otherwise be left behind.
  keepLeakRules();
  if (FT_Init_FreeType(&impl_->ft) != 0) throw HostError("fonts: FreeType cannot start");
  impl_->fc = FcInitLoadConfigAndFonts();
  if (!impl_->fc) {
    // The destructor does not run when a constructor throws, and Impl holds a bare handle, so
    // FreeType is closed by hand.
    FT_Done_FreeType(impl_->ft);
    throw HostError("fonts: fontconfig cannot read its configuration");
  }
}

FontLibrary::~FontLibrary() {
  // Faces go before the FreeType library, because FT_Done_FreeType would free the faces still open
  // and leave these handles dangling.
  for (Face& face : impl_->faces) {
    hb_font_destroy(face.hb);
    hb_face_destroy(face.hbFace);
    FT_Done_Face(face.ft);
  }
  FcConfigDestroy(impl_->fc);
  FT_Done_FreeType(impl_->ft);
}

// insert reports whether the key is new, so a repeated event adds no second note, even after
// takeNotes has emptied the list.
void FontLibrary::Impl::note(const std::string& key, std::string text) {
  if (said.insert(key).second) notes.push_back(std::move(text));
}

FaceId FontLibrary::Impl::openFile(const std::string& file, int index, int weight, bool italic,
                                   double shear) {
  // Italic is part of the key because an upright file asked for both ways needs two faces, one
  // slanted and one not.
  if (const auto it = byFile.find({file, index, italic}); it != byFile.end()) return it->second;
  Face face;
  if (FT_New_Face(ft, file.c_str(), index, &face.ft) != 0)
    throw HostError("font file " + file + ": cannot be read as a font");
  face.scalable = FT_IS_SCALABLE(face.ft);
  // A face with neither outlines nor strikes could never be drawn; refusing it here also means
  // selectStrike has at least one strike to choose from.
  if (!face.scalable && face.ft->num_fixed_sizes == 0) {
    FT_Done_Face(face.ft);
    throw HostError("font file " + file + ": has neither outlines nor bitmaps");
  }
  // HarfBuzz reads the font's own tables (advances from hmtx at any size, even for a face that
  // only has bitmap strikes), FreeType only draws.
  hb_blob_t* blob = hb_blob_create_from_file_or_fail(file.c_str());
  if (!blob) {
    FT_Done_Face(face.ft);
    throw HostError("font file " + file + ": cannot be read");
  }
  face.hbFace = hb_face_create(blob, static_cast<unsigned>(index));
  // The HarfBuzz face keeps its own reference to the blob, so this one can go at once.
  hb_blob_destroy(blob);
  face.hb = hb_font_create(face.hbFace);
  hb_ot_font_set_funcs(face.hb);
  face.info.family = face.ft->family_name ? face.ft->family_name : file;
  face.info.file = file;
  face.info.color = FT_HAS_COLOR(face.ft);
  face.weight = weight;
  face.italic = italic;
  // Colour glyphs are bitmaps, drawn upright.
  const bool upright = !(face.ft->style_flags & FT_STYLE_FLAG_ITALIC);
  if (italic && upright && !face.info.color) {
    face.shear = shear;
    note("slant/" + face.info.family,
         "font \"" + face.info.family + "\" has no italic face; its upright face is slanted");
  }
  faces.push_back(face);
  const auto id = static_cast<FaceId>(faces.size() - 1);
  // Stored only once the face is complete, so a file that failed to open is not cached and is
  // tried again on the next request.
  byFile[{file, index, italic}] = id;
  return id;
}

// Opens the face a spec asks for. A file path bypasses fontconfig and uses the first face in the
// file; otherwise the family, weight and slant are matched against the installed fonts.
FaceId FontLibrary::open(const FontSpec& spec) {
  auto guard = lock();
  Impl& m = *impl_;
  if (!spec.file.empty()) return m.openFile(spec.file.string(), 0, spec.weight, spec.italic);

  Pattern pattern(FcPatternCreate());
  FcPatternAddString(pattern.get(), FC_FAMILY,
                     reinterpret_cast<const FcChar8*>(spec.family.c_str()));
  FcPatternAddInteger(pattern.get(), FC_WEIGHT, FcWeightFromOpenType(spec.weight));
  FcPatternAddInteger(pattern.get(), FC_SLANT, spec.italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcConfigSubstitute(m.fc, pattern.get(), FcMatchPattern);
  FcDefaultSubstitute(pattern.get());
  FcResult result = FcResultNoMatch;
  Pattern match(FcFontMatch(m.fc, pattern.get(), &result));
  if (!match) throw HostError("font \"" + spec.family + "\": fontconfig finds no fonts at all");
  const std::string found = fcString(match.get(), FC_FAMILY);
  // fontconfig answers with its nearest font even when the family is absent, so the name must be
  // compared to notice a substitution. Generic names such as "serif" are exempt, as they are meant
  // to resolve to another family.
  if (!isGeneric(spec.family) && !namesFamily(match.get(), spec.family))
    throw HostError("font \"" + spec.family + "\": not installed (fontconfig offers \"" + found +
                    "\" instead; `fc-list : family` lists the installed families)");
  int index = 0;
  FcPatternGetInteger(match.get(), FC_INDEX, 0, &index);
  // For an upright face asked for as italic, fontconfig's configuration names the slant.
  double shear = kObliqueShear;
  FcMatrix* matrix = nullptr;
  if (FcPatternGetMatrix(match.get(), FC_MATRIX, 0, &matrix) == FcResultMatch && matrix)
    shear = matrix->xy;
  return m.openFile(fcString(match.get(), FC_FILE), index, spec.weight, spec.italic, shear);
}

// Returns the face to draw a character with, trying in order the preferred face, the cached
// answer, the faces already open and the installed fonts. An emoji skips a preferred face without
// colour, even one that has the glyph, to look for a colour font first.
FaceId FontLibrary::faceFor(FaceId preferred, char32_t cp, bool emoji, std::string_view language) {
  auto guard = lock();
  Impl& m = *impl_;
  // Copies: opening a fallback grows the list of faces, which moves them.
  const Face first = m.face(preferred);
  const bool wantColor = emoji && !first.info.color;
  if (!wantColor && FT_Get_Char_Index(first.ft, cp) != 0) return preferred;
  // The language is part of the key because it changes the order in which fontconfig offers fonts.
  const auto key = std::make_tuple(preferred, cp, std::string(language));
  if (const auto it = m.fallbacks.find(key); it != m.fallbacks.end()) return it->second;

  // Faces already open answer most characters of a text without asking fontconfig again.
  FaceId chosen = preferred;
  bool found = false;
  // Takes the lowest id that has the glyph. The slant must match the preferred face's, except for
  // colour faces, which are drawn upright either way.
  auto openFace = [&](bool colorOnly) {
    for (FaceId id = 0; id < m.faces.size() && !found; ++id)
      if ((!colorOnly || m.faces[id].info.color) &&
          (m.faces[id].italic == first.italic || m.faces[id].info.color) &&
          FT_Get_Char_Index(m.faces[id].ft, cp) != 0) {
        chosen = id;
        found = true;
      }
  };
  openFace(wantColor);
  if (!found) {
    Pattern pattern(FcPatternCreate());
    FcCharSet* chars = FcCharSetCreate();
    FcCharSetAddChar(chars, cp);
    FcPatternAddCharSet(pattern.get(), FC_CHARSET, chars);
    // The pattern holds its own reference to the set, so the local one is released here.
    FcCharSetDestroy(chars);
    FcPatternAddInteger(pattern.get(), FC_WEIGHT, FcWeightFromOpenType(first.weight));
    FcPatternAddInteger(pattern.get(), FC_SLANT, first.italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    if (!language.empty())
      FcPatternAddString(pattern.get(), FC_LANG,
                         reinterpret_cast<const FcChar8*>(std::string(language).c_str()));
    if (emoji) FcPatternAddBool(pattern.get(), FC_COLOR, FcTrue);
    FcConfigSubstitute(m.fc, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    // FcFalse keeps fonts whose characters are all covered by earlier ones. Trimming could drop
    // the colour font that the first pass needs.
    std::unique_ptr<FcFontSet, FontSetDeleter> sorted(
        FcFontSort(m.fc, pattern.get(), FcFalse, nullptr, &result));
    // Pass 0 accepts colour fonts only and runs just when colour is wanted; pass 1 accepts any
    // font with the character.
    for (int pass = wantColor ? 0 : 1; sorted && pass < 2 && !found; ++pass)
      for (int i = 0; i < sorted->nfont && !found; ++i) {
        FcPattern* font = sorted->fonts[i];
        FcCharSet* has = nullptr;
        FcBool color = FcFalse;
        FcPatternGetBool(font, FC_COLOR, 0, &color);
        if (FcPatternGetCharSet(font, FC_CHARSET, 0, &has) != FcResultMatch ||
            !FcCharSetHasChar(has, cp) || (pass == 0 && !color))
          continue;
        int index = 0;
        FcPatternGetInteger(font, FC_INDEX, 0, &index);
        try {
          chosen = m.openFile(fcString(font, FC_FILE), index, first.weight, first.italic);
          // The character set listed by fontconfig is not taken on trust: the opened face must
          // really map the character, or the search goes on.
          found = FT_Get_Char_Index(m.face(chosen).ft, cp) != 0;
        } catch (const HostError&) {
          // A font fontconfig lists but FreeType cannot read: the next one in order.
        }
        if (!found) chosen = preferred;
      }
  }
  // An emoji no colour font has is drawn in the preferred or any other font's plain glyph.
  if (!found && wantColor) {
    if (FT_Get_Char_Index(first.ft, cp) != 0)
      found = true;
    else
      openFace(false);
  }
  const std::string family = m.face(preferred).info.family;
  if (!found) {
    m.note(family + "/" + codepointName(cp),
           "font \"" + family + "\" has no glyph for " + codepointName(cp) +
               " and no installed font has one; it is drawn as a box");
    chosen = preferred;
  } else if (chosen != preferred) {
    m.note(family + "->" + m.face(chosen).info.family,
           "font \"" + family + "\" has no glyphs for some of the text (" + codepointName(cp) +
               " and others); using \"" + m.face(chosen).info.family + "\" for them");
  }
  // Failures are cached as well, with the preferred face as the answer, so a missing character
  // does not repeat the whole search.
  m.fallbacks[key] = chosen;
  return chosen;
}

// An id that no open call has returned makes at() throw std::out_of_range.
const FaceInfo& FontLibrary::info(FaceId face) const {
  return impl_->faces.at(face).info;
}

std::vector<std::string> FontLibrary::takeNotes() {
  auto guard = lock();
  return std::exchange(impl_->notes, {});
}

} // namespace hostsim::text
