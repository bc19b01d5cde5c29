#!/usr/bin/env bash
# Makes docs/explain-html.png, the README's picture of --explain=html: the
# page of the worked example, open at its third word, as headless Chromium
# draws it.
# Usage: docs/screenshot.sh [HASHPROBE]   (default: build/hashprobe)
# or, from a build folder: cmake --build build --target screenshot
set -euo pipefail
cd "$(dirname "$0")/.."
hashprobe=${1:-build/hashprobe}
chromium=$(command -v chromium || command -v chromium-browser) || {
  echo "docs/screenshot.sh: chromium is not installed" >&2
  exit 1
}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
printf '10\ncat\nact\ncat\n' | "$hashprobe" --explain=html >"$scratch/page.html"
flags=(--headless --disable-gpu --no-first-run --hide-scrollbars
  --user-data-dir="$scratch/profile" --window-size=1100,640)
if [ "$(id -u)" = 0 ]; then
  flags+=(--no-sandbox)
fi
"$chromium" "${flags[@]}" --screenshot="$scratch/shot.png" \
  "file://$scratch/page.html#step-4" 2>/dev/null
mv "$scratch/shot.png" docs/explain-html.png
echo "wrote docs/explain-html.png"
