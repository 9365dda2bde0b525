#!/usr/bin/env bash
# Checks that every C++ file of the project is formatted with the committed .clang-format.
#   scripts/check-format.sh          lists the files that differ and fails when there is one
#   scripts/check-format.sh --fix    formats them in place
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
fix=no
[ "${1:-}" = "--fix" ] && fix=yes
if ! command -v clang-format >/dev/null; then
  echo "clang-format is not installed (scripts/install-deps.sh installs it)" >&2
  exit 1
fi
# The files git knows in a checkout, every C++ file of the source folders otherwise (an
# unpacked source tree); generated files live in the build folders, outside these.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files -- 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' \
                                       'tools/*.cpp' 'tools/*.h' 'bench/*.cpp' 'bench/*.h')
else
  mapfile -t files < <(find src tests tools bench -type f \( -name '*.cpp' -o -name '*.h' \) | sort)
fi
if [ "$fix" = yes ]; then
  clang-format -i "${files[@]}"
  exit 0
fi
bad=()
for f in "${files[@]}"; do
  if ! clang-format --dry-run --Werror "$f" >/dev/null 2>&1; then
    bad+=("$f")
  fi
done
if [ ${#bad[@]} -gt 0 ]; then
  echo "Not formatted with .clang-format (scripts/check-format.sh --fix formats them):"
  printf '  %s\n' "${bad[@]}"
  exit 1
fi
echo "${#files[@]} C++ files formatted with .clang-format"
