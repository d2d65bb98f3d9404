#!/bin/bash
# The exported web page in Debian's Chromium and Firefox ESR (tests/web/page_test.js), and
# --export-html's errors. Skipped when this build has HTML export off or the browser or
# puppeteer-core (which scripts/setup.sh installs) is missing.
set -u
vgashow=$1
build=$2
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

out=$("$vgashow" --export-html "$work/page.html" 2>&1)
code=$?
if [ $code != 0 ]; then
    echo "$out" | grep -q "HTML export is off" || fail "--export-html exited $code: $out"
    [ $code = 2 ] || fail "--export-html without the page exited $code"
    [ ! -e "$work/page.html" ] || fail "a page was written although HTML export is off"
    echo "SKIP: $out"
    exit 77
fi
size=$(stat -c %s "$work/page.html")
echo "page: $size bytes"

out=$("$vgashow" --export-html "$work/missing/page.html" 2>&1)
[ $? = 2 ] || fail "an unwritable page did not exit 2"
echo "$out" | grep -q "cannot write" || fail "unwritable page: '$out'"
out=$("$vgashow" --export-html "$work/bad.html" --show "$work/page.html" 2>&1)
[ $? = 2 ] || fail "a page from a file that is no show did not exit 2"
echo "$out" | grep -q "38101" || fail "no show: '$out'"

modules=$build/web-test/node_modules
chromium=${VGASHOW_CHROMIUM:-/usr/bin/chromium}
if [ ! -x "$chromium" ] || [ ! -d "$modules/puppeteer-core" ] || ! command -v node >/dev/null; then
    echo "SKIP: needs $chromium, node and puppeteer-core in $modules (scripts/setup.sh)"
    exit 77
fi
NODE_PATH=$modules node "$here/web/page_test.js" "$vgashow" "$work" || fail "page test"
# Artists use more than one browser: the same in Debian's Firefox ESR, when it is installed.
firefox=${VGASHOW_FIREFOX:-/usr/bin/firefox-esr}
if [ -x "$firefox" ]; then
    mkdir -p "$work/firefox"
    VGASHOW_BROWSER=firefox NODE_PATH=$modules node "$here/web/page_test.js" "$vgashow" \
        "$work/firefox" || fail "page test in Firefox"
else
    echo "not run in Firefox: $firefox is not installed"
fi
