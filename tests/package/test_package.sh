#!/bin/sh
# Builds the two Debian packages from this build tree (as scripts/package does from its own) and
# checks them: lintian finds no error or warning, pmeter-cli and what it pulls in need no GUI
# library, both bring Paho's, the two packages share no file, each holds what it is for, and the
# Debian changelog names the packages' version. Usage: test_package.sh CPACK BUILD_DIR VERSION
set -eu
cpack=$1
build=$2
version=$3

for tool in dpkg-deb lintian readelf; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIP: $tool not installed (scripts/setup installs it); the packages are not checked"
        exit 77
    fi
done

out=$(mktemp -d "${TMPDIR:-/tmp}/pmeter-package.XXXXXX")
trap 'rm -rf "$out"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

if ! "$cpack" --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1; then
    cat "$out/cpack.log"
    echo "FAIL: cpack did not build the packages"
    exit 1
fi
cli=$(ls "$out"/pmeter-cli_*.deb 2>/dev/null || true)
window=$(ls "$out"/pmeter_*.deb 2>/dev/null || true)
if [ -z "$cli" ] || [ -z "$window" ]; then
    ls "$out"
    echo "FAIL: cpack did not leave pmeter_*.deb and pmeter-cli_*.deb"
    exit 1
fi

# lintian, run as root, says on stderr that it would rather not; its findings go to stdout.
if ! lintian --fail-on error,warning --tag-display-limit 0 "$window" "$cli" >"$out/lintian.log" 2>"$out/lintian.err"; then
    cat "$out/lintian.log" "$out/lintian.err"
    fail "lintian finds errors or warnings"
fi

field() { dpkg-deb --field "$1" "$2"; }
for deb in "$window" "$cli"; do
    package=$(field "$deb" Package)
    [ "$(field "$deb" Version)" = "$version-1" ] || fail "$package has version $(field "$deb" Version)"
    dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\./|/|; /\/$/d' | sort >"$out/$package.files"
done

# Both programs publish: Paho's library comes with each package (found by dpkg-shlibdeps).
for deb in "$window" "$cli"; do
    field "$deb" Depends | grep -q 'libpaho-mqtt' || fail "$(field "$deb" Package) does not depend on Paho's library"
done

gui='libqt6gui|libqt6widgets|libqt6opengl|qt6-qpa-plugins|libx11|libxcb|libgl1|libegl|libwayland|libfontconfig|libfreetype'
relations=$(field "$cli" Pre-Depends Depends Recommends)
if echo "$relations" | grep -Ei "$gui"; then
    fail "pmeter-cli depends on or recommends a GUI library"
fi
mkdir "$out/cli"
dpkg-deb -x "$cli" "$out/cli"
for program in pmeter-cli pmeter-sim; do
    if readelf -d "$out/cli/usr/bin/$program" | grep -Ei "NEEDED.*($gui)"; then
        fail "the packaged $program links a GUI library"
    fi
done

both=$(comm -12 "$out/pmeter.files" "$out/pmeter-cli.files")
[ -z "$both" ] || fail "files in both packages: $both"

expect() {
    grep -qx "$2" "$out/$1.files" || fail "$1 does not hold $2"
}
for file in /usr/bin/pmeter /usr/share/applications/pmeter.desktop \
    /usr/share/man/man1/pmeter.1.gz /usr/share/doc/pmeter/copyright \
    /usr/share/doc/pmeter/changelog.Debian.gz; do
    expect pmeter "$file"
done
for file in /usr/bin/pmeter-cli /usr/bin/pmeter-sim /usr/share/man/man1/pmeter-cli.1.gz \
    /usr/share/man/man1/pmeter-sim.1.gz /usr/lib/systemd/system/pmeter-cli@.service \
    /usr/lib/sysusers.d/pmeter-cli.conf /usr/share/doc/pmeter-cli/examples/pm1.conf \
    /usr/share/doc/pmeter-cli/copyright /usr/share/doc/pmeter-cli/changelog.Debian.gz; do
    expect pmeter-cli "$file"
done

# The package puts the program into /usr/bin, whatever prefix this tree was configured with.
grep -q '^ExecStart=/usr/bin/pmeter-cli ' "$out/cli/usr/lib/systemd/system/pmeter-cli@.service" ||
    fail "the packaged service does not start /usr/bin/pmeter-cli"

top=$(zcat "$out/cli/usr/share/doc/pmeter-cli/changelog.Debian.gz" | head -n 1)
case "$top" in
"pmeter ($version-1) "*) ;;
*) fail "packaging/debian/changelog begins with '$top': give version $version-1 its entry" ;;
esac

if [ "$failures" -ne 0 ]; then
    echo "$failures failed"
    exit 1
fi
echo "$(basename "$window") and $(basename "$cli"): lintian clean, pmeter-cli free of GUI libraries"
