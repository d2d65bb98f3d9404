#!/bin/bash
# The maker page (vgashow --export-maker) in Debian's Chromium (and Firefox ESR, when it is
# installed) against vgashow make
# (tests/web/maker_test.js), then the DOS release it offered in DOSBox: NAME.EXE, with
# VGAFM.COM loaded first, plays to its end with exit code 0 when Enter is pressed. Skipped when
# the build has the maker page off or the browser or puppeteer-core is missing; the DOSBox part
# when DOSBox or Xvfb is.
set -u
vgashow=$1
build=$2
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'dosbox_cleanup 2>/dev/null; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

out=$("$vgashow" --export-maker "$work/maker.html" 2>&1)
code=$?
if [ $code != 0 ]; then
    echo "$out" | grep -q "the maker page is off" || fail "--export-maker exited $code: $out"
    [ $code = 2 ] || fail "--export-maker without the page exited $code"
    [ ! -e "$work/maker.html" ] || fail "a maker page was written although it is off"
    echo "SKIP: $out"
    exit 77
fi
echo "maker page: $(stat -c %s "$work/maker.html") bytes"
cmp -s "$work/maker.html" "$build/vgashow-maker.html" || fail "the build left another maker page"
out=$("$vgashow" --export-maker "$work/missing/maker.html" 2>&1)
[ $? = 2 ] || fail "an unwritable maker page did not exit 2"
echo "$out" | grep -q "cannot write" || fail "unwritable maker page: '$out'"

modules=$build/web-test/node_modules
chromium=${VGASHOW_CHROMIUM:-/usr/bin/chromium}
if [ ! -x "$chromium" ] || [ ! -d "$modules/puppeteer-core" ] || ! command -v node >/dev/null; then
    echo "SKIP: needs $chromium, node and puppeteer-core in $modules (scripts/setup.sh)"
    exit 77
fi
NODE_PATH=$modules node "$here/web/maker_test.js" "$vgashow" "$work/maker.html" "$work" ||
    fail "maker page test"
firefox=${VGASHOW_FIREFOX:-/usr/bin/firefox-esr}
if [ -x "$firefox" ]; then
    mkdir -p "$work/firefox"
    VGASHOW_BROWSER=firefox NODE_PATH=$modules node "$here/web/maker_test.js" "$vgashow" \
        "$work/maker.html" "$work/firefox" || fail "maker page test in Firefox"
else
    echo "not run in Firefox: $firefox is not installed"
fi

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
