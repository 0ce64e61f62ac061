#!/bin/sh
# Installs the build into a scratch prefix and checks what lands there: the three programs, the
# desktop entry and icon, the manual pages, and an installed pmeter-cli that runs and links no
# widget library. Usage: test_install.sh CMAKE BUILD_DIR VERSION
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

for file in bin/pmeter bin/pmeter-cli bin/pmeter-sim \
    share/applications/pmeter.desktop share/icons/hicolor/scalable/apps/pmeter.svg \
    share/man/man1/pmeter.1 share/man/man1/pmeter-cli.1; do
    [ -f "$prefix/$file" ] || fail "$file is not installed"
done
for program in pmeter pmeter-cli pmeter-sim; do
    [ -x "$prefix/bin/$program" ] || fail "bin/$program is not executable"
done

answer=$("$prefix/bin/pmeter-cli" --version) || fail "the installed pmeter-cli --version failed"
[ "$answer" = "pmeter-cli $version" ] || fail "pmeter-cli --version says '$answer'"

if command -v readelf >/dev/null; then
    if readelf -d "$prefix/bin/pmeter-cli" | grep -E 'NEEDED.*libQt6(Gui|Widgets)'; then
        fail "pmeter-cli links a widget library"
    fi
else
    echo "SKIP: readelf not installed; the libraries of pmeter-cli are not checked"
fi

for page in pmeter pmeter-cli; do
    grep -q "^\.TH .*\"pmeter $version\"" "$prefix/share/man/man1/$page.1" ||
        fail "$page.1 does not carry version $version"
done
if command -v groff >/dev/null; then
    for page in pmeter pmeter-cli; do
        warnings=$(groff -k -man -Tutf8 -ww -z "$prefix/share/man/man1/$page.1" 2>&1)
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
