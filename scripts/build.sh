#!/usr/bin/env bash
# Configures and builds Korvan into the given folder: build.sh BUILD_DIR [SANITIZER]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$here/build"}
sanitizer=${2:-}
"$here/scripts/install-deps.sh"
args=(-S "$here" -B "$build" -G Ninja)
[ -n "$sanitizer" ] && args+=(-DKORVAN_SANITIZER="$sanitizer")
if [ ! -f "$build/build.ninja" ]; then
  cmake "${args[@]}"
fi
cmake --build "$build"
