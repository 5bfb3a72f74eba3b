#!/usr/bin/env bash
# Installs what the build, the tests and the command need, from Debian's packages only.
# Does nothing when everything is already there, so it is cheap to run before every build.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang-14 clang-format pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev libcairo2-dev
  libavformat-dev libavcodec-dev libavutil-dev libswresample-dev libswscale-dev ffmpeg
  libpng-dev zlib1g-dev libdeflate-dev libopenexr-dev libssl-dev
  nlohmann-json3-dev libcli11-dev libpugixml-dev libcpp-httplib-dev
  sox parallel openssh-server openssh-client rsync python3-yaml librsvg2-bin
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-tools
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  libharfbuzz-dev libfreetype-dev libfontconfig1-dev libfribidi-dev libunibreak-dev libglib2.0-dev
  libpango1.0-dev fonts-dejavu-core fonts-noto-core fonts-noto-cjk fonts-noto-color-emoji
  libpocketsphinx-dev libsphinxbase-dev pocketsphinx-en-us espeak-ng libespeak-ng-dev
  melt libmlt-dev libmlt++-dev dpkg-dev
)
# `install-deps.sh windows`: also what the Windows build and its tests under wine need.
if [ "${1:-}" = windows ]; then
  packages+=(g++-mingw-w64-x86-64-posix googletest wine64 wine64-preloader)
fi

# `install-deps.sh browser` adds what the browser tests of the preview page need: Debian's
# Chromium, and Node.js with npm unless they are already there.
if [ "${1:-}" = browser ]; then
  packages+=(chromium)
  command -v npm >/dev/null || packages+=(nodejs npm)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
echo "installing: ${missing[*]}" >&2
"${sudo_cmd[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
