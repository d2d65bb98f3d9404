#!/bin/bash
# --version and --licenses as a user reads them: the version and revision in one line (the
# same from `vgashow make --version`), and a list of parts that names every shared library the
# binary links (as the dynamic linker finds it) and every part it carries with its licence,
# followed by the text of each licence that asks to go along.
# Usage: licenses_cli.sh VGASHOW BUILD_DIR
set -u
vgashow=$1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

version=$("$vgashow" --version) || fail "--version exited $?"
[[ $version =~ ^vgashow\ [0-9]+\.[0-9]+\.[0-9]+\ \(revision\ [^\)\ ]+\)$ ]] ||
    fail "--version says '$version'"
[[ $version == *"(revision unknown)"* ]] && [ -d "$(dirname "$0")/../../.git" ] &&
    fail "--version knows no revision in a git checkout: '$version'"

licenses=$("$vgashow" --licenses) || fail "--licenses exited $?"
[ "$(head -1 <<<"$licenses")" = "$version" ] || fail "--licenses does not start with the version"
# Every library the binary needs, by its name before the version: libSDL2-2.0.so.0 is libSDL2.
for needed in $(readelf -d "$vgashow" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p'); do
    name=$(sed -E 's/(-[0-9][0-9.]*)?\.so.*$//' <<<"$needed")
    pattern=$(sed 's/[+.]/\\&/g' <<<"$name")
    grep -qE "(^| )$pattern( |$)" <<<"$licenses" || fail "--licenses does not name $needed ($name)"
done
# The libraries it loads while it runs (not among those readelf lists): libx264 and FFmpeg's
# libavformat, each named by its shared object in the binary, make the whole a GPL program,
# whose text goes along.
for library in libx264 libavformat; do
    grep -qaoE "$library\.so\.[0-9]+" "$vgashow" || continue
    grep -qE "^$library[ ,]" <<<"$licenses" || fail "--licenses does not name $library, which it loads"
    grep -qF "GNU General Public License version 3 or later" <<<"$licenses" ||
        fail "--licenses does not say that vgashow with $library is under the GPL"
    grep -qF "Version 3, 29 June 2007" <<<"$licenses" || fail "--licenses lacks the GPL's text"
done
# A part with its licence: the lines after its name, up to its licence.
licence_of() { awk -v part="$1" 'index($0, part) == 1 { on = 1 } on && /Licence:/ { print; exit }' <<<"$licenses"; }
for part in "vgashow:|MIT" "Terminus Font|SIL Open Font License 1.1" \
    "libansilove's IBM VGA font|BSD 2-clause" \
    "Freedoom's GENMIDI|BSD 3-clause" "Nuked OPL3|GNU Lesser General Public License 2.1 or later"; do
    name=${part%%|*}
    want=${part#*|}
    [[ $(licence_of "$name") == *"$want"* ]] || fail "--licenses gives '$name' as '$(licence_of "$name")'"
done
# The maker page, when the binary carries it, holds libadplug's players and libbinio compiled in.
maker=$(mktemp -d)
trap 'rm -rf "$maker"' EXIT
if "$vgashow" --export-maker "$maker/maker.html" >/dev/null 2>&1; then
    for name in "AdPlug (libadplug): the tracker players" "libbinio: AdPlug's binary I/O"; do
        [[ $(licence_of "$name") == *"GNU Lesser General Public License 2.1 or later"* ]] ||
            fail "--licenses gives '$name' as '$(licence_of "$name")'"
    done
fi
for text in "======== LICENSE ========" "GNU LESSER GENERAL PUBLIC LICENSE" \
    "SIL OPEN FONT LICENSE Version 1.1" "Neither the name of the freedoom project" \
    "Frederic Cambus" \
    "Source: the complete source"; do
    grep -qF "$text" <<<"$licenses" || fail "--licenses lacks '$text'"
done

[ $failures = 0 ] || exit 1
echo "--version: $version; --licenses: $(wc -l <<<"$licenses") lines"
