#!/usr/bin/env bash
# Regenerates the pictures of README.md and docs/ from the program itself:
#   mainmenu-en.png, calibration-en.png   the screenshot mode in training, 1280 x 720
#   mainmenu-ru.png, calibration-ru.png   the same in Russian
#   certificate.png                       korvanctl render certificate of the documents
#                                         tests' sample calibration, rasterised by pdftoppm
# usage: scripts/docs-pictures.sh [BUILD_DIR]   (build first: scripts/build.sh build)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$here/build"}
out="$here/docs/images"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

# A fresh home: no stored settings, window placement or calibrations of the user's own.
export HOME="$work/home" KORVAN_CONFIG_DIR="$work/config" XDG_CONFIG_HOME="$work/home/.config"
mkdir -p "$HOME"

for lang in en ru; do
  shots="$work/shots-$lang"
  xvfb-run -a -s "-screen 0 1280x720x24" "$build/bin/korvan" --training --lang "$lang" --screenshots "$shots" >/dev/null
  pick() { # pick PATTERN NAME: the one screenshot matching PATTERN, saved as NAME
    local found=("$shots"/$1)
    [ -f "${found[0]}" ] || { echo "no screenshot $1 for $lang" >&2; exit 1; }
    cp "${found[0]}" "$out/$2"
  }
  pick "$lang-*-mainmenu.png" "mainmenu-$lang.png"
  pick "$lang-*-training-calibration-0.png" "calibration-$lang.png"
done

python3 "$here/tests/documents/make_sample_document.py" "$work/sample.clb"
QT_QPA_PLATFORM=offscreen "$build/bin/korvanctl" render certificate "$work/sample.clb" "$work/certificate.pdf"
pdftoppm -png -r 72 -singlefile "$work/certificate.pdf" "$out/certificate"

ls -l "$out"
