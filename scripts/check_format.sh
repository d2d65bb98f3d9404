#!/usr/bin/env bash
# Checks that the project's C and C++ sources are as clang-format (the root .clang-format) lays
# them out; with --fix, lays them out so. The Nuked OPL3 core keeps the layout of its upstream,
# so that it can be compared with it line by line.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.c' '*.cc' '*.cpp' '*.h' | grep -v -x -F -f <(printf '%s\n' \
    machine/devices/nuked_opl2.c machine/devices/nuked_opl2.h))
if [ "${1:-}" = --fix ]; then
    clang-format -i "${files[@]}"
else
    clang-format --dry-run --Werror "${files[@]}"
fi
