#!/usr/bin/env bash
# Fetches Debian's source package of PACKAGE, the version of the installed binary package
# INSTALLED, into DEST/PACKAGE with apt, using a sources list and state of its own under DEST so
# that the machine's apt configuration stays as it is. apt checks the files against the
# archive's signed index. MARKER is a file of the unpacked tree whose presence means that the
# source is there already. Prints where the source went.
set -euo pipefail
if [ $# -ne 4 ]; then
  echo "usage: $0 PACKAGE INSTALLED DEST MARKER" >&2
  exit 2
fi
package=$1
installed=$2
dest=$3
marker=$4
mkdir -p "$dest"
dest=$(cd "$dest" && pwd)
if [ -f "$dest/$package/$marker" ]; then
  echo "$dest/$package"
  exit 0
fi
version=$(dpkg-query -W -f '${source:Version}' "$installed" 2>/dev/null || true)
if [ -z "$version" ]; then
  echo "$installed is not installed" >&2
  exit 1
fi
suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
# The archive this machine already installs from (VGASHOW_DEBIAN_MIRROR names another).
mirror=${VGASHOW_DEBIAN_MIRROR:-$(apt-get indextargets --format '$(REPO_URI) $(RELEASE)' 2>/dev/null |
    awk -v suite="$suite" '$2 == suite { print $1; exit }')}
if [ -z "$mirror" ]; then
  echo "no apt source for $suite is configured (set VGASHOW_DEBIAN_MIRROR)" >&2
  exit 1
fi
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
apt_dir=$dest/apt
rm -rf "$apt_dir" "${dest:?}/$package" "$dest/${package}"_*
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
echo "deb-src [signed-by=$keyring] $mirror $suite main" >"$apt_dir/sources.list"
options=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=$apt_dir/none"
         -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
         -o "APT::Sandbox::User=root" -qq)
apt-get "${options[@]}" update >&2
(cd "$dest" && apt-get "${options[@]}" source --download-only "$package=$version" >&2)
# dpkg-source checks the files against the checksums of the .dsc, which apt checked against
# the signed index, and applies Debian's patches.
(cd "$dest" && dpkg-source -x "${package}"_*.dsc "$package" >&2)
echo "$dest/$package"
