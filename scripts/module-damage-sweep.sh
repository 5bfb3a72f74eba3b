#!/usr/bin/env bash
# Damages the module file one random byte at a time and runs `sonotrace render` with each copy, as
# a user whose copy was damaged on disk or in transit would: a run holds when it is refused with
# one line naming the module file, or renders (a byte nothing reads); it fails when it ends by a
# signal, hangs, or fails some other way.
#
#   scripts/module-damage-sweep.sh [--cases N] [--seed S] [--no-digest] [BUILD_DIR]
#
# BUILD_DIR is build/release by default. --no-digest leaves out the digest file the build writes
# beside the module, as for a module built elsewhere: only the structure checks and the trial load
# stand then. Prints the cases that failed, then "tried N, held H (refused R, rendered K)".
set -euo pipefail
cases=300 seed=21 digest=yes build=build/release
while [ $# -gt 0 ]; do
  case "$1" in
    --cases) cases=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --no-digest) digest=no; shift ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) build=$1; shift ;;
  esac
done
bin=$build/bin
for f in sonotrace Phonarc.so Spectarc.so; do
  [ -f "$bin/$f" ] || { echo "$bin/$f: not built" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The command finds its modules beside itself.
cp "$bin/sonotrace" "$bin/Spectarc.so" "$bin/Spectarc.so.sha256" "$work/"
original=$work/original.so
cp "$bin/Phonarc.so" "$original"
size=$(stat -c %s "$original")
sox -n -r 44100 -c 2 "$work/tone.wav" synth 1 sine 440 sine 660

RANDOM=$seed
refused=0 rendered=0 failed=0
for ((n = 1; n <= cases; n++)); do
  at=$(( ((RANDOM << 15) | RANDOM) % size ))
  old=$(od -An -tu1 -j "$at" -N1 "$original" | tr -d ' ')
  new=$(( (old + 1 + RANDOM % 255) % 256 ))
  cp "$original" "$work/Phonarc.so"
  if [ "$digest" = yes ]; then cp "$bin/Phonarc.so.sha256" "$work/"; fi
  printf "$(printf '\\%03o' "$new")" |
    dd of="$work/Phonarc.so" bs=1 seek="$at" conv=notrunc status=none
  rm -rf "$work/frames"
  # In a subshell of its own, so that the shell's word on a crash stays out of the figures.
  status=$( (timeout -s KILL 120 "$work/sonotrace" render "$work/tone.wav" --size 320x180 -j 2 \
    -q -o "$work/frames/" >"$work/out" 2>"$work/err"; echo $?) 2>/dev/null)
  lines=$(wc -l <"$work/err")
  case=$(printf 'byte %d: %d -> %d' "$at" "$old" "$new")
  if [ "$status" -eq 0 ]; then
    rendered=$((rendered + 1))
  elif [ "$status" -lt 128 ] && [ "$lines" -eq 1 ] && grep -q 'Phonarc\.so' "$work/err"; then
    refused=$((refused + 1))
  else
    failed=$((failed + 1))
    if [ "$status" -ge 128 ]; then how="signal $((status - 128))"; else how="exit $status"; fi
    echo "$case: $how: $(head -c 300 "$work/err" | tr '\n' ' ')"
  fi
done
echo "tried $cases, held $((refused + rendered)) (refused $refused, rendered $rendered)"
