#!/usr/bin/env bash
# Fetches Debian's source package of adplug, the version of the installed libadplug-dev, into
# DEST/adplug (scripts/fetch_debian_source.sh). Prints where the source went.
set -euo pipefail
exec bash "$(dirname "$0")/fetch_debian_source.sh" adplug libadplug-dev "$1" src/nukedopl.c
