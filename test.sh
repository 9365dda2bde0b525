#!/usr/bin/env bash
# Installs what is missing, builds and runs every test through CTest.
#   ./test.sh          the normal build in build/
#   ./test.sh --tsan   a ThreadSanitizer build in build-tsan/
#   ./test.sh --asan   an AddressSanitizer build in build-asan/
#   ./test.sh --fuzz SECONDS [TARGET ...]   libFuzzer runs of the fuzz targets (scripts/fuzz.sh)
# Further arguments go to ctest (for example -R codec).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build="$here/build"; sanitizer=""
case "${1:-}" in
  --fuzz) shift; exec "$here/scripts/fuzz.sh" "$@" ;;
  --tsan) build="$here/build-tsan"; sanitizer=thread; shift ;;
  --asan) build="$here/build-asan"; sanitizer=address; shift ;;
esac
"$here/scripts/build.sh" "$build" "$sanitizer"
export QT_QPA_PLATFORM=offscreen
if [ "$sanitizer" = thread ]; then
  # Qt and glib are not instrumented: their own allocations and copies are left untracked
  # (their locks, waits and wake-ups through libc still count); tests/tsan.supp says the rest.
  export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 die_after_fork=0 ignore_noninstrumented_modules=1 suppressions=$here/tests/tsan.supp"
fi
if [ "$sanitizer" = address ]; then
  export ASAN_OPTIONS="detect_leaks=0"
fi
cd "$build"
ctest --output-on-failure --timeout 300 -j2 "$@"
