#!/usr/bin/env bash
# SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
# Builds the runner's Windows pieces (the files written against the Windows API alone) and the
# program's resource script with Debian's MinGW-w64 cross compiler, and runs their test under Wine
# when it is installed (otherwise the build alone is the check).
#   check.sh SOURCE_DIR WORK_DIR RESOURCE_SCRIPT
set -euo pipefail
source_dir="$1"
work="$2"
resource_script="$3"
cxx=x86_64-w64-mingw32-g++-posix
windres=x86_64-w64-mingw32-windres
mkdir -p "$work"

"$windres" -O coff -I "$source_dir/src/runner/resources" "$resource_script" "$work/resources.o"
"$cxx" -std=c++20 -Wall -Wextra -Wpedantic -Werror -O1 -DUNICODE -D_UNICODE -DWIN32_LEAN_AND_MEAN -DNOMINMAX \
  -I "$source_dir/src" -I "$source_dir/src/runner" \
  "$source_dir/tests/runner/windows/windows_pieces_test.cpp" \
  "$source_dir"/src/runner/windows/*_win.cpp \
  "$source_dir/src/core/start_at_login_registry_win.cpp" \
  "$work/resources.o" \
  -static -o "$work/windows_pieces_test.exe" -ldwmapi -lole32 -lversion -lshell32
echo "built windows_pieces_test.exe with $("$cxx" --version | head -1)"

wine=""
for candidate in wine64 /usr/lib/wine/wine64 wine; do
  if command -v "$candidate" >/dev/null 2>&1; then wine="$(command -v "$candidate")"; break; fi
done
if [ -z "$wine" ]; then
  echo "Wine is not installed: the Windows pieces were built, not run"
  exit 0
fi
export WINEPREFIX="$work/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
status=0
"$wine" "$work/windows_pieces_test.exe" || status=$?
wineserver="$(dirname "$wine")/wineserver"
[ -x "$wineserver" ] && "$wineserver" -k 2>/dev/null || true
exit $status
