#!/usr/bin/env bash
# Times a newcomer's first `bash scripts/start`: a fresh clone of the committed tree, built with
# nothing cached (ccache off), from the command to the server answering its first page. Packages
# the machine already has are not installed again, so on a machine that has run the set-up this
# measures the build; the install time of a clean machine comes on top.
# Usage: bash bench/first_build.sh [commit]   (default HEAD)
set -euo pipefail
cd "$(dirname "$0")/.."
commit=${1:-HEAD}
work=$(mktemp -d)
server=
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
git clone -q . "$work/checkout"
git -C "$work/checkout" checkout -q "$commit"
# The browser files and icons the set-up copies are git-ignored; a clone gets them from npm.
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

echo "machine: $(lscpu | sed -n 's/^Model name: *//p'), $(nproc) cores, $(free -g | awk '/^Mem:/{print $2}') GiB; load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "commit: $(git -C "$work/checkout" rev-parse --short HEAD); $(g++ --version | head -1)"
start=$(date +%s.%N)
(
  cd "$work/checkout"
  CCACHE_DISABLE=1 BRELVIK_DESKTOP_ENTRY=0 DISPLAY= WAYLAND_DISPLAY= BRELVIK_ROOT="$work/root" \
    exec bash scripts/start --no-open --port "$port"
) > "$work/start.log" 2>&1 &
server=$!
built=
until curl -sf -o /dev/null "http://127.0.0.1:$port/"; do
  if ! kill -0 "$server" 2>/dev/null; then
    echo "scripts/start ended before serving:" >&2
    tail -20 "$work/start.log" >&2
    exit 1
  fi
  if [ -z "$built" ] && [ -x "$work/checkout/build/brelvik" ]; then
    built=$(date +%s.%N)
  fi
  sleep 0.5
done
done_at=$(date +%s.%N)
[ -n "$built" ] || built=$done_at
awk -v s="$start" -v b="$built" -v d="$done_at" 'BEGIN {
  printf "set-up and build to the program: %.0f s (%.1f min)\n", b - s, (b - s) / 60
  printf "scripts/start to the first page: %.0f s (%.1f min)\n", d - s, (d - s) / 60 }'
echo "objects compiled: $(grep -c 'Building CXX' "$work/start.log" || true)"
