#!/usr/bin/env bash
# The long-render check, by hand (it takes many minutes, so CTest never runs it): a 1080p MP4 of
# MINUTES of sound (default 10) split by `sonotrace plan` into CHUNKS (default 8), rendered by
# GNU parallel on this machine and through an sshd of its own on a loopback port, and joined;
# each joined video must have the one-machine render's frame count, frame times and sound.
#
#   bench/plan_long_render.sh [MINUTES] [CHUNKS]      (after a release build)
#
# PARALLEL_JOBS (default 4) chunks run at once, each rendering with CHUNK_JOBS (default 2) workers.
set -euo pipefail
minutes=${1:-10}
chunks=${2:-8}
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${SONOTRACE_BIN:-$root/build/release/bin} # a copy keeps a rebuild from changing it mid-run
[ -x "$bin/sonotrace" ] || { echo "build the release preset first" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/sonotrace-long-XXXXXX")
sshd_pid=
cleanup() {
  [ -n "$sshd_pid" ] && kill "$sshd_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export PATH=$bin:$PATH HOME=$work/home PARALLEL="-j ${PARALLEL_JOBS:-4}"
mkdir -p "$HOME/.parallel" && touch "$HOME/.parallel/will-cite"
cd "$work"

seconds=$((minutes * 60))
# Speech-like sound without any sample file: a sweep, a chord and noise bursts, in stereo.
sox -n -r 44100 -c 2 -b 16 talk.wav synth "$seconds" sine 200-2000 sine 330 tremolo 3 60 vol 0.5
flags=(--jobs "${CHUNK_JOBS:-2}" --display-options "Analog lines" --thickness 4)

timed() { # NAME COMMAND...: runs it and prints how long it took
  local name=$1 start end
  shift
  start=$(date +%s.%N)
  "$@"
  end=$(date +%s.%N)
  awk -v n="$name" -v a="$start" -v b="$end" 'BEGIN { printf "%-28s %8.1f s\n", n, b - a }'
}
probe() { # frame count; a digest of the frame times; a digest of the decoded sound
  ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets \
    -of csv=p=0 "$1"
  ffprobe -v error -select_streams v:0 -show_entries packet=pts_time -of csv=p=0 "$1" |
    tr -d , | sort -g | md5sum | cut -c1-16
  ffmpeg -v error -i "$1" -map 0:a:0 -f s16le - | md5sum | cut -c1-16
}

timed "one machine" sonotrace render talk.wav -o one.mp4 -q "${flags[@]}"

mkdir local && cp talk.wav local/ && cd local
sonotrace plan talk.wav -o talk.mp4 --chunks "$chunks" "${flags[@]}" > plan.txt
timed "parallel, $chunks chunks" \
  sh -c "awk '\$2 == \"render\"' plan.txt | parallel --halt now,fail=1 > /dev/null"
timed "join" sonotrace join plan.txt -q
cd ..

# The loopback ssh host: keys and configs made here, nothing of ~/.ssh used.
mkdir -p ssh remote && cd ssh
ssh-keygen -q -t ed25519 -N '' -f host_key && ssh-keygen -q -t ed25519 -N '' -f user_key
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat > sshd_config <<CONF
ListenAddress 127.0.0.1:$port
HostKey $PWD/host_key
AuthorizedKeysFile $PWD/user_key.pub
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
StrictModes no
UsePAM no
PidFile none
SetEnv PATH="$bin:/usr/bin:/bin" HOME="$work/remote"
CONF
echo "[127.0.0.1]:$port $(cat host_key.pub)" > known_hosts
cat > ssh_config <<CONF
Host loopback
  HostName 127.0.0.1
  Port $port
  IdentityFile $PWD/user_key
  IdentitiesOnly yes
  UserKnownHostsFile $PWD/known_hosts
  StrictHostKeyChecking yes
  BatchMode yes
CONF
[ "$(id -u)" -ne 0 ] || mkdir -p /run/sshd
timeout 7200 /usr/sbin/sshd -D -e -f "$PWD/sshd_config" 2> sshd.log &
sshd_pid=$!
export PARALLEL_SSH="ssh -F $PWD/ssh_config"
for _ in $(seq 50); do ssh -F ssh_config loopback true 2>/dev/null && break; sleep 0.2; done
cd ..

mkdir shared && cp talk.wav local/plan.txt shared/ && cd shared
echo "${PARALLEL_JOBS:-4}/loopback" > hosts.txt
timed "parallel over ssh" sh -c "awk '\$2 == \"render\"' plan.txt |
  parallel --sshloginfile hosts.txt --workdir \"\$PWD\" --halt now,fail=1 > /dev/null"
timed "join" sonotrace join plan.txt -q
cd ..

echo "frames, frame times, sound:"
for v in one.mp4 local/talk.mp4 shared/talk.mp4; do
  printf '%-18s %s\n' "$v" "$(probe "$v" | tr '\n' ' ')"
done
[ "$(probe one.mp4)" = "$(probe local/talk.mp4)" ] && [ "$(probe one.mp4)" = "$(probe shared/talk.mp4)" ] &&
  echo "equal" || { echo "DIFFERENT" >&2; exit 1; }
ffmpeg -i local/talk.mp4 -i one.mp4 -lavfi psnr -f null - 2>&1 | grep -o 'average:[0-9.]*' |
  sed 's/^/picture PSNR against one machine, /'
