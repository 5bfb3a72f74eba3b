#!/usr/bin/env bash
# The GStreamer element beside GStreamer's own waveform element, wavescope, in the same pipelines:
# render only, PNG frames, and a live source at a synchronised sink. Never run by the test suite.
#
#   bench/gstreamer.sh [--quick] [--reps N] [--build DIR]
#
# Makes its own test audio (speech from espeak-ng over a chord from sox, stereo 44.1 kHz; 60 s, or
# 10 s with --quick), then runs every job --reps times (default 3, --quick 1), both sides one
# after the other within each repetition, on the same cores (taskset). Prints the medians of wall
# time, CPU time (user + system) and peak resident memory, and the ratios sonotrace / wavescope.
# The live job plays 10 s of audiotestsrc in real time: its figure is the CPU it takes.
#
# wavescope spaces its frames by its input buffers: audiobuffersplit cuts them 1469/44100 s long
# (what makes its 1800 frames of 60 s come out at 30 fps, as measured before), and its frames go
# through videoconvert for pngenc, which does not take its format. sonotrace's frames go to
# pngenc as they are.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build="$here/build/release"
reps=""
quick=0
while [ $# -gt 0 ]; do
  case "$1" in
  --quick) quick=1 ;;
  --reps) reps="$2"; shift ;;
  --build) build="$2"; shift ;;
  -h | --help) sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
  *) echo "gstreamer.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done
seconds=60
[ "$quick" = 1 ] && seconds=10
[ -z "$reps" ] && reps=$([ "$quick" = 1 ] && echo 1 || echo 3)

[ -f "$build/bin/libgstsonotrace.so" ] ||
  { echo "gstreamer.sh: $build/bin/libgstsonotrace.so not built (cmake --build --preset release)" >&2; exit 1; }
for tool in gst-launch-1.0 espeak-ng sox taskset /usr/bin/time bc; do
  command -v "$tool" >/dev/null || { echo "gstreamer.sh: needs $tool" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/sonotrace-gst.XXXXXX")
trap 'rm -rf "$work"' EXIT
export GST_PLUGIN_PATH="$build/bin" GST_REGISTRY="$work/registry.bin"
cores=$(nproc)
many=$((cores < 9 ? cores : 9))
cpus() { echo "0-$(($1 - 1))"; }

text="The waveform of a voice rises and falls with every syllable, and music fills the pauses. "
for _ in $(seq 1 $((seconds / 4 + 1))); do speech+="$text"; done
espeak-ng -s 160 -w "$work/speech.wav" "$speech"
sox "$work/speech.wav" -r 44100 -c 2 "$work/speech2.wav" pad 0 "$seconds" trim 0 "$seconds"
sox -n -r 44100 -c 2 "$work/music.wav" synth "$seconds" sine 220 sine 277 sine 330 \
  tremolo 2 60 gain -12
sox -m "$work/speech2.wav" "$work/music.wav" "$work/audio.wav" trim 0 "$seconds" norm -1
gst-inspect-1.0 sonotrace >/dev/null # the registry, before anything is timed
for element in wavescope audiobuffersplit; do
  gst-inspect-1.0 --exists "$element" ||
    { echo "gstreamer.sh: needs $element (apt-get install gstreamer1.0-plugins-bad)" >&2; exit 1; }
done

in="filesrc location=$work/audio.wav ! decodebin ! audioconvert ! audioresample"
caps="video/x-raw,width=1920,height=1080,framerate=30/1"
scope="audiobuffersplit output-buffer-duration=1469/44100 ! wavescope"
live="audiotestsrc is-live=true wave=pink-noise num-buffers=$((10 * 44100 / 1024)) ! audioconvert"

declare -a names sides_s sides_w
job() { names+=("$1"); sides_s+=("$2"); sides_w+=("$3"); }
job "render only (1 core)" \
  "taskset -c 0 gst-launch-1.0 -q $in ! sonotrace ! $caps ! fakesink" \
  "taskset -c 0 gst-launch-1.0 -q $in ! $scope ! $caps ! fakesink"
job "png ($many cores)" \
  "taskset -c $(cpus $many) gst-launch-1.0 -q $in ! sonotrace ! $caps ! pngenc ! multifilesink location=out/f%05d.png" \
  "taskset -c $(cpus $many) gst-launch-1.0 -q $in ! $scope ! $caps ! videoconvert ! pngenc ! multifilesink location=out/f%05d.png"
job "live 10 s, sync sink (1 core)" \
  "taskset -c 0 gst-launch-1.0 -q $live ! sonotrace ! $caps ! fakesink sync=true" \
  "taskset -c 0 gst-launch-1.0 -q $live ! $scope ! $caps ! fakesink sync=true"
job "the command, render only (1 core)" \
  "taskset -c 0 $build/bin/sonotrace render $work/audio.wav -q -j 1 -o null" ""

run() {
  rm -rf "$work/out" && mkdir "$work/out"
  (cd "$work" && /usr/bin/time -f "%e %U %S %M" -o "$work/time" bash -c "$1" >/dev/null) || {
    echo "gstreamer.sh: failed: $1" >&2
    exit 1
  }
  read -r wall user sys peak <"$work/time"
  echo "$wall $(echo "$user + $sys" | bc) $peak $(find "$work/out" -type f | wc -l)"
}
median() { sort -g | awk '{v[NR]=$1} END {print (NR%2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2)}'; }
col() { printf '%s' "$1" | awk -v c="$2" 'NF {print $c}' | median; }

declare -A results
for rep in $(seq 1 "$reps"); do
  for i in "${!names[@]}"; do
    results["$i,s"]+="$(run "${sides_s[$i]}")"$'\n'
    [ -n "${sides_w[$i]}" ] && results["$i,w"]+="$(run "${sides_w[$i]}")"$'\n'
  done
  echo "repetition $rep of $reps done" >&2
done

echo "# $seconds s of audio at 1920x1080, 30 fps; $reps repetition(s), medians; $cores cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-36s %8s %8s %7s %6s | %8s %8s %7s %6s | %6s %6s\n' job "wall s" "cpu s" "MB" files \
  "ws wall" "ws cpu" "ws MB" files "wall×" "cpu×"
for i in "${!names[@]}"; do
  s="${results[$i,s]}"
  sw=$(col "$s" 1) sc=$(col "$s" 2) sm=$(($(col "$s" 3) / 1024)) sf=$(col "$s" 4)
  if [ -n "${sides_w[$i]}" ]; then
    w="${results[$i,w]}"
    ww=$(col "$w" 1) wc=$(col "$w" 2) wm=$(($(col "$w" 3) / 1024)) wf=$(col "$w" 4)
    printf '%-36s %8.2f %8.2f %7d %6d | %8.2f %8.2f %7d %6d | %6.2f %6.2f\n' "${names[$i]}" \
      "$sw" "$sc" "$sm" "$sf" "$ww" "$wc" "$wm" "$wf" "$(echo "$sw / $ww" | bc -l)" \
      "$(echo "$sc / $wc" | bc -l)"
  else
    printf '%-36s %8.2f %8.2f %7d %6d | %8s %8s %7s %6s | %6s %6s\n' "${names[$i]}" \
      "$sw" "$sc" "$sm" "$sf" - - - - - -
  fi
done
