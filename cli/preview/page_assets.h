// The page's files, built into the command (generated from page/ at build time).
#pragma once

#include <span>
#include <string_view>

namespace sonotrace {

struct PageAsset {
  std::string_view name; // "index.html", "app.js", ...
  std::string_view type; // its Content-Type
  std::string_view bytes;
};

std::span<const PageAsset> pageAssets();

} // namespace sonotrace
