#!/bin/sh
# Installs the command line's part into a scratch prefix and has systemd judge the service as the
# instance pm1: systemd-analyze verify says nothing against it (its manual page found too), and
# the security review keeps the exposure low. Skips where systemd-analyze cannot run.
# Usage: test_service.sh CMAKE BUILD_DIR
set -eu
cmake=$1
build=$2
# In tenths of systemd's scale, 0 (locked down) to 10 (no protection); 1.6 as written.
threshold=25

if ! command -v systemd-analyze >/dev/null; then
    echo "SKIP: systemd-analyze not installed (package systemd); the service is not verified"
    exit 77
fi

dir=$(mktemp -d "${TMPDIR:-/tmp}/pmeter-service.XXXXXX")
trap 'rm -rf "$dir"' EXIT

# A unit nobody could fault tells whether verify works here at all (it needs no running systemd,
# but containers differ).
mkdir "$dir/probe"
printf '[Service]\nExecStart=/bin/true\n' >"$dir/probe/pmeter-probe.service"
if ! probe=$(systemd-analyze verify "$dir/probe/pmeter-probe.service" 2>&1) || [ -n "$probe" ]; then
    echo "SKIP: systemd-analyze verify does not work here: $probe"
    exit 77
fi

prefix=$dir/prefix
"$cmake" --install "$build" --component cli --prefix "$prefix" >/dev/null
unit=$prefix/lib/systemd/system/pmeter-cli@.service
[ -f "$unit" ] || {
    echo "FAIL: lib/systemd/system/pmeter-cli@.service is not installed"
    exit 1
}
mkdir "$dir/units"
cp "$unit" "$dir/units/pmeter-cli@pm1.service"
instance=$dir/units/pmeter-cli@pm1.service

failures=0
grep -q "^ExecStart=$prefix/bin/pmeter-cli " "$instance" || {
    echo "FAIL: ExecStart does not start the installed $prefix/bin/pmeter-cli"
    failures=$((failures + 1))
}
if ! findings=$(MANPATH=$prefix/share/man systemd-analyze verify "$instance" 2>&1) ||
    [ -n "$findings" ]; then
    echo "FAIL: systemd-analyze verify: $findings"
    failures=$((failures + 1))
fi
review=$(systemd-analyze security --offline=yes --threshold="$threshold" "$instance" 2>&1) || {
    echo "$review"
    echo "FAIL: the service's exposure is above $threshold tenths"
    failures=$((failures + 1))
}
echo "$review" | tail -n 1

[ "$failures" -eq 0 ] || exit 1
echo "pmeter-cli@pm1.service verified"
