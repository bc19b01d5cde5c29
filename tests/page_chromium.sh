#!/usr/bin/env bash
# Opens the pages of --explain=html in headless Chromium and checks the DOM
# after the page's script has run: the steps, the marked slots, the buttons
# and the arrow keys, and every step shown when scripts are off. Without
# Chromium the test is skipped (status 77).
# Usage: page_chromium.sh HASHPROBE
set -uo pipefail
hashprobe=$1
chromium=$(command -v chromium || command -v chromium-browser || true)
if [ -z "$chromium" ]; then
  echo "SKIPPED: chromium is not installed"
  exit 77
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
flags=(--headless --disable-gpu --no-first-run --user-data-dir="$scratch/profile")
# As root, Chromium runs only without its sandbox.
if [ "$(id -u)" = 0 ]; then
  flags+=(--no-sandbox)
fi
failures=0

# dom NAME PAGE [FLAG]...: the DOM of the page once its script has run.
dom() {
  local name=$1 page=$2
  shift 2
  if ! timeout 60 "$chromium" "${flags[@]}" "$@" --dump-dom "file://$page" \
    >"$scratch/$name.dom" 2>"$scratch/$name.log"; then
    echo "$name: chromium failed:"
    tail -5 "$scratch/$name.log"
    failures=$((failures + 1))
  fi
}

# expect NAME TEXT...: each text is in the DOM of NAME.
expect() {
  local name=$1
  shift
  for text in "$@"; do
    if ! grep -qF -- "$text" "$scratch/$name.dom"; then
      echo "$name: not in the DOM: $text"
      failures=$((failures + 1))
    fi
  done
}

# absent NAME TEXT...: no text is in the DOM of NAME.
absent() {
  local name=$1
  shift
  for text in "$@"; do
    if grep -qF -- "$text" "$scratch/$name.dom"; then
      echo "$name: in the DOM, but should not be: $text"
      failures=$((failures + 1))
    fi
  done
}

# The worked example.
printf '10\ncat\nact\ncat\n' | "$hashprobe" --explain=html >"$scratch/worked.html"
dom opened "$scratch/worked.html"
# It opens on the first word, not on the start.
expect opened '<body data-step="2">' '<nav id="stepper">' \
  '<span id="where">step 2 of 5</span>' \
  '<section class="step" id="step-1" hidden="">' \
  '<section class="step" id="step-2">' \
  '<section class="step" id="step-5" hidden="">' \
  '<g class="slot taken home" data-slot="7">' \
  '<g class="slot taken probed" data-slot="8">' \
  '<g class="slot taken stored" data-slot="0">' \
  '<g class="arc free" data-probes="2">'

# The buttons and the keys: back to the start, next three times to word 3,
# back a step with the left arrow, on two with the right arrow, past the
# last step.
sed 's|</body>|<script>\
var next = document.getElementById("next");\
document.getElementById("prev").click();\
document.body.setAttribute("data-at-start", document.getElementById("prev").disabled);\
next.click(); next.click(); next.click();\
var press = function (key) {\
  document.dispatchEvent(new KeyboardEvent("keydown", {key: key}));\
};\
press("ArrowLeft");\
document.body.setAttribute("data-after-left", document.body.getAttribute("data-step"));\
press("ArrowRight"); press("ArrowRight"); press("ArrowRight");\
document.body.setAttribute("data-after-right", document.body.getAttribute("data-step"));\
document.getElementById("prev").click();\
</script></body>|' "$scratch/worked.html" >"$scratch/stepped.html"
dom stepped "$scratch/stepped.html"
expect stepped 'data-at-start="true"' 'data-after-left="3"' \
  'data-after-right="5"' 'data-step="4"' \
  '<span id="where">step 4 of 5</span>' \
  '<section class="step" id="step-4">' \
  '<section class="step" id="step-3" hidden="">' \
  '<section class="step" id="step-5" hidden="">'
absent stepped 'disabled=""'

# Opened at a step of its own.
dom at-step "$scratch/worked.html#step-3"
expect at-step 'data-step="3"' '<section class="step" id="step-3">'

# Without its script, every step is shown and the buttons are not. (With
# scripts turned off, Chromium dumps no DOM: the script is taken out.)
sed '/^<script>$/,/^<\/script>$/d' "$scratch/worked.html" >"$scratch/no-script.html"
dom no-script "$scratch/no-script.html"
expect no-script '<nav id="stepper" hidden="">' \
  '<section class="step" id="step-1">' '<section class="step" id="step-5">'
absent no-script 'hidden=""></section' '<section class="step" id="step-2" hidden'

# The probe limit at size 3: slot 2 is never reached from home bucket 0.
printf '3 a c c\n' | "$hashprobe" --explain=html >"$scratch/limit.html" 2>/dev/null
dom limit "$scratch/limit.html#step-4"
expect limit 'data-step="4"' '<span id="where">step 4 of 4</span>' \
  '<g class="slot taken home probed" data-slot="0">' \
  '<g class="slot taken probed" data-slot="1">' \
  '<g class="slot free unreachable" data-slot="2">' \
  '<g class="arc unexamined" data-probes="9999">' \
  '<li>so from home bucket 0 the probes never reach the free slot 2</li>' \
  '… 9994 more trace lines …'

if ((failures > 0)); then
  echo "$failures failed"
  exit 1
fi
echo "all the DOM checks passed"
