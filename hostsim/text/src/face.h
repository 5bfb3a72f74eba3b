// The open faces behind a FontLibrary, for the library's own shaping and drawing.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb.h>

#include "hostsim/text/font.h"

namespace hostsim::text {

// The slant fontconfig's own configuration gives an upright face asked for as italic.
inline constexpr double kObliqueShear = 0.2;

struct Face {
  FaceInfo info;
  FT_Face ft = nullptr;
  hb_face_t* hbFace = nullptr;
  hb_font_t* hb = nullptr;
  bool scalable = true; // false: bitmap strikes only (colour emoji), scaled when drawn
  int weight = 400;
  bool italic = false; // asked for; the face may still be upright, then slanted by `shear`
  double shear = 0;    // x += shear * y in glyph space: an upright face drawn as oblique
};

struct FontLibrary::Impl {
  FT_Library ft = nullptr;
  FcConfig* fc = nullptr;
  std::vector<Face> faces;
  std::map<std::tuple<std::string, int, bool>, FaceId> byFile; // (file, index, italic) -> face
  std::map<std::tuple<FaceId, char32_t, std::string>, FaceId> fallbacks;
  std::set<std::string> said;
  std::vector<std::string> notes;

  // `shear` is what an upright face is slanted by when italic is asked for.
  FaceId openFile(const std::string& file, int index, int weight, bool italic,
                  double shear = kObliqueShear);
  void note(const std::string& key, std::string text); // said once per key
  Face& face(FaceId id) { return faces.at(id); }
};

// Sets a face's HarfBuzz scale to `size` pixels; positions then come in 1/64 pixel.
void setPixelSize(Face& face, double size);
inline constexpr double kUnitsPerPixel = 64.0;

} // namespace hostsim::text
