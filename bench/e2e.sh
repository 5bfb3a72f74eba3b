#!/usr/bin/env bash
# End-to-end benchmark: whole jobs through `sonotrace` beside ffmpeg's showwaves filter, the tool a
# user would pick instead. Never run by the test suite.
#
#   bench/e2e.sh [--quick] [--reps N] [--only JOB,...] [--build DIR]
#
# Makes its own test audio (speech from espeak-ng over a chord and a drum-like pulse from sox,
# stereo 44.1 kHz; 60 s, or 10 s with --quick), then runs every job --reps times (default 3,
# --quick 1), the two sides of each comparison one after the other within every repetition so
# that a machine busy with other work weighs on both alike. Prints the medians of wall time and
# CPU time (user + system, ffmpeg children included) and the peak resident memory, and the
# ratios sonotrace / showwaves. Cores are fixed with taskset so both sides get the same ones.
#
# The audiogram rows compare the `audiogram` preset (a 1080x1080 cover, a shade, the waveform and
# a progress bar) with its waveform alone over the cover (the goal: at most 1.05 times the wall
# time), and with the same look made by showwaves, overlay and drawbox in one ffmpeg command.
# The audiogram text rows add a title and word-highlighted captions (the speech's transcript
# aligned by `sonotrace captions` once, before the runs, into ASS karaoke) and compare the render
# with the same project without text (the goal: at most 1.1 times its wall time) and with the
# ffmpeg look plus drawtext and subtitles (the same ASS file) in one command.
#
# showwaves runs in mode line on the audio resampled to 57600 Hz, so that it emits exactly 30
# frames per second at 1920x1080 (57600 / 30 = 1920 samples per frame, one per column).
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build="$here/build/release"
reps=""
quick=0
only=""
while [ $# -gt 0 ]; do
  case "$1" in
  --quick) quick=1 ;;
  --reps) reps="$2"; shift ;;
  --only) only="$2"; shift ;;
  --build) build="$2"; shift ;;
  -h | --help) sed -n '2,23p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
  *) echo "e2e.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done
seconds=60
[ "$quick" = 1 ] && seconds=10
[ -z "$reps" ] && reps=$([ "$quick" = 1 ] && echo 1 || echo 3)
frames=$((seconds * 30))

sono="$build/bin/sonotrace"
[ -x "$sono" ] || { echo "e2e.sh: $sono not built (cmake --build --preset release)" >&2; exit 1; }
for tool in ffmpeg espeak-ng sox taskset /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "e2e.sh: needs $tool" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/sonotrace-e2e.XXXXXX")
trap 'rm -rf "$work"' EXIT
cores=$(nproc)
many=$((cores < 9 ? cores : 9)) # the "9 cores" of the video and PNG jobs
cpus() { echo "0-$(($1 - 1))"; }

# --- the test audio ---------------------------------------------------------------------------
text="The waveform of a voice rises and falls with every syllable, and music fills the pauses. "
for _ in $(seq 1 $((seconds / 4 + 1))); do speech+="$text"; done
espeak-ng -s 160 -w "$work/speech.wav" "$speech"
sox "$work/speech.wav" -r 44100 -c 2 "$work/speech2.wav" pad 0 "$seconds" trim 0 "$seconds"
sox -n -r 44100 -c 2 "$work/music.wav" synth "$seconds" sine 220 sine 277 sine 330 \
  tremolo 2 60 gain -12
sox -m "$work/speech2.wav" "$work/music.wav" "$work/audio.wav" trim 0 "$seconds" norm -1
audio="$work/audio.wav"

waves="aresample=57600,showwaves=s=1920x1080:mode=line:rate=30"

# --- the audiogram: a square cover, a shade, the waveform and a progress bar ---------------------
ffmpeg -v error -f lavfi -i "gradients=s=1080x1080:c0=0x1b2a6b:c1=0xe0457b:c2=0xf7b267:x0=0:y0=0:x1=1080:y1=1080:nb_colors=3:speed=0.00001" \
  -frames:v 1 "$work/cover.png"
