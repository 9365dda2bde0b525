#!/usr/bin/env bash
# tst_package.sh BUILD_DIR: the .deb of this build installs, depends on runtime packages
# only, and korvan/korvanctl work from the installed tree alone. The package is removed again
# at the end, also when a check fails.
set -euo pipefail
build=$1

if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: installing the package with apt-get needs root; run as root to test the package"
    exit 77
fi

fail() { echo "FAIL: $*" >&2; exit 1; }

out=$(mktemp -d)
home=$(mktemp -d)
cleanup() {
    if dpkg-query -W -f='${Status}' korvan 2>/dev/null | grep -q "install ok installed"; then
        DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq korvan >/dev/null || true
    fi
    rm -rf "$out" "$home"
}
trap cleanup EXIT

echo "== cpack"
(cd "$build" && cpack -G DEB -B "$out" >/dev/null)
debs=("$out"/korvan_*.deb)
[ -f "${debs[0]}" ] || fail "cpack wrote no korvan_*.deb into $out"
deb=${debs[0]}
echo "package: $(basename "$deb")"

echo "== dependencies"
depends=$(dpkg-deb -f "$deb" Depends)
echo "$depends"
[ -n "$depends" ] || fail "the package declares no dependencies"
if echo "$depends" | tr ',|' '\n\n' | sed 's/[ (].*//;s/^ *//' | grep -E -- '-dev$'; then
    fail "the package depends on development packages"
fi

echo "== contents"
contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for path in ./usr/bin/korvan ./usr/bin/korvanctl ./usr/libexec/korvan/korvan-install-update \
            ./usr/share/korvan/data/korvan.conf \
            ./usr/share/korvan/data/scripts/calibration.lua ./usr/share/applications/korvan.desktop \
            ./usr/share/icons/hicolor/scalable/apps/korvan.svg ./usr/share/man/man1/korvanctl.1.gz \
            ./usr/lib/udev/rules.d/70-korvan-adapter.rules; do
    echo "$contents" | grep -qx -- "$path" || fail "$path is not in the package"
done

echo "== apt-get install"
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$deb" >/dev/null

# A shell with nothing of the build: empty environment, a fresh home, an empty working folder.
run() { (cd "$home" && env -i HOME="$home" PATH=/usr/bin:/bin "$@"); }

echo "== korvan --version"
version=$(run korvan --version)
echo "$version"
[ "$version" = "Korvan 3.4 (Build 120)" ] || fail "korvan --version printed \"$version\""
version=$(run korvanctl --version)
[ "$version" = "korvanctl 3.4 (Build 120)" ] || fail "korvanctl --version printed \"$version\""

echo "== korvanctl identify emulator:7"
identify=$(run korvanctl identify emulator:7) || fail "korvanctl identify emulator:7 failed"
echo "$identify"
[ -n "$identify" ] || fail "korvanctl identify emulator:7 printed nothing"

echo "== udev rule, desktop file, man page"
rule=/usr/lib/udev/rules.d/70-korvan-adapter.rules
grep -q 'ATTRS{idVendor}=="0403"' "$rule" || fail "the udev rule does not name the adapter's vendor"
grep -q 'TAG+="uaccess"' "$rule" || fail "the udev rule does not tag the device uaccess"
if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate /usr/share/applications/korvan.desktop || fail "the desktop file is not valid"
fi
grep -q '^Exec=korvan$' /usr/share/applications/korvan.desktop || fail "the desktop file does not start korvan"
zcat /usr/share/man/man1/korvanctl.1.gz | grep -q '^\.SH SYNOPSIS' || fail "the man page has no synopsis"

echo "PASS"
