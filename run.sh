#!/usr/bin/env bash
# Installs what Quorvane needs, builds it and starts it; arguments go to the program
# (./run.sh --selftest <modelFolder> <audio> [lang]).
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target quorvane
exec build/bin/quorvane "$@"
