#!/usr/bin/env bash
# Renders the README's pictures of the presets into docs/: real sound (espeak-ng speech over a
# sox chord), a cover made by ffmpeg, captions timed to the speech by `sonotrace captions`, one
# frame of each preset, the vertical one in all three sizes, the lyrics from an LRC file, the
# overlay over a checkerboard; and the example of both effects with a pulsing logo.
#
#   scripts/preset-pictures.sh [--build DIR]
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build="$here/build/release"
[ "${1:-}" = --build ] && build="$2"
sono="$build/bin/sonotrace"
[ -x "$sono" ] || { echo "preset-pictures.sh: $sono not built" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/sonotrace-pictures.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

said="Today we talk about sound you can see. The waveform of a voice rises and falls with every syllable."
espeak-ng -s 150 -w speech.wav "$said"
sox speech.wav -r 44100 -c 2 speech2.wav pad 0.5 2 trim 0 8
sox -n -r 44100 -c 2 chord.wav synth 8 pluck 220 pluck 277 pluck 330 tremolo 3 70 gain -14
sox -m speech2.wav chord.wav episode.wav norm -1
sox -n -r 44100 -c 2 track.wav synth 8 sine 110 sine 220 sine 277 sine 330 tremolo 3 100 norm -1
font=/usr/share/fonts/truetype/noto
ffmpeg -v error -f lavfi -i "gradients=s=1080x1080:c0=0x1b2a6b:c1=0xe0457b:c2=0xf7b267:x0=0:y0=0:x1=1080:y1=1080:nb_colors=3:speed=0.00001" \
  -vf "drawtext=fontfile=$font/NotoSans-Bold.ttf:text='THE LONG WAVE':fontsize=110:fontcolor=white:x=(w-tw)/2:y=h*0.16,drawtext=fontfile=$font/NotoSans-Regular.ttf:text='Episode 12':fontsize=52:fontcolor=white@0.85:x=(w-tw)/2:y=h*0.30" \
  -frames:v 1 cover.png
# The same art without its words, for the pictures whose title is a text layer.
ffmpeg -v error -f lavfi -i "gradients=s=1080x1080:c0=0x1b2a6b:c1=0xe0457b:c2=0xf7b267:x0=0:y0=0:x1=1080:y1=1080:nb_colors=3:speed=0.00001" \
  -frames:v 1 art.png

echo "$said" > said.txt
"$sono" captions episode.wav --transcript said.txt -o ep12.srt -q -y
printf '%s\n' "[ti:The Long Wave]" \
  "[00:00.50]<00:00.50>Under <00:01.10>the <00:01.40>long <00:01.90>wave <00:02.60>of <00:02.90>the <00:03.20>evening <00:04.00>" \
  "[00:04.20]Every light on the water is a song" "[00:08.00]" > track.lrc

shot() { "$sono" render "$@" --time 3.5s -q -y; }
half() { ffmpeg -v error -y -i "$1" -vf "scale=iw/2:-1:flags=lanczos" "$2"; }
"$sono" render episode.wav --project audiogram --background art.png --title "The Test Show" \
  --captions ep12.srt --time 1.6s -q -y -o r.png
half r.png "$here/docs/recipe-audiogram.png"
shot episode.wav --project audiogram --background cover.png -o a.png
half a.png "$here/docs/preset-audiogram.png"
shot episode.wav --project audiogram-vertical --set cover.source=cover.png --title "The Test Show" \
  --captions ep12.srt --size 1080x1920,1080x1080,1920x1080 -o "v_{size}.png"
ffmpeg -v error -y -i v_1080x1920.png -i v_1080x1080.png -i v_1920x1080.png -filter_complex \
  "[0]scale=-1:480[a];[1]scale=-1:480[b];[2]scale=-1:480[c];[a][b][c]hstack=3" \
  "$here/docs/preset-audiogram-vertical.png"
shot track.wav --project music --background cover.png -o m.png
half m.png "$here/docs/preset-music.png"
"$sono" render track.wav --project lyrics --background art.png --title "The Long Wave" \
  --captions track.lrc --time 1.5s -q -y -o l.png
half l.png "$here/docs/preset-lyrics.png"
shot episode.wav --project overlay -o o.png
ffmpeg -v error -y -f lavfi -i "color=c=0x9a9a9a:s=1920x1080,geq=lum='if(mod(floor(X/40)+floor(Y/40),2),154,102)':cb=128:cr=128" \
  -i o.png -filter_complex "[0][1]overlay,scale=960:-1:flags=lanczos" -frames:v 1 \
  "$here/docs/preset-overlay.png"
# The README's project of both effects and a logo that pulses with the bass: a quiet and a loud
# moment side by side.
sox -n -r 44100 -c 2 bass.wav synth 8 sine 55 sine 110 tremolo 2 100 gain -6
sox -m speech2.wav chord.wav bass.wav song.wav norm -1
ffmpeg -v error -y -f lavfi -i "color=c=black@0:s=400x400,format=rgba,geq=r=255:g=210:b=63:a='255*lt(hypot(X-200,Y-200),190)'" \
  -vf "drawtext=fontfile=$font/NotoSans-Bold.ttf:text='ST':fontsize=200:fontcolor=0x0d1021:x=(w-tw)/2:y=(h-th)/2-20" \
  -frames:v 1 logo.png
cat > pulse.json <<'JSON'
{
  "size": "1920x1080", "background": "#0d1021",
  "layers": [
    {"id": "bars", "type": "spectrum", "style": "Bars", "bands": 48, "peak-hold": 400,
     "start-point": [8, 94], "end-point": [92, 94], "maximum-height": 420, "thickness": 16,
     "color-by": "Band", "inside-color": "#ff5470", "outside-color": "#ffd23f"},
    {"id": "wave", "type": "waveform", "display-options": "Analog lines", "thickness": 4,
     "start-point": [8, 62], "end-point": [92, 62], "inside-color": "#7fdbff",
     "outside-color": "#7fdbff"},
    {"id": "logo", "type": "image", "source": "logo.png", "x": "50%", "y": "30%",
     "anchor": "center", "width": "18%",
     "scale": {"follow": "bass", "from": [0.6, 0.9], "to": [100, 118], "attack": 15,
               "release": 120}}
  ]
}
JSON
"$sono" render song.wav --project pulse.json --time 67 -o quiet.png -q -y
"$sono" render song.wav --project pulse.json --time 62 -o loud.png -q -y
ffmpeg -v error -y -i quiet.png -i loud.png -filter_complex \
  "[0]scale=960:-1:flags=lanczos[a];[1]scale=960:-1:flags=lanczos[b];[a][b]hstack=2" \
  "$here/docs/example-both-effects.png"
echo "preset-pictures.sh: wrote docs/recipe-audiogram.png, docs/preset-*.png and docs/example-both-effects.png" >&2
