#!/bin/bash
# The Debian package as a user installs it: cpack -G DEB in BUILD_DIR, then a clean root of the
# suite this machine runs (debootstrap --variant=minbase, from the archive this machine
# installs from) into which apt installs the .deb and resolves its dependencies; there the
# installed vgashow tells its version and plays the built-in show headless to a screenshot.
# The root lives in a temporary folder, removed at the end; nothing is kept in the source tree
# or the build folder but the .deb. Needs root and the network to the archive; takes minutes.
# Usage: packaging/test_deb_root.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: debootstrap and chroot need root" >&2
    exit 77
fi
for tool in debootstrap cpack dpkg-deb; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/setup.sh)" >&2; exit 1; }
done
suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
mirror=${VGASHOW_DEBIAN_MIRROR:-$(apt-get indextargets --format '$(REPO_URI) $(RELEASE)' 2>/dev/null |
    awk -v suite="$suite" '$2 == suite { print $1; exit }')}
[ -n "$mirror" ] || { echo "FAIL: no apt source for $suite (set VGASHOW_DEBIAN_MIRROR)" >&2; exit 1; }

started=$(date +%s)
(cd "$build" && cpack -G DEB >cpack.log 2>&1) || { cat "$build/cpack.log"; exit 1; }
version=$("$build/vgashow" --version | awk '{ print $2 }')
deb=$build/vgashow_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || { echo "FAIL: cpack wrote no $deb" >&2; exit 1; }
if command -v lintian >/dev/null; then
    lintian --fail-on error "$deb" || { echo "FAIL: lintian reports errors on $deb" >&2; exit 1; }
fi

root=$(mktemp -d /tmp/vgashow-deb-root.XXXXXX)
cleanup() {
    for m in proc dev/pts dev sys; do umount -l "$root/$m" 2>/dev/null || true; done
    rm -rf --one-file-system "$root"
}
trap cleanup EXIT
debootstrap --variant=minbase "$suite" "$root" "$mirror" >"$root.log" 2>&1 ||
    { tail -20 "$root.log"; rm -f "$root.log"; echo "FAIL: debootstrap" >&2; exit 1; }
rm -f "$root.log"
echo "debootstrap: $(( $(date +%s) - started )) s"
mount -t proc proc "$root/proc"
mount --bind /dev "$root/dev"
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
cp "$deb" "$root/tmp/"
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }
in_root apt-get update -qq
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    "/tmp/$(basename "$deb")" >/dev/null
in_root dpkg -s vgashow | grep -q "^Status: install ok installed" || { echo "FAIL: not installed" >&2; exit 1; }
got=$(in_root vgashow --version)
[ "$got" = "$("$build/vgashow" --version)" ] || { echo "FAIL: --version in the root: '$got'" >&2; exit 1; }
in_root vgashow --headless --quiet --press-enter-at 8 --screenshot-at 7 /tmp/shot.png
"$build/vgashow" --headless --quiet --press-enter-at 8 --screenshot-at 7 "$root/tmp/built.png"
cmp -s "$root/tmp/shot.png" "$root/tmp/built.png" ||
    { echo "FAIL: the installed program's frame differs from the build's" >&2; exit 1; }
[ -s "$root/usr/share/doc/vgashow/copyright" ] || { echo "FAIL: no copyright file" >&2; exit 1; }
echo "the package installs into a clean $suite root with its dependencies, and runs there" \
     "($(( $(date +%s) - started )) s in all)"
