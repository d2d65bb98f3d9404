#!/bin/bash
# The exported web page in Debian's Chromium and Firefox ESR (tests/web/page_test.js), and
# --export-html's errors. Skipped when this build has HTML export off or the browser or
# puppeteer-core (which scripts/setup.sh installs) is missing.
set -u
. "$(dirname "$0")/../web/page_lib.sh" "$@"

page_export --export-html "$work/page.html" "HTML export is off"
out=$("$vgashow" --export-html "$work/bad.html" --show "$work/page.html" 2>&1)
[ $? = 2 ] || fail "a page from a file that is no show did not exit 2"
echo "$out" | grep -q "38101" || fail "no show: '$out'"

page_browsers page_test.js
