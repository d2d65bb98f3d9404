#!/bin/bash
# vgashow installed into a fresh prefix runs from there with nothing of the build at hand: the
# build folder, the source tree and the data the build read (Freedoom's WAD, the Terminus PCF
# fonts) are hidden under empty mounts, in a mount namespace of its own, while the installed
# program plays the built-in show headless, makes a DOS program and a web page from MIDI music
# (the GENMIDI bank it carries), and tells its version and licences; each output is the
# build's own to the byte. Needs root for the mounts (else skipped).
# Usage: install_prefix.sh VGASHOW BUILD_DIR
set -u
vgashow=$1
build=$(cd "$2" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d /tmp/vgashow-install.XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

if ! unshare --mount true 2>/dev/null; then
    echo "SKIP: needs a mount namespace of its own (unshare --mount, as root)"
    exit 77
fi

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log"; echo "FAIL: cmake --install exited $?"; exit 1; }
for file in bin/vgashow share/doc/vgashow/LICENSE share/doc/vgashow/copyright \
    share/doc/vgashow/changelog.gz share/doc/vgashow/LICENSES/LGPL-2.1.txt \
    share/doc/vgashow/LICENSES/Terminus-OFL.txt share/doc/vgashow/LICENSES/Freedoom-BSD-3-Clause.txt; do
    [ -s "$prefix/$file" ] || fail "the install has no $file"
done
readelf -d "$prefix/bin/vgashow" | grep -qE "RPATH|RUNPATH" &&
    fail "the installed program keeps a library path: $(readelf -d "$prefix/bin/vgashow" | grep PATH)"

# Inputs of the user's, outside the build: ANSI art and the built-in show's MIDI tune.
printf '\033[1;33;44m Installed \033[0m\r\n' >"$work/art.ans"
cp "$build/content/music.mid" "$work/tune.mid"
make_args=(make --quiet --picture "$work/art.ans" --music "$work/tune.mid" --closing "Bye")

# The same with the build's program, to compare with.
mkdir -p "$work/built" "$work/installed"
"$vgashow" --headless --quiet --press-enter-at 8 --screenshot-at 7 "$work/built/shot.png" ||
    fail "the build's headless run exited $?"
"$vgashow" "${make_args[@]}" -o "$work/built/ART.EXE" -o "$work/built/art.html" ||
    fail "the build's make exited $?"

# Everything the build read is hidden now.
hidden=("$build" "$source_dir")
for data in /usr/share/games/doom /usr/share/fonts/X11/misc; do
    [ -d "$data" ] && hidden+=("$data")
done
cat >"$work/run.sh" <<'SCRIPT'
set -u
work=$1
shift
for dir in "$@"; do mount -t tmpfs -o ro,size=4k none "$dir" || exit 90; done
cd "$work/installed" || exit 91
program=$work/prefix/bin/vgashow
"$program" --version >version.txt || echo "--version exited $?" >>errors
"$program" --licenses >licenses.txt || echo "--licenses exited $?" >>errors
"$program" --headless --quiet --press-enter-at 8 --screenshot-at 7 shot.png 2>>errors.log ||
    echo "the headless run exited $?" >>errors
"$program" make --quiet --picture ../art.ans --music ../tune.mid --closing Bye -o ART.EXE \
    -o art.html 2>>errors.log || echo "make exited $?" >>errors
for dir in "$@"; do
    [ -z "$(ls -A "$dir" 2>/dev/null)" ] || echo "$dir" >>listing
done
SCRIPT
unshare --mount --propagation private bash "$work/run.sh" "$work" "${hidden[@]}"
code=$?
[ $code = 0 ] || fail "the run in the namespace exited $code"
[ -s "$work/installed/listing" ] && fail "the hidden folders showed: $(cat "$work/installed/listing")"
[ -e "$work/installed/errors" ] &&
    fail "$(cat "$work/installed/errors"): $(cat "$work/installed/errors.log" 2>/dev/null)"

[ "$(cat "$work/installed/version.txt" 2>/dev/null)" = "$("$vgashow" --version)" ] ||
    fail "the installed --version says '$(cat "$work/installed/version.txt" 2>/dev/null)'"
grep -q "^Nuked OPL3\|^Terminus Font" "$work/installed/licenses.txt" ||
    fail "the installed --licenses lists no part"
for file in shot.png ART.EXE VGAFM.COM art.html; do
    cmp -s "$work/built/$file" "$work/installed/$file" ||
        fail "the installed program's $file differs from the build's"
done

[ $failures = 0 ] || exit 1
echo "installed into $prefix: ran, made and exported with the build and its data hidden"
