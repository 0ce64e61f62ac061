#!/bin/sh
# Installs the build into a scratch prefix and checks what lands there: the three programs, the
# desktop entry and icon, the manual pages, the service with its example settings; programs that
# tell their version (the window's without a display), and a pmeter-cli and pmeter-sim that link
# no widget library. Usage: test_install.sh CMAKE BUILD_DIR VERSION
set -eu
cmake=$1
build=$2
version=$3

prefix=$(mktemp -d "${TMPDIR:-/tmp}/pmeter-install.XXXXXX")
trap 'rm -rf "$prefix"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

"$cmake" --install "$build" --prefix "$prefix" >/dev/null

pages="pmeter pmeter-cli pmeter-sim"
for file in bin/pmeter bin/pmeter-cli bin/pmeter-sim \
    share/applications/pmeter.desktop share/icons/hicolor/scalable/apps/pmeter.svg \
    share/man/man1/pmeter.1.gz share/man/man1/pmeter-cli.1.gz share/man/man1/pmeter-sim.1.gz \
    lib/systemd/system/pmeter-cli@.service lib/sysusers.d/pmeter-cli.conf \
    share/doc/pmeter-cli/examples/pm1.conf share/doc/pmeter/copyright \
    share/doc/pmeter-cli/copyright; do
    [ -f "$prefix/$file" ] || fail "$file is not installed"
done
for program in pmeter pmeter-cli pmeter-sim; do
    [ -x "$prefix/bin/$program" ] || fail "bin/$program is not executable"
done

# The window answers these before it needs a display: none here.
for program in pmeter pmeter-cli pmeter-sim; do
    status=0
    answer=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$prefix/bin/$program" --version) ||
        status=$?
    [ "$status" -eq 0 ] || fail "the installed $program --version ends with status $status"
    [ "$answer" = "$program $version" ] || fail "$program --version says '$answer'"
done
status=0
answer=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$prefix/bin/pmeter" --help) ||
    status=$?
[ "$status" -eq 0 ] || fail "the installed pmeter --help ends with status $status"
case "$answer" in
"Usage: pmeter "*) ;;
*) fail "pmeter --help says '$answer'" ;;
esac

if command -v readelf >/dev/null; then
    for program in pmeter-cli pmeter-sim; do
        if readelf -d "$prefix/bin/$program" | grep -E 'NEEDED.*libQt6(Gui|Widgets)'; then
            fail "$program links a widget library"
        fi
    done
else
    echo "SKIP: readelf not installed; the libraries of pmeter-cli are not checked"
fi

for page in $pages; do
    gzip -dc "$prefix/share/man/man1/$page.1.gz" | grep -q "^\.TH .*\"pmeter $version\"" ||
        fail "$page.1 does not carry version $version"
done
if command -v groff >/dev/null; then
    for page in $pages; do
        warnings=$(gzip -dc "$prefix/share/man/man1/$page.1.gz" | groff -k -man -Tutf8 -ww -z 2>&1)
        [ -z "$warnings" ] || fail "$page.1: $warnings"
    done
else
    echo "SKIP: groff not installed; the manual pages are not formatted"
fi

if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$prefix/share/applications/pmeter.desktop" ||
        fail "desktop-file-validate rejects pmeter.desktop"
else
    echo "SKIP: desktop-file-validate not installed (desktop-file-utils); the desktop entry is" \
        "not validated"
fi

grep -q '^Exec=pmeter$' "$prefix/share/applications/pmeter.desktop" || fail "desktop entry Exec"
grep -q '^Icon=pmeter$' "$prefix/share/applications/pmeter.desktop" || fail "desktop entry Icon"

if [ "$failures" -ne 0 ]; then
    echo "$failures failed"
    exit 1
fi
echo "installation into $prefix complete"
