#!/usr/bin/env bash
# Times the desktop launcher from start to its loading screen and to its first page, under a
# virtual X display, over a data folder that already holds a statement. Each run is plain
# `brelvik` with the window's test switch, which photographs the site once it is shown and then
# closes the window; the times are the launcher's own, counted from the program's start, as its
# desktop.log gives them.
# Usage: bash bench/desktop_start.sh [runs]   (default 5; uses the build in $BRELVIK_BUILD_DIR or build/)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=$(cd "${BRELVIK_BUILD_DIR:-build}" && pwd)
runs=${1:-5}
for need in "$BUILD/brelvik" "$BUILD/brelvik_window.so" "$BUILD/brelvik_portfolio_fixture"; do
  [ -e "$need" ] || { echo "missing $need: build the brelvik and brelvik_tests targets first" >&2; exit 1; }
done
command -v xvfb-run >/dev/null || { echo "xvfb-run is missing: scripts/setup installs xvfb" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$BUILD/brelvik_portfolio_fixture" "$work/statement/data" "$work/statement/reports" >/dev/null

echo "machine: $(lscpu | sed -n 's/^Model name: *//p'), $(nproc) cores; load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "commit: $(git rev-parse --short HEAD 2>/dev/null || echo none)"
printf '%-4s %-16s %-20s %-14s\n' run "loading screen" "first page answers" "site shown"
for i in $(seq 1 "$runs"); do
  root=$work/run$i
  cp -r "$work/statement" "$root"
  mkdir -p "$root/home"
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  # Each run is cut off after a minute, so a stuck window cannot hang the bench.
  env BRELVIK_ROOT="$root" BRELVIK_TESTING=1 BRELVIK_WINDOW_SNAPSHOT="$root/window.png" HOME="$root/home" \
    XDG_DATA_HOME="$root/home/data" XDG_CACHE_HOME="$root/home/cache" XDG_CONFIG_HOME="$root/home/config" \
    WEBKIT_DISABLE_COMPOSITING_MODE=1 LIBGL_ALWAYS_SOFTWARE=1 \
    timeout -k 5 60 xvfb-run -a -s "-screen 0 1600x1000x24" "$BUILD/brelvik" --port "$port" >/dev/null 2>&1 || true
  log=$root/data/desktop.log
  at() { sed -n "s/^$1.*(\([0-9.]*\) s after start)\$/\1/p" "$log" | head -1; }
  printf '%-4s %-16s %-20s %-14s\n' "$i" "$(at 'window: loading screen shown')" "$(at 'first page answered')" \
    "$(at 'window: page loaded http')"
done
