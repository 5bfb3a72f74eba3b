#!/usr/bin/env bash
# The MLT filter beside MLT's own waveform filter (`audiowaveform`), the one an editor's user
# would pick instead: the same 60 s render by melt at 1920x1080, 30 fps, to PNG frames and to MP4,
# wall and CPU time (user + system). Never run by the test suite.
#
#   bench/mlt.sh [--quick] [--reps N] [--jobs N] [--build DIR]
#
# Makes its own test audio (speech from espeak-ng over a chord from sox, or the chord alone without
# espeak-ng; 60 s, 10 s with --quick). melt renders with real_time=-JOBS (default 9 or the core
# count), on as many cores fixed by taskset. MLT's filter draws with Qt and needs an X display:
# that side runs under xvfb-run (apt-get install xvfb xauth) and is left out when it is missing.
# `sonotrace render` of the same job is shown too, for the cost of going through MLT.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build="$here/build/release"
reps=""
quick=0
jobs=""
while [ $# -gt 0 ]; do
  case "$1" in
  --quick) quick=1 ;;
  --reps) reps="$2"; shift ;;
  --jobs) jobs="$2"; shift ;;
  --build) build="$2"; shift ;;
  -h | --help) sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
  *) echo "mlt.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done
seconds=60
[ "$quick" = 1 ] && seconds=10
[ -z "$reps" ] && reps=$([ "$quick" = 1 ] && echo 1 || echo 3)
cores=$(nproc)
[ -z "$jobs" ] && jobs=$((cores < 9 ? cores : 9))
frames=$((seconds * 30))

filter="$build/bin/libmltsonotrace.so"
sono="$build/bin/sonotrace"
[ -f "$filter" ] && [ -x "$sono" ] || { echo "mlt.sh: build first (cmake --build --preset release)" >&2; exit 1; }
for tool in melt sox taskset /usr/bin/time bc; do
  command -v "$tool" >/dev/null || { echo "mlt.sh: needs $tool" >&2; exit 1; }
done
xvfb=""
if command -v xvfb-run >/dev/null; then
  xvfb="xvfb-run -a -s '-screen 0 1920x1080x24'"
else
  echo "mlt.sh: xvfb-run is not installed: MLT's audiowaveform side is left out" >&2
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/sonotrace-mlt.XXXXXX")
trap 'rm -rf "$work"' EXIT

# --- the test audio ---------------------------------------------------------------------------
sox -n -r 44100 -c 2 "$work/music.wav" synth "$seconds" sine 220 sine 277 sine 330 \
  tremolo 2 60 gain -12
if command -v espeak-ng >/dev/null; then
  text="The waveform of a voice rises and falls with every syllable, and music fills the pauses. "
  for _ in $(seq 1 $((seconds / 4 + 1))); do speech+="$text"; done
  espeak-ng -s 160 -w "$work/speech.wav" "$speech"
  sox "$work/speech.wav" -r 44100 -c 2 "$work/speech2.wav" pad 0 "$seconds" trim 0 "$seconds"
  sox -m "$work/speech2.wav" "$work/music.wav" "$work/audio.wav" trim 0 "$seconds" norm -1
else
  cp "$work/music.wav" "$work/audio.wav"
fi
audio="$work/audio.wav"

# MLT's modules and ours in one folder; the Qt module (MLT's waveform filter) is among them.
mkdir "$work/modules"
ln -s "$(pkg-config --variable=moduledir mlt-framework-7)"/libmlt*.so "$work/modules/"
ln -s "$filter" "$work/modules/"
export MLT_REPOSITORY="$work/modules" MLT_REPOSITORY_DENY=libmltjackrack

cpus="0-$((jobs - 1))"
melt="taskset -c $cpus melt -quiet -profile atsc_1080p_30 $audio"
png="avformat:out/f%05d.png vcodec=png pix_fmt=rgba real_time=-$jobs start_number=0"
mp4="avformat:out/v.mp4 vcodec=libx264 preset=medium crf=18 pix_fmt=yuv420p acodec=aac ab=192k"
mp4="$mp4 real_time=-$jobs"
ours="-attach-clip sonotrace thickness=3"
theirs="-attach-clip audiowaveform thickness=3"

declare -a names sides_s sides_m sides_c
job() { names+=("$1"); sides_s+=("$2"); sides_m+=("$3"); sides_c+=("$4"); }
job "png ($jobs threads)" "$melt $ours -consumer $png" "$melt $theirs -consumer $png" \
  "taskset -c $cpus $sono render $audio -q -j $jobs -o out/"
job "mp4 ($jobs threads)" "$melt $ours -consumer $mp4" "$melt $theirs -consumer $mp4" \
  "taskset -c $cpus $sono render $audio -q -j $jobs -o out/v.mp4"

# One run: "wall cpu" on stdout.
run() {
  rm -rf "$work/out" && mkdir "$work/out"
  (cd "$work" && /usr/bin/time -f "%e %U %S" -o "$work/time" bash -c "$1" >/dev/null 2>&1) || {
    echo "mlt.sh: failed: $1" >&2
    exit 1
  }
  read -r wall user sys <"$work/time"
  echo "$wall $(echo "$user + $sys" | bc)"
}
median() { sort -g | awk '{v[NR]=$1} END {print (NR%2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2)}'; }
col() { printf '%s' "$1" | awk -v c="$2" 'NF {print $c}' | median; }

declare -A results
for rep in $(seq 1 "$reps"); do
  for i in "${!names[@]}"; do
    results["$i,s"]+="$(run "${sides_s[$i]}")"$'\n'
    [ -n "$xvfb" ] && results["$i,m"]+="$(run "$xvfb ${sides_m[$i]}")"$'\n'
    results["$i,c"]+="$(run "${sides_c[$i]}")"$'\n'
  done
  echo "repetition $rep of $reps done" >&2
done

echo "# $seconds s of audio, $frames frames at 1920x1080, 30 fps; $reps repetition(s), medians; $cores cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-18s %22s %22s %8s %8s %22s\n' job "melt sonotrace wall/cpu" "melt audiowaveform" "wall×" "cpu×" "sonotrace render"
for i in "${!names[@]}"; do
  sw=$(col "${results[$i,s]}" 1) sc=$(col "${results[$i,s]}" 2)
  cw=$(col "${results[$i,c]}" 1) cc=$(col "${results[$i,c]}" 2)
  if [ -n "$xvfb" ]; then
    mw=$(col "${results[$i,m]}" 1) mc=$(col "${results[$i,m]}" 2)
    printf '%-18s %10.2f s %8.2f s %10.2f s %8.2f s %8.2f %8.2f %10.2f s %8.2f s\n' "${names[$i]}" \
      "$sw" "$sc" "$mw" "$mc" "$(echo "$sw / $mw" | bc -l)" "$(echo "$sc / $mc" | bc -l)" "$cw" "$cc"
  else
    printf '%-18s %10.2f s %8.2f s %22s %8s %8s %10.2f s %8.2f s\n' "${names[$i]}" "$sw" "$sc" - - - \
      "$cw" "$cc"
  fi
done
