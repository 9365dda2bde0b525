#!/usr/bin/env bash
# Installs the Debian 12 packages Korvan needs to build, run and test, when missing.
# Runs apt-get as root, through sudo otherwise, and says what it installs. --fuzz adds what
# the fuzzing build needs.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config clang-format
  qt6-base-dev qt6-base-dev-tools qt6-serialport-dev qt6-connectivity-dev
  libqt6sql6-sqlite qt6-tools-dev qt6-tools-dev-tools qt6-svg-dev qt6-l10n-tools
  libqt6svg6 qt6-qpa-plugins libgl-dev
  liblua5.2-dev lua5.2 libpcsclite-dev pcscd vsmartcard-vpcd libssl-dev libudev-dev
  xvfb xauth sqlite3 socat poppler-utils python3 python3-cryptography fonts-dejavu-core
  fonts-liberation2 pkexec libsqlite3-dev
)
# --fuzz: the clang build of the fuzz targets (./test.sh --fuzz) needs clang and libFuzzer too.
if [ "${1:-}" = "--fuzz" ]; then
  packages+=(clang libclang-rt-14-dev)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing missing Debian packages: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
