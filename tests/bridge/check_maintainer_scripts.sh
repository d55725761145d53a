#!/bin/sh
# SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
# The bridge package's maintainer scripts: valid sh (and clean for shellcheck when it is
# installed), and run as dpkg runs them for an installation into another root (DPKG_ROOT set,
# no systemd running there): configure makes the user, its group and folders and enables the
# unit, a second configure changes nothing, remove keeps the user, purge takes the folders and
# the unit's links and keeps the user.
# Usage: check_maintainer_scripts.sh PACKAGING_FOLDER (holding postinst, prerm, postrm and the unit)
set -eu

scripts=$1
fail() {
    echo "FAIL: $*"
    exit 1
}

for script in postinst prerm postrm; do
    sh -n "$scripts/$script" || fail "$script is not valid sh"
done
if command -v shellcheck >/dev/null; then
    shellcheck "$scripts/postinst" "$scripts/prerm" "$scripts/postrm" || fail "shellcheck"
fi

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/etc/systemd/system" "$root/usr/lib/systemd/system" "$root/var/lib" "$root/run" \
    "$root/usr/sbin"
# A target system with root alone, no bluetooth group (bluez not installed).
printf 'root:x:0:0:root:/root:/bin/sh\n' > "$root/etc/passwd"
printf 'root:x:0:\n' > "$root/etc/group"
printf 'root:*:19000:0:99999:7:::\n' > "$root/etc/shadow"
printf 'root:*::\n' > "$root/etc/gshadow"
chmod 600 "$root/etc/shadow" "$root/etc/gshadow"
cp "$scripts/scoriva-dudu-bridge.service" "$root/usr/lib/systemd/system/"

run() {
    DPKG_ROOT=$root DPKG_MAINTSCRIPT_PACKAGE=scoriva-dudu-bridge sh "$scripts/$1" "$2" ${3:+"$3"} \
        || fail "$1 $2 ended with $?"
}

run postinst configure
user=$(grep '^scoriva-dudu-bridge:' "$root/etc/passwd") || fail "no user"
uid=$(echo "$user" | cut -d: -f3)
gid=$(grep '^scoriva-dudu-bridge:' "$root/etc/group" | cut -d: -f3)
[ "$(echo "$user" | cut -d: -f4)" = "$gid" ] || fail "the user's group is not its own: $user"
[ "$(echo "$user" | cut -d: -f6)" = /var/lib/scoriva-dudu-bridge ] || fail "home: $user"
[ "$(echo "$user" | cut -d: -f7)" = /usr/sbin/nologin ] || fail "shell: $user"
[ "$uid" -lt 1000 ] || fail "not a system user: $user"
grep -q '^bluetooth:x:[0-9]*:scoriva-dudu-bridge$' "$root/etc/group" || fail "not in bluetooth: $(cat "$root/etc/group")"
[ "$(stat -c '%a %u %g' "$root/var/lib/scoriva-dudu-bridge")" = "700 $uid $gid" ] \
    || fail "state folder: $(stat -c '%a %u %g' "$root/var/lib/scoriva-dudu-bridge")"
[ -d "$root/etc/scoriva-dudu-bridge" ] || fail "no configuration folder"
link="$root/etc/systemd/system/multi-user.target.wants/scoriva-dudu-bridge.service"
[ -L "$link" ] || fail "the unit is not enabled"

# Configuring again (an upgrade) keeps everything as it is.
cp "$root/etc/passwd" "$root/passwd.before"
cp "$root/etc/group" "$root/group.before"
run postinst configure 1.2.2+8
cmp -s "$root/etc/passwd" "$root/passwd.before" || fail "a second configure changed the users"
cmp -s "$root/etc/group" "$root/group.before" || fail "a second configure changed the groups"
[ -L "$link" ] || fail "an upgrade disabled the unit"

# The administrator's choice survives an upgrade: disabled stays disabled.
DPKG_ROOT=$root DPKG_MAINTSCRIPT_PACKAGE=scoriva-dudu-bridge deb-systemd-helper disable scoriva-dudu-bridge.service >/dev/null
run postinst configure 1.2.2+8
[ ! -e "$link" ] || fail "an upgrade enabled a disabled unit"
DPKG_ROOT=$root DPKG_MAINTSCRIPT_PACKAGE=scoriva-dudu-bridge deb-systemd-helper enable scoriva-dudu-bridge.service >/dev/null

echo 'club = c1' > "$root/etc/scoriva-dudu-bridge/bridge.conf"
touch "$root/var/lib/scoriva-dudu-bridge/session"
mkdir -p "$root/run/scoriva-dudu-bridge"
run prerm remove
run postrm remove
[ -f "$root/etc/scoriva-dudu-bridge/bridge.conf" ] || fail "remove took the configuration"
[ -f "$root/var/lib/scoriva-dudu-bridge/session" ] || fail "remove took the session"

run postrm purge
for folder in etc/scoriva-dudu-bridge var/lib/scoriva-dudu-bridge run/scoriva-dudu-bridge; do
    [ ! -e "$root/$folder" ] || fail "purge left /$folder"
done
[ ! -e "$link" ] || fail "purge left the unit's link"
[ ! -e "$root/etc/systemd/system/scoriva-dudu-bridge.service" ] || fail "purge left the mask"
grep -q '^scoriva-dudu-bridge:' "$root/etc/passwd" || fail "purge removed the user"
echo "maintainer scripts: all checks passed"
