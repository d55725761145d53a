#!/bin/sh
# SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
# scripts/wait-for-apt, scripts/bootstrap's wait for the package manager, against a lock file of
# its own held by another process with flock(1): while the lock is held it says what it waits
# for and waits, giving up after the time allowed; once the lock is released it goes on.
# Usage: wait_for_apt_test.sh SOURCE_FOLDER
set -eu

script="$1/scripts/wait-for-apt"
work="$(mktemp -d)"
holder=""
waiter=""
cleanup() {
    [ -z "$waiter" ] || kill "$waiter" 2>/dev/null || true
    [ -z "$holder" ] || kill "$holder" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}

lock="$work/lock-frontend"
: >"$lock"
export SCORIVA_APT_LOCKS="$work/missing-lock $lock"
mkfifo "$work/held" "$work/release" "$work/said"

# Nobody holds it: on at once.
"$script" 0 >"$work/free.out" 2>&1 || fail "a free lock was waited for: $(cat "$work/free.out")"
[ ! -s "$work/free.out" ] || fail "a free lock was talked about: $(cat "$work/free.out")"

# The holder takes the lock, tells it, and keeps it until it is told to let go.
flock "$lock" sh -c 'echo held >"$1"; read -r line <"$2"' sh "$work/held" "$work/release" &
holder=$!
read -r line <"$work/held"

# No time allowed: it says what holds it up and gives up.
if "$script" 0 >"$work/busy.out" 2>&1; then fail "a held lock was not waited for"; fi
grep -q "waiting for the package manager: another program holds $lock" "$work/busy.out" ||
    fail "no word of the wait: $(cat "$work/busy.out")"
grep -q "still busy after 0 s" "$work/busy.out" || fail "no word of giving up: $(cat "$work/busy.out")"

# Time allowed: it waits while the lock is held and goes on once it is released.
"$script" 600 >"$work/said" 2>&1 &
waiter=$!
exec 3<"$work/said"
read -r first <&3
case "$first" in
*"waiting for the package manager"*) ;;
*) fail "the wait began with: $first" ;;
esac
kill -0 "$waiter" 2>/dev/null || fail "it did not wait for the lock"
echo go >"$work/release"
wait "$holder" || true
holder=""
status=0
wait "$waiter" || status=$?
waiter=""
[ "$status" = 0 ] || fail "it ended with $status after the lock was released"
exec 3<&-
echo "PASS"
