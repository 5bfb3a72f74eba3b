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

struct Face {
  FaceInfo info;
  FT_Face ft = nullptr;
  hb_face_t* hbFace = nullptr;
  hb_font_t* hb = nullptr;
  bool scalable = true; // false: bitmap strikes only (colour emoji), scaled when drawn
  int weight = 400;
  bool italic = false;
};

struct FontLibrary::Impl {
  FT_Library ft = nullptr;
  FcConfig* fc = nullptr;
  std::vector<Face> faces;
  std::map<std::pair<std::string, int>, FaceId> byFile; // (file, index) -> face
  std::map<std::tuple<FaceId, char32_t, std::string>, FaceId> fallbacks;
  std::set<std::string> said;
  std::vector<std::string> notes;

  FaceId openFile(const std::string& file, int index, int weight, bool italic);
  void note(const std::string& key, std::string text); // said once per key
  Face& face(FaceId id) { return faces.at(id); }
};

// Sets a face's HarfBuzz scale to `size` pixels; positions then come in 1/64 pixel.
void setPixelSize(Face& face, double size);
inline constexpr double kUnitsPerPixel = 64.0;

} // namespace hostsim::text