# The same waveform alone over the cover: the preset's waveform layer without the others.
python3 - "$build/bin/presets/audiogram.json" "$work/wave-only.json" <<'PY'
import json, sys
project = json.load(open(sys.argv[1]))
project["layers"] = [l for l in project["layers"] if l["type"] == "waveform"]
json.dump(project, open(sys.argv[2], "w"))
PY
# The look made with ffmpeg alone in one command: showwaves over the cover, a drawbox for the
# shade and a bar sliding over its track for the progress.
look="[1:a]aresample=24300,showwaves=s=810x220:mode=cline:rate=30:colors=white,format=rgba,colorkey=black:0.01:0[w];\
color=c=white@0.25:s=810x8:r=30,format=rgba[track];color=c=white:s=810x8:r=30,format=rgba[played];\
[track][played]overlay=x='-w+w*t/$seconds':eval=frame[bar];\
[0:v]scale=1080:1080,format=rgba,drawbox=x=0:y=594:w=1080:h=486:color=black@0.45:t=fill[bg];\
[bg][w]overlay=x=135:y=689[a];[a][bar]overlay=x=135:y=968:shortest=1,format=yuv420p[v]"
# The title and captions: the speech's own transcript timed to it, word by word.
for _ in $(seq 1 $((seconds / 4 + 1))); do echo "$text"; done >"$work/transcript.txt"
"$sono" captions "$work/speech.wav" --transcript "$work/transcript.txt" -o "$work/caps.ass" -q -y
title="The Test Show"
texts="--title '$title' --captions caps.ass"
bold=$(fc-match -f '%{file}' 'DejaVu Sans:bold')
look_text="${look%,format=yuv420p\[v\]},drawtext=fontfile=$bold:text='$title':fontsize=72:fontcolor=white:\
shadowcolor=black@0.6:shadowx=3:shadowy=3:x=(w-tw)/2:y=h*0.05,subtitles=caps.ass,format=yuv420p[v]"
x264=(-c:v libx264 -preset medium -crf 18 -pix_fmt yuv420p -c:a aac -b:a 192k)

# --- the jobs: name | sonotrace command | showwaves command (or empty) ------------------------
# Each command runs in "$work/out" (emptied before every run).
declare -a names sides_s sides_f
job() { names+=("$1"); sides_s+=("$2"); sides_f+=("$3"); }
job "mp4 ($many cores)" \
  "taskset -c $(cpus $many) $sono render $audio -q -j $many -o out/v.mp4" \
  "taskset -c $(cpus $many) ffmpeg -v error -threads $many -i $audio -filter_complex [0:a]$waves[v] -map [v] -map 0:a ${x264[*]} out/v.mp4"
job "png ($many cores)" \
  "taskset -c $(cpus $many) $sono render $audio -q -j $many -o out/" \
  "taskset -c $(cpus $many) ffmpeg -v error -threads $many -i $audio -filter_complex [0:a]$waves,format=rgba[v] -map [v] out/frame_%05d.png"
job "audiogram mp4 1080 vs wave alone" \
  "taskset -c $(cpus $many) $sono render $audio -q -j $many --project audiogram --background cover.png -o out/a.mp4" \
  "taskset -c $(cpus $many) $sono render $audio -q -j $many --project wave-only.json --background cover.png -o out/w.mp4"
job "audiogram mp4 1080 vs ffmpeg look" \
  "taskset -c $(cpus $many) $sono render $audio -q -j $many --project audiogram --background cover.png -o out/a.mp4" \
  "taskset -c $(cpus $many) ffmpeg -v error -threads $many -loop 1 -framerate 30 -i cover.png -i $audio -filter_complex \"$look\" -map [v] -map 1:a -t $seconds ${x264[*]} out/l.mp4"
job "audiogram+text mp4 1080 vs no text" \
  "taskset -c $(cpus $many) $sono render $audio -q -j $many --project audiogram --background cover.png $texts -o out/t.mp4" \
  "taskset -c $(cpus $many) $sono render $audio -q -j $many --project audiogram --background cover.png -o out/a.mp4"
job "audiogram+text mp4 1080 vs ffmpeg" \
  "taskset -c $(cpus $many) $sono render $audio -q -j $many --project audiogram --background cover.png $texts -o out/t.mp4" \
  "taskset -c $(cpus $many) ffmpeg -v error -threads $many -loop 1 -framerate 30 -i cover.png -i $audio -filter_complex \"$look_text\" -map [v] -map 1:a -t $seconds ${x264[*]} out/l.mp4"
job "render only (1 core)" \
  "taskset -c 0 $sono render $audio -q -j 1 -o null" \
  "taskset -c 0 ffmpeg -v error -threads 1 -filter_threads 1 -i $audio -filter_complex [0:a]$waves[v] -map [v] -f null -"
job "exr float ($many cores)" "taskset -c $(cpus $many) $sono render $audio -q -j $many -o out/f_%05d.exr" ""
job "exr half ($many cores)" "taskset -c $(cpus $many) $sono render $audio -q -j $many --depth 16 -o out/h_%05d.exr" ""
job "prores 4444 mov ($many cores)" "taskset -c $(cpus $many) $sono render $audio -q -j $many -o out/v.mov" ""
job "webm vp9 ($many cores)" "taskset -c $(cpus $many) $sono render $audio -q -j $many -o out/v.webm" ""
job "pipe -o - into ffmpeg null ($many cores)" \
  "sh -c 'taskset -c $(cpus $many) $sono render $audio -q -j $many -o - | ffmpeg -v error -i - -f null -'" ""
