#!/usr/bin/env bash
# Time to the first frames and peak memory of a render of 30 frames of long audio, by hand:
# HOURS of pink noise (default 1 and 10) as WAV, AIFF and FLAC (mono 16-bit, so that ten hours of
# WAV stay inside its 4 GiB) and MP3, 30 frames at the start and 30 in the middle, each run once
# with the file out of the page cache and once with it in. The files go to a temporary folder
# that is removed afterwards (about 7 GB for ten hours).
#
#   bench/long_audio.sh [HOURS...]      (after a release build)
set -euo pipefail
hours=("$@")
[ ${#hours[@]} -eq 0 ] && hours=(1 10)
root=$(cd "$(dirname "$0")/.." && pwd)
sono=${SONOTRACE_BIN:-$root/build/release/bin}/sonotrace
[ -x "$sono" ] || { echo "build the release preset first" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/sonotrace-long-audio-XXXXXX")
trap 'rm -rf "$work"' EXIT

run() { # FILE RANGE: seconds and peak KiB of one render
  /usr/bin/time -f "%e %M" -o "$work/time" "$sono" render "$1" --range "$2" -o null -q \
    --size 320x180 -j 4
  cat "$work/time"
}

printf '%-14s %-16s %8s %8s %10s\n' file frames cold_s warm_s peak_MiB
for h in "${hours[@]}"; do
  seconds=$(awk -v h="$h" 'BEGIN { printf "%d", h * 3600 }')
  sox -n -b 16 -r 44100 -c 1 "$work/$h.wav" synth "$seconds" pinknoise vol 0.3
  sox "$work/$h.wav" "$work/$h.aiff"
  sox "$work/$h.wav" "$work/$h.flac"
  ffmpeg -v error -i "$work/$h.flac" -b:a 128k "$work/$h.mp3"
  middle=$((seconds * 30 / 2))
  for ext in wav aiff flac mp3; do
    file=$work/$h.$ext
    for range in 0-29 "$middle-$((middle + 29))"; do
      dd if="$file" iflag=nocache count=0 status=none # out of the page cache
      read -r cold _ < <(run "$file" "$range")
      read -r warm peak < <(run "$file" "$range")
      printf '%-14s %-16s %8s %8s %10d\n' "${h}h.$ext" "$range" "$cold" "$warm" $((peak / 1024))
    done
    rm -f "$file"
  done
done
