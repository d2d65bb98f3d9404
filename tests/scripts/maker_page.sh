#!/bin/bash
# The maker page (vgashow --export-maker) in Debian's Chromium (and Firefox ESR, when it is
# installed) against vgashow make (tests/web/maker_test.js), then the DOS release it offered in
# DOSBox: NAME.EXE, with VGAFM.COM loaded first, plays to its end with exit code 0 when Enter is
# pressed. Skipped when
# the build has the maker page off or the browser or puppeteer-core is missing; the DOSBox part
# when DOSBox or Xvfb is.
set -u
. "$(dirname "$0")/../web/page_lib.sh" "$@"
cleanup() { dosbox_cleanup; }

page_export --export-maker "$work/maker.html" "the maker page is off"
cmp -s "$work/maker.html" "$build/vgashow-maker.html" || fail "the build left another maker page"

page_browsers maker_test.js "$work/maker.html"

. "$here/dosbox/dosbox_lib.sh"
if ! dosbox_have_tools; then
    echo "the release was not run in DOSBox"
    exit 0
fi
mkdir -p "$work/dos/c"
(cd "$work/dos/c" && unzip -q "$work/downloads/ALOVE.zip") || fail "the release does not unzip"
dosbox_setup "$work/dos" || fail "no display for DOSBox"
DOSBOX_BEFORE='VGAFM' DOSBOX_AFTER='VGAFM /U' dosbox_start ALOVE.EXE
window=$(dosbox_window) || fail "no DOSBox window for ALOVE.EXE"
sleep 12  # the opening, the entry, the prompt
xdotool key --window "$window" Return 2>/dev/null
code=$(dosbox_wait_exit 90)
[ "$code" = 0 ] || fail "ALOVE.EXE from the release ended with $code in DOSBox, not 0"
echo "the release's ALOVE.EXE ran in DOSBox to exit code 0"
