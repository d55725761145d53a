#!/bin/sh
# SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
# The bridge's systemd unit: `systemd-analyze verify` finds nothing to say about it, installed
# with a stand-in program in a root of its own (verify checks that ExecStart= exists), and
# `systemd-analyze security` rates its exposure 2.0 or lower ("OK").
# Usage: check_unit_file.sh UNIT_FILE
set -eu

unit_file=$1
unit=$(basename "$unit_file")
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

# The root: the system's own units (verify follows the unit's dependencies into them), the unit
# where the package puts it, and an executable where ExecStart= looks.
mkdir -p "$root/usr/bin" "$root/usr/lib/systemd" "$root/etc/systemd/system"
cp -a /usr/lib/systemd/system "$root/usr/lib/systemd/"
cp "$unit_file" "$root/usr/lib/systemd/system/$unit"
printf '#!/bin/sh\nexit 0\n' > "$root/usr/bin/scoriva_dudu_bridge"
chmod 755 "$root/usr/bin/scoriva_dudu_bridge"

failed=0
# verify reports unknown keys and bad values, yet still exits 0: what it prints is the verdict.
said=$(systemd-analyze verify --root="$root" "$unit" 2>&1) || failed=1
if [ -n "$said" ] || [ "$failed" -ne 0 ]; then
    echo "systemd-analyze verify found fault with $unit:"
    echo "$said"
    failed=1
fi

report=$(systemd-analyze security --offline=yes --root="$root" "$unit" 2>&1) || true
exposure=$(printf '%s\n' "$report" | sed -n 's/^.*Overall exposure level for .*: \([0-9][0-9]*\.[0-9]\) .*$/\1/p')
if [ -z "$exposure" ]; then
    echo "systemd-analyze security gave no overall exposure:"
    echo "$report"
    exit 1
fi
echo "exposure: $exposure"
if ! awk -v e="$exposure" 'BEGIN { exit !(e <= 2.0) }'; then
    echo "$unit is exposed above 2.0:"
    printf '%s\n' "$report" | grep '✗' || true
    failed=1
fi
exit $failed
