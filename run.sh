#!/usr/bin/env bash
# Installs what is missing, builds and starts Korvan with the given options.
# Without a display it runs under xvfb-run and saves a screenshot of every screen.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
"$here/scripts/build.sh" "$here/build"
exe="$here/build/bin/korvan"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: starting Korvan under xvfb-run to take screenshots."
  exec xvfb-run -a -s "-screen 0 1920x1080x24" "$exe" --screenshots "$here/build/screens" "$@"
fi
exec "$exe" "$@"
