#!/usr/bin/env bash
# The spectrum effect beside ffmpeg's showfreqs (bars on a logarithmic axis) and showcqt (the
# musical axis): 1920x1080 frames, 64 bands, one core, rendering only (sonotrace -o null, ffmpeg
# -f null). Never run by the test suite.
#
#   bench/spectrum.sh [--seconds S] [--reps N] [--build DIR]
#
# Makes its own audio (espeak-ng speech over a sox chord, 44.1 kHz stereo; 20 s by default), runs
# each side --reps times (default 3) pinned to one core, and prints the median CPU time per frame
# of each and the ratio sonotrace / ffmpeg. showfreqs emits a frame per hop of its window, so its
# window overlap is set for 30 frames a second; showcqt is asked for 30. The frames each side
# made are counted, so the per-frame times compare like with like.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build="$here/build/release"
reps=3
seconds=20
while [ $# -gt 0 ]; do
  case "$1" in
  --seconds) seconds="$2"; shift ;;
  --reps) reps="$2"; shift ;;
  --build) build="$2"; shift ;;
  -h | --help) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
  *) echo "spectrum.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done
sono="$build/bin/sonotrace"
[ -x "$sono" ] || { echo "spectrum.sh: $sono not built (cmake --build --preset release)" >&2; exit 1; }
for tool in ffmpeg espeak-ng sox taskset /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "spectrum.sh: needs $tool" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/sonotrace-spectrum.XXXXXX")
trap 'rm -rf "$work"' EXIT
text="The spectrum of a voice moves with every syllable, and a chord fills the pauses. "
for _ in $(seq 1 $((seconds / 4 + 1))); do speech+="$text"; done
espeak-ng -s 160 -w "$work/speech.wav" "$speech"
sox "$work/speech.wav" -r 44100 -c 2 "$work/speech2.wav" pad 0 "$seconds" trim 0 "$seconds"
sox -n -r 44100 -c 2 "$work/chord.wav" synth "$seconds" pluck A2 pluck E3 pluck A3 pluck C#4 \
  tremolo 2 60 gain -12
sox -m "$work/speech2.wav" "$work/chord.wav" "$work/audio.wav" trim 0 "$seconds" norm -1
audio="$work/audio.wav"
frames=$((seconds * 30))

# Seconds of CPU time (user and system) of a command pinned to core 0: a machine busy with other
# work stretches the wall time of both sides, but not what each spends.
timed() {
  /usr/bin/time -f "%U %S" -o "$work/time.txt" taskset -c 0 "$@" >"$work/out.txt" 2>&1
  awk '{print $1 + $2}' "$work/time.txt"
}
median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
# The frames ffmpeg reports having written.
ffmpegFrames() { tr '\r' '\n' <"$work/out.txt" | grep -o 'frame= *[0-9]*' | tail -1 | grep -o '[0-9]*'; }

# 30 frames a second from a 2048-sample window: a hop of 1470 samples.
freqs="showfreqs=s=1920x1080:mode=bar:fscale=log:ascale=log:win_size=2048:overlap=0.2822265625"
cqt="showcqt=s=1920x1080:rate=30"
declare -A perFrame
run() { # name, then the command; ffmpeg commands have their frames counted
  local name=$1 made; shift
  local times=()
  for _ in $(seq 1 "$reps"); do
    times+=("$(timed "$@")")
  done
  if [ "$1" = ffmpeg ]; then made=$(ffmpegFrames); else made=$frames; fi
  perFrame[$name]=$(printf '%s\n' "${times[@]}" | median | awk -v n="$made" '{printf "%.3f", 1000 * $1 / n}')
  printf '%-34s %6s frames  %8s ms a frame\n' "$name" "$made" "${perFrame[$name]}"
}

# Neither ffmpeg filter smooths its bars in time by default: the first pair of rows is without
# motion on both sides; the last row is the effect's own defaults (20 ms attack, 300 ms release).
look=(--size 1920x1080 --jobs 1 -o null --quiet --effect spectrum --bands 64 --attack 0 --release 0)
run "sonotrace Bars, log axis" "$sono" render "$audio" "${look[@]}" --style Bars
run "ffmpeg showfreqs" ffmpeg -hide_banner -nostdin -threads 1 -filter_threads 1 -i "$audio" \
  -filter_complex "[0:a]$freqs[v]" -map "[v]" -f null -
run "sonotrace Bars, 1/12 octave" "$sono" render "$audio" "${look[@]}" --style Bars \
  --frequency-scale "1/12 Octave" --lowest-frequency 65 --highest-frequency 2600
run "ffmpeg showcqt" ffmpeg -hide_banner -nostdin -threads 1 -filter_threads 1 -i "$audio" \
  -filter_complex "[0:a]$cqt[v]" -map "[v]" -f null -
run "sonotrace Bars, default motion" "$sono" render "$audio" --size 1920x1080 --jobs 1 -o null \
  --quiet --effect spectrum --bands 64 --style Bars
echo
awk -v a="${perFrame[sonotrace Bars, log axis]}" -v b="${perFrame[ffmpeg showfreqs]}" \
  'BEGIN {printf "sonotrace / showfreqs  %.2f\n", a / b}'
awk -v a="${perFrame[sonotrace Bars, 1/12 octave]}" -v b="${perFrame[ffmpeg showcqt]}" \
  'BEGIN {printf "sonotrace / showcqt    %.2f\n", a / b}'
awk -v a="${perFrame[sonotrace Bars, default motion]}" -v b="${perFrame[ffmpeg showfreqs]}" \
  'BEGIN {printf "with motion / showfreqs  %.2f\n", a / b}'