for j in 1 2 4 8; do
  [ "$j" -le "$cores" ] || continue
  job "scaling png -j $j" "taskset -c $(cpus $j) $sono render $audio -q -j $j -o out/" ""
  job "scaling exr -j $j" "taskset -c $(cpus $j) $sono render $audio -q -j $j -o out/f_%05d.exr" ""
done

selected() {
  [ -z "$only" ] && return 0
  local IFS=,
  for pattern in $only; do [[ "$1" == *"$pattern"* ]] && return 0; done
  return 1
}

# One run: "wall cpu peakKiB [bytes]" on stdout; the output's size in bytes (files of out/).
run() {
  rm -rf "$work/out" && mkdir "$work/out"
  (cd "$work" && /usr/bin/time -f "%e %U %S %M" -o "$work/time" bash -c "$1" >/dev/null) || {
    echo "e2e.sh: failed: $1" >&2
    exit 1
  }
  read -r wall user sys peak <"$work/time"
  bytes=$(du -sb "$work/out" | cut -f1)
  echo "$wall $(echo "$user + $sys" | bc) $peak $bytes"
}

median() { sort -g | awk '{v[NR]=$1} END {print (NR%2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2)}'; }

declare -A results
for rep in $(seq 1 "$reps"); do
  for i in "${!names[@]}"; do
    selected "${names[$i]}" || continue
    results["$i,s"]+="$(run "${sides_s[$i]}")"$'\n'
    [ -n "${sides_f[$i]}" ] && results["$i,f"]+="$(run "${sides_f[$i]}")"$'\n'
  done
  echo "repetition $rep of $reps done" >&2
done

col() { printf '%s' "$1" | awk -v c="$2" 'NF {print $c}' | median; }
echo "# $seconds s of audio, $frames frames at 1920x1080, 30 fps; $reps repetition(s), medians; $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-36s %9s %9s %8s %10s | %9s %9s %8s %10s | %6s %6s %5s\n' job "wall s" "cpu s" "peak MB" "bytes" \
  "sw wall" "sw cpu" "sw MB" "sw bytes" "wall×" "cpu×" fps
for i in "${!names[@]}"; do
  selected "${names[$i]}" || continue
  s="${results[$i,s]}"
  sw=$(col "$s" 1) sc=$(col "$s" 2) sm=$(($(col "$s" 3) / 1024)) sb=$(col "$s" 4)
  fps=$(echo "scale=1; $frames / $sw" | bc)
  if [ -n "${sides_f[$i]}" ]; then
    f="${results[$i,f]}"
    fw=$(col "$f" 1) fc=$(col "$f" 2) fm=$(($(col "$f" 3) / 1024)) fb=$(col "$f" 4)
    printf '%-36s %9.2f %9.2f %8d %10d | %9.2f %9.2f %8d %10d | %6.2f %6.2f %5s\n' "${names[$i]}" \
      "$sw" "$sc" "$sm" "$sb" "$fw" "$fc" "$fm" "$fb" "$(echo "$sw / $fw" | bc -l)" \
      "$(echo "$sc / $fc" | bc -l)" "$fps"
  else
    printf '%-36s %9.2f %9.2f %8d %10d | %9s %9s %8s %10s | %6s %6s %5s\n' "${names[$i]}" \
      "$sw" "$sc" "$sm" "$sb" - - - - - - "$fps"
  fi
done

# The scaling jobs once more as speed-up over one job, and as the fraction of linear speed-up.
for kind in png exr; do
  base=""
  for i in "${!names[@]}"; do
    [[ "${names[$i]}" == "scaling $kind -j "* ]] && selected "${names[$i]}" || continue
    j=${names[$i]##* }
    wall=$(col "${results[$i,s]}" 1)
    [ "$j" = 1 ] && base=$wall
    [ -n "$base" ] || continue
    [ -n "${header:-}" ] || { printf '\n%-10s %5s %8s %9s %8s\n' scaling jobs fps speed-up "×linear"; header=1; }
    printf '%-10s %5s %8.1f %9.2f %8.2f\n' "$kind" "$j" "$(echo "$frames / $wall" | bc -l)" \
      "$(echo "$base / $wall" | bc -l)" "$(echo "$base / $wall / $j" | bc -l)"
  done
done
