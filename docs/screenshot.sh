#!/usr/bin/env bash
# Takes docs/screenshot.png: the window under a virtual X display after
# loading a 300 x 280 test pattern and a "x 3" run.
# BUILD_DIR picks the build folder (default: build).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target window_demo
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 samples/make_testpattern.py 300 280 "$work/testpattern.bmp"
xvfb-run -a -s "-screen 0 1920x1080x24" bash -c "
  '$build/tests/app/window_demo' '$work/testpattern.bmp' 3 8 & demo=\$!
  sleep 5
  import -window root '$work/root.png'
  wait \$demo
"
# The window's client area stands at 535, 107 (no window manager, no frame).
convert "$work/root.png" -crop 1276x861+535+107 +repage docs/screenshot.png
echo "docs/screenshot.png written"
