#!/usr/bin/env bash
# Takes docs/menu-entry.png: the desktop entry of the installed package as a
# launcher that reads the system's .desktop files shows it, under a virtual X
# display. Install the package first (see docs/packaging.md); rofi is the
# launcher, installed here if missing.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ ! -f /usr/share/applications/bitmap-expansion.desktop ]; then
  echo "menu-entry.sh: install the package first" >&2
  exit 1
fi
command -v rofi >/dev/null || apt-get install -y -qq --no-install-recommends rofi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The X server's end also ends the launcher.
xvfb-run -a -s "-screen 0 1024x600x24" bash -c "
  rofi -show drun -show-icons -icon-theme hicolor -drun-categories Graphics \
    -theme-str 'window {width: 460px;} listview {lines: 3;} element-icon {size: 32px;} element {padding: 4px;}' &
  sleep 4
  import -window root '$work/root.png'
"
convert "$work/root.png" -trim +repage docs/menu-entry.png
echo "docs/menu-entry.png written"
