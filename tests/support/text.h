// Helpers of the text tests: the file fontconfig gives for a family, shaping it with HarfBuzz
// alone, and coverage planes to compare.
#pragma once

#include <fontconfig/fontconfig.h>
#include <hb-ot.h>
#include <hb.h>

#include <string>
#include <vector>

namespace test_support {

// The font file and face index fontconfig matches for a family; empty when none.
inline std::pair<std::string, int> fontFile(const std::string& family) {
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(family.c_str()));
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  std::pair<std::string, int> out;
  FcChar8* file = nullptr;
  if (match && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
    out.first = reinterpret_cast<const char*>(file);
    FcPatternGetInteger(match, FC_INDEX, 0, &out.second);
  }
  if (match) FcPatternDestroy(match);
  FcPatternDestroy(pattern);
  return out;
}

struct HbGlyph {
  uint32_t id;
  double x, y; // pen position [pixels], y up as HarfBuzz gives it
};

// The text as one run shaped by HarfBuzz itself, the segment properties guessed.
inline std::vector<HbGlyph> harfbuzzShape(const std::string& file, int index,
                                          const std::string& text, double size) {
  hb_blob_t* blob = hb_blob_create_from_file(file.c_str());
  hb_face_t* face = hb_face_create(blob, static_cast<unsigned>(index));
  hb_font_t* font = hb_font_create(face);
  const int scale = static_cast<int>(size * 64);
  hb_font_set_scale(font, scale, scale);
  hb_buffer_t* buffer = hb_buffer_create();
  hb_buffer_add_utf8(buffer, text.c_str(), -1, 0, -1);
  hb_buffer_guess_segment_properties(buffer);
  hb_shape(font, buffer, nullptr, 0);
  unsigned n = 0;
  hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &n);
  hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, nullptr);
  std::vector<HbGlyph> out;
  double pen = 0;
  for (unsigned i = 0; i < n; ++i) {
    out.push_back({info[i].codepoint, pen + pos[i].x_offset / 64.0, pos[i].y_offset / 64.0});
    pen += pos[i].x_advance / 64.0;
  }
  hb_buffer_destroy(buffer);
  hb_font_destroy(font);
  hb_face_destroy(face);
  hb_blob_destroy(blob);
  return out;
}

// The glyph's own advance [pixels], no kerning.
inline double harfbuzzAdvance(const std::string& file, int index, uint32_t glyph, double size) {
  hb_blob_t* blob = hb_blob_create_from_file(file.c_str());
  hb_face_t* face = hb_face_create(blob, static_cast<unsigned>(index));
  hb_font_t* font = hb_font_create(face);
  const int scale = static_cast<int>(size * 64);
  hb_font_set_scale(font, scale, scale);
  const double advance = hb_font_get_glyph_h_advance(font, glyph) / 64.0;
  hb_font_destroy(font);
  hb_face_destroy(face);
  hb_blob_destroy(blob);
  return advance;
}

} // namespace test_support
