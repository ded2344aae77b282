#!/usr/bin/env bash
# Installs what the tests need, checks the formatting, builds everything and runs the whole
# test suite: first the optimised build, then the same tests plus bounded fuzz runs under
# AddressSanitizer and UndefinedBehaviorSanitizer (clang). QUORVANE_SKIP_SANITIZE=1 runs the
# first half only.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh --tests
scripts/check-format.sh
jobs=$(nproc)

cmake --preset default
cmake --build --preset default -j "$jobs"
ctest --preset default -j "$jobs"

if [[ "${QUORVANE_SKIP_SANITIZE:-0}" != 1 ]]; then
  cmake --preset sanitize
  cmake --build --preset sanitize -j "$jobs"
  ctest --preset sanitize -j "$jobs"
fi
