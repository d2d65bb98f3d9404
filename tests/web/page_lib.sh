# What the two page tests (web_page.sh, maker_page.sh) share, sourced with their arguments
# (VGASHOW BUILD_DIR). Sets vgashow, build, here (tests/), work (a folder removed at the end,
# after the test's own `cleanup` if it defines one) and fail, and gives:
#
#   page_export OPTION FILE OFF_WORDS  writes FILE with `vgashow OPTION FILE`; a build that has
#                                      the page off must say OFF_WORDS, exit 2 and write nothing,
#                                      and the test is skipped (77); a FILE in a folder that is
#                                      not there must exit 2 with "cannot write"
#   page_browsers SCRIPT [ARGS]        runs tests/web/SCRIPT VGASHOW ARGS WORKDIR in Debian's
#                                      Chromium (the test is skipped, 77, without it, node or
#                                      puppeteer-core), then in Firefox ESR when it is installed
vgashow=$1
build=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=$(mktemp -d)
trap 'if declare -F cleanup >/dev/null; then cleanup 2>/dev/null; fi; rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}

page_export() {
    local option=$1 file=$2 off=$3 out code
    out=$("$vgashow" "$option" "$file" 2>&1)
    code=$?
    if [ $code != 0 ]; then
        echo "$out" | grep -q "$off" || fail "$option exited $code: $out"
        [ $code = 2 ] || fail "$option without the page exited $code"
        [ ! -e "$file" ] || fail "$option wrote a page although it is off"
        echo "SKIP: $out"
        exit 77
    fi
    echo "$(basename "$file"): $(stat -c %s "$file") bytes"
    out=$("$vgashow" "$option" "$work/missing/$(basename "$file")" 2>&1)
    [ $? = 2 ] || fail "$option into a missing folder did not exit 2"
    echo "$out" | grep -q "cannot write" || fail "$option into a missing folder: '$out'"
}

page_browsers() {
    local script=$1
    shift
    local modules=$build/web-test/node_modules
    local chromium=${VGASHOW_CHROMIUM:-/usr/bin/chromium}
    if [ ! -x "$chromium" ] || [ ! -d "$modules/puppeteer-core" ] || ! command -v node >/dev/null; then
        echo "SKIP: needs $chromium, node and puppeteer-core in $modules (scripts/setup.sh)"
        exit 77
    fi
    NODE_PATH=$modules node "$here/web/$script" "$vgashow" "$@" "$work" || fail "$script"
    # Artists use more than one browser: the same in Debian's Firefox ESR, when it is installed.
    local firefox=${VGASHOW_FIREFOX:-/usr/bin/firefox-esr}
    if [ -x "$firefox" ]; then
        mkdir -p "$work/firefox"
        VGASHOW_BROWSER=firefox NODE_PATH=$modules node "$here/web/$script" "$vgashow" "$@" \
            "$work/firefox" || fail "$script in Firefox"
    else
        echo "not run in Firefox: $firefox is not installed"
    fi
}
