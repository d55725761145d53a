#!/usr/bin/env bash
# SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
# The Debian packages, tested as installed:
#   package_test.sh SOURCE_DIR BUILD_DIR WORK_DIR VERSION
# scripts/package refuses what it must refuse; it packages the built program of BUILD_DIR (no
# second build); the package holds exactly the program's files, names its dependencies and no
# build path; installed with dpkg into a scratch root of its own it passes scoriva_dudu --self-test
# with nothing of the build tree on any path; and every shared object the installed programs link
# or load at run time (Qt plugins and QML modules included) belongs to a Debian package among its
# dependencies or theirs (or among its recommendations, where those are installed: the keychain
# library loads libsecret when it is there). The machine has every development package installed,
# so only this last check shows a missing runtime dependency.
# The bridge's package, from the same run: its program, unit, licence text and maintainer scripts,
# the program's version, a Depends that reaches nothing graphical or keychain (the check that
# scripts/package makes, which refuses the desktop package); installed with dpkg --root into a root
# of its own (its maintainer scripts run without a chroot, with DPKG_ROOT) it has made its system
# user and enabled its unit, the installed unit passes systemd-analyze verify and security
# (exposure 2.0 or lower), the installed scoriva_dudu_bridge --version runs and loads only
# libraries of its dependencies and none of Qt Gui/Quick/QML/Widgets, a keychain, X11, Wayland,
# EGL or GL; removing keeps its configuration and masks the unit, purging takes them.
# A cross build (arm64) is packaged for its architecture, and installed into an arm64 root that
# holds only its dependencies, from Debian's arm64 packages (scripts/arm64-sysroot): dpkg checks
# its Depends there, and its programs run under qemu-aarch64-static with that root as their
# library prefix.
set -euo pipefail
source_dir="$(realpath "$1")"
build_dir="$(realpath "$2")"
work="$3"
version="$4"

rm -rf "$work"
mkdir -p "$work"
work="$(realpath "$work")"
# The installed program runs outside the source and build trees.
scratch="$(mktemp -d "${TMPDIR:-/tmp}/scoriva-package-test.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
started=$(date +%s%N)

fail() { echo "FAIL: $*" >&2; exit 1; }
pass() { echo "PASS: $* [$(( ($(date +%s%N) - started) / 1000000 )) ms]"; }
# The build's architecture: a cross build's cache names its arm64 root.
sysroot="$(sed -n 's/^SCORIVA_ARM64_SYSROOT:[A-Z]*=//p' "$build_dir/CMakeCache.txt")"
if [ -n "$sysroot" ]; then
  arch=arm64 elf_machine=AArch64 multiarch=aarch64-linux-gnu
  command -v qemu-aarch64-static > /dev/null || fail "qemu-aarch64-static is not installed (scripts/bootstrap --arm64)"
else
  arch="$(dpkg --print-architecture)" multiarch="$(dpkg-architecture -qDEB_HOST_MULTIARCH)"
  elf_machine="$(readelf -h /bin/sh | sed -n 's/^ *Machine: *//p')"
fi
package=("$source_dir/scripts/package" --arch "$arch")

# --- scripts/package refuses the emulator defaults and unsafe settings --------------------------
expect_refusal() { # expect_refusal WHAT EXPECTED_TEXT ARGS...
  local what="$1" expected="$2" status=0
  shift 2
  "${package[@]}" "$@" > "$work/refusal.out" 2>&1 || status=$?
  [ $status -ne 0 ] || { cat "$work/refusal.out"; fail "scripts/package accepted $what"; }
  grep -qF -- "$expected" "$work/refusal.out" ||
    { cat "$work/refusal.out"; fail "scripts/package refused $what without saying \"$expected\""; }
  pass "refuses $what"
}
expect_refusal "the example config's placeholders" "replace the example's placeholders" \
  --config "$source_dir/packaging/release.conf.example" --dry-run

real_config() { # the fields of a plausible real project, then any extra lines
  cat <<'EOF'
# a real project
SCORIVA_FIREBASE_API_KEY=AIzaSyDa1_b2-C3d4E5f6G7h8I9j0KlMnOpQrSt
SCORIVA_FIREBASE_APP_ID=1:845912377301:web:4c1f0e9d2b7a8e6f
SCORIVA_FIREBASE_MESSAGING_SENDER_ID=845912377301
SCORIVA_FIREBASE_PROJECT_ID=greenfield-live
SCORIVA_FIREBASE_AUTH_DOMAIN=greenfield-live.firebaseapp.com
SCORIVA_FIREBASE_DATABASE_URL="https://greenfield-live-default-rtdb.europe-west1.firebasedatabase.app"
SCORIVA_FIREBASE_STORAGE_BUCKET = greenfield-live.appspot.com
EOF
  printf '%s\n' "$@"
}
sed -n 's/^set(\(SCORIVA_FIREBASE_[A-Z_]*\) "\([^"]*\)".*/\1=\2/p' \
  "$source_dir/cmake/ScorivaBuildSettings.cmake" > "$work/defaults.conf"
[ "$(wc -l < "$work/defaults.conf")" = 7 ] || fail "the seven Firebase defaults were not found"
expect_refusal "a config with the emulator defaults" "needs --demo" --config "$work/defaults.conf" --dry-run
real_config | sed 's/^SCORIVA_FIREBASE_PROJECT_ID=.*/SCORIVA_FIREBASE_PROJECT_ID=demo-greenfield/' > "$work/demo-project.conf"
expect_refusal "a config of a demo- project" "needs --demo" --config "$work/demo-project.conf" --dry-run
real_config "SCORIVA_DEFAULT_DATABASE_EMULATOR_HOST=127.0.0.1:9000" > "$work/emulator.conf"
expect_refusal "a config with an emulator host" "needs --demo" --config "$work/emulator.conf" --dry-run
real_config 'SCORIVA_UPDATE_HOST=updates.example.com";system("x' > "$work/quote.conf"
expect_refusal "a value that would end the compiled-in text" "letters, digits and . _ : / - only" \
  --config "$work/quote.conf" --dry-run
real_config | grep -v STORAGE_BUCKET > "$work/missing.conf"
expect_refusal "a config without the storage bucket" "SCORIVA_FIREBASE_STORAGE_BUCKET is missing" \
  --config "$work/missing.conf" --dry-run
real_config "SCORIVA_FIREBASE_PROJECTID=x" > "$work/unknown.conf"
expect_refusal "an unknown setting" "unknown setting SCORIVA_FIREBASE_PROJECTID" --config "$work/unknown.conf" --dry-run
real_config "SCORIVA_UPDATE_HOST=updates.example.com" "SCORIVA_UPDATE_PARENT_DOMAIN=example.org" > "$work/parent.conf"
expect_refusal "a parent domain that is not the update host's" "without its first label" \
  --config "$work/parent.conf" --dry-run

real_config "SCORIVA_UPDATE_HOST=updates.greenfield.example" > "$work/real.conf"

# Without --config, the build folder's settings decide.
fake_build() { # fake_build DIR CONFIG: a build folder whose cache holds CONFIG's settings
  mkdir -p "$1"
  sed -n 's/^ *\([A-Z_]*\) *= *"\{0,1\}\([^"]*\)"\{0,1\}$/\1:STRING=\2/p' "$2" > "$1/CMakeCache.txt"
}
fake_build "$work/demo-build" "$work/defaults.conf"
echo "SCORIVA_DEFAULT_DATABASE_EMULATOR_HOST:STRING=127.0.0.1:9000" >> "$work/demo-build/CMakeCache.txt"
expect_refusal "a build with the emulator defaults without --demo" "--demo" \
  --build-dir "$work/demo-build" --no-build --output "$work/refused"
[ ! -e "$work/refused" ] || fail "a refused run left $work/refused behind"
expect_refusal "a new build without --demo" "--demo" --build-dir "$work/no-build" --dry-run
[ ! -e "$work/no-build" ] || fail "a refused run made $work/no-build"
"${package[@]}" --build-dir "$work/demo-build" --demo --dry-run > /dev/null || fail "--demo did not allow the demo build"
fake_build "$work/real-build" "$work/real.conf"
"${package[@]}" --build-dir "$work/real-build" --dry-run > /dev/null || fail "a build with a real project's settings was refused"
pass "takes a build folder's own settings: the demo's only with --demo"

# A release carries no test machinery: a build folder with it is packaged only with --demo.
fake_build "$work/machinery-build" "$work/real.conf"
echo "SCORIVA_TEST_MACHINERY:BOOL=ON" >> "$work/machinery-build/CMakeCache.txt"
expect_refusal "a build with the test machinery without --demo" "built with the test machinery" \
  --build-dir "$work/machinery-build" --no-build --output "$work/refused"
[ ! -e "$work/refused" ] || fail "a refused run left $work/refused behind"
"${package[@]}" --build-dir "$work/machinery-build" --demo --dry-run > /dev/null ||
  fail "--demo did not allow a build with the test machinery"

# A build folder of the other architecture (a cross build's cache names its arm64 root).
mkdir -p "$work/other-arch-build"
echo "CMAKE_PROJECT_NAME:STATIC=ScorivaDudu" > "$work/other-arch-build/CMakeCache.txt"
if [ -z "$sysroot" ]; then
  echo "SCORIVA_ARM64_SYSROOT:PATH=/nowhere" >> "$work/other-arch-build/CMakeCache.txt"
  other_arch=arm64
else
  other_arch="$(dpkg --print-architecture)"
fi
expect_refusal "a build of another architecture" "is a build for $other_arch, not $arch" \
  --build-dir "$work/other-arch-build" --demo --no-build --output "$work/refused"
"${package[@]}" --config "$work/defaults.conf" --demo --dry-run > "$work/dry-run-demo.out" 2>&1 ||
  { cat "$work/dry-run-demo.out"; fail "--demo did not allow a config with the emulator defaults"; }
grep -qxF "  SCORIVA_TEST_MACHINERY=ON" "$work/dry-run-demo.out" ||
  { cat "$work/dry-run-demo.out"; fail "a demo's config does not build the test machinery"; }
"${package[@]}" --config "$work/real.conf" --dry-run > "$work/dry-run.out" 2>&1 ||
  { cat "$work/dry-run.out"; fail "a real project's config was refused"; }
for expected in "SCORIVA_FIREBASE_PROJECT_ID=greenfield-live" \
    "SCORIVA_FIREBASE_DATABASE_URL=https://greenfield-live-default-rtdb.europe-west1.firebasedatabase.app" \
    "SCORIVA_FIREBASE_STORAGE_BUCKET=greenfield-live.appspot.com" \
    "SCORIVA_DEFAULT_AUTH_EMULATOR_HOST=" "SCORIVA_DEFAULT_DATABASE_EMULATOR_HOST=" \
    "SCORIVA_UPDATE_HOST=updates.greenfield.example" "SCORIVA_UPDATE_PARENT_DOMAIN=greenfield.example" \
    "SCORIVA_TEST_MACHINERY=OFF"; do
  grep -qxF "  $expected" "$work/dry-run.out" || { cat "$work/dry-run.out"; fail "the real config does not give $expected"; }
done
! grep -q "AIzaSy" "$work/dry-run.out" || fail "scripts/package printed the API key"
pass "takes a real project's config (emulator hosts emptied, parent domain derived, key not shown, no test machinery)"

# --- the package of the built program -----------------------------------------------------------
"${package[@]}" --demo --no-build --build-dir "$build_dir" --output "$work/out" > "$work/package.out" 2>&1 ||
  { cat "$work/package.out"; fail "scripts/package --demo failed"; }
deb="$work/out/scoriva-dudu_${version}_${arch}.deb"
bridge_deb="$work/out/scoriva-dudu-bridge_${version}_${arch}.deb"
for made in "$deb" "$bridge_deb"; do
  [ -f "$made" ] || { ls -l "$work/out"; fail "no $(basename "$made")"; }
  (cd "$work/out" && sha256sum --quiet -c "$(basename "$made").sha256") || fail "the .sha256 of $(basename "$made") does not match"
done
[ "$(find "$work/out" -type f | wc -l)" = 4 ] || { ls -l "$work/out"; fail "scripts/package wrote more than the two packages and their .sha256"; }
pass "built $(basename "$deb") ($(du -k "$deb" | cut -f1) KiB) and $(basename "$bridge_deb") ($(du -k "$bridge_deb" | cut -f1) KiB)"

dpkg-deb --info "$deb" > "$work/info.txt"
field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = scoriva-dudu ] || fail "Package is $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version is $(field Version), the program's is $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is $(field Architecture)"
depends="$(field Depends)"
recommends="$(field Recommends)"
# One dependency a line, without versions or alternatives' bars.
names_of() { tr ',' '\n' <<< "$1" | sed 's/(.*)//; s/^ *//; s/ *$//' | tr '|' '\n' | sed 's/^ *//; s/ *$//; s/:any$//' | grep -v '^$' | sort -u; }
names_of "$depends" > "$work/depends.txt"
for needed in libqt6core6 libqt6gui6 libqt6quick6 libqt6qml6 libqt6widgets6 libqt6network6 libqt6dbus6 \
    libqt6keychain1 libpng16-16 libc6 qt6-image-formats-plugins; do
  grep -qxF "$needed" "$work/depends.txt" || fail "Depends lacks $needed: $depends"
done
grep -qxF bluez <(names_of "$recommends") || fail "Recommends lacks bluez: $recommends"
! names_of "$depends, $recommends" | grep -E '^(wine|nodejs|npm|node-|xvfb|dbus-x11)' ||
  fail "the package asks for the tests' or the demo's tools (above)"
# Every QML module the screens import directly is a dependency of its own (the modules those
# import in turn are checked below, by what the installed program loads).
# (A cross build's modules are those of its root, whose own dpkg database says whose they are.)
if [ -n "$sysroot" ]; then
  qml_dir="/usr/lib/$multiarch/qt6/qml" build_dpkg=(dpkg-query --admindir="$sysroot/var/lib/dpkg")
else
  qml_dir="$(qtpaths6 --query QT_INSTALL_QML 2>/dev/null || echo /usr/lib/"$multiarch"/qt6/qml)" build_dpkg=(dpkg-query)
fi
sed -n 's/^import \([A-Za-z][A-Za-z0-9.]*\)\( .*\)\{0,1\}$/\1/p' "$source_dir"/src/app/qml/*.qml | sort -u |
  grep -vx 'Scoriva.App' | while IFS= read -r module; do echo "$module"$'\t'"$qml_dir/${module//.//}/qmldir"; done > "$work/qml-imports.txt"
[ -s "$work/qml-imports.txt" ] || fail "no QML import found in src/app/qml"
cut -f2 "$work/qml-imports.txt" | xargs "${build_dpkg[@]}" -S > "$work/qml-owners.txt" 2>&1 ||
  { cat "$work/qml-owners.txt"; fail "QML modules the screens import that belong to no Debian package (above)"; }
while IFS=$'\t' read -r module qmldir; do
  owner="$(grep -F ": $qmldir" "$work/qml-owners.txt" | sed 's/[:,].*//' | head -1)"
  grep -qxF "$owner" "$work/depends.txt" || fail "the screens import $module, but Depends lacks its package $owner: $depends"
done < "$work/qml-imports.txt"
pass "control fields: version $version, Depends names the libraries and the QML modules, Recommends bluez"

# Exactly these files, owned by root, nothing of the tests, the demo or the build.
dpkg-deb --contents "$deb" > "$work/contents.txt"
awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }' "$work/contents.txt" | sort > "$work/files.txt"
{
  printf '%s\n' /usr/bin/scoriva_dudu /usr/bin/scoriva_dudu_tool \
    /usr/share/applications/scoriva-dudu.desktop \
    /usr/share/doc/scoriva-dudu/OFL.txt /usr/share/doc/scoriva-dudu/copyright
  for size in 16 24 32 48 64 128 256 512; do
    echo "/usr/share/icons/hicolor/${size}x${size}/apps/scoriva-dudu.png"
  done
} | sort > "$work/expected-files.txt"
diff -u "$work/expected-files.txt" "$work/files.txt" || fail "the package's files differ from the program's (above)"
awk '$2 != "root/root" { bad = 1; print } END { exit bad }' "$work/contents.txt" || fail "files not owned by root"
awk '$1 ~ /^-/ && $6 ~ /^\.\/usr\/bin\// && $1 != "-rwxr-xr-x" { bad = 1; print }
     $6 !~ /^\.\/usr\/bin\// && $1 ~ /^-/ && $1 != "-rw-r--r--" { bad = 1; print } END { exit bad }' \
  "$work/contents.txt" || fail "file modes (above)"
pass "contents: the two programs, the menu entry, 8 icons, the licence texts; nothing else"

# --- installed into a scratch root ---------------------------------------------------------------
# dpkg --root with a dpkg database of its own: the package's files land as they would on a
# machine, and dpkg records them. On this machine's architecture the dependencies are those of this
# machine, not the scratch root's, so they are checked below rather than by dpkg (--force-depends).
# For arm64 the scratch root holds the package's dependencies (the first of each alternative), its
# recommended libraries and what they depend on, unpacked from Debian's arm64 packages with their dpkg database: dpkg checks
# the Depends there, and the root holds nothing else the program could lean on.
root="$scratch/root"
if [ -n "$sysroot" ]; then
  tr ',' '\n' <<< "$depends" | sed 's/|.*//; s/(.*//; s/:any//; s/^ *//; s/ *$//' | grep -v '^$' > "$work/first-depends.txt"
  # With the recommended libraries (libsecret), as on a desktop: the program loads them when
  # they are there, and they are not among its Depends (a machine without them is the amd64 case).
  names_of "$recommends" | grep '^lib' >> "$work/first-depends.txt" || true
  xargs "$source_dir/scripts/arm64-sysroot" --quiet < "$work/first-depends.txt" > "$work/depends-root.txt" ||
    fail "no arm64 root of the package's dependencies could be made"
  depends_root="$(cat "$work/depends-root.txt")"
  # Linked, not copied, but for the dpkg database, which dpkg changes in place.
  cp -al "$depends_root" "$root" 2>/dev/null || { rm -rf "$root"; cp -a "$depends_root" "$root"; }
  rm -rf "$root/var/lib/dpkg"
  cp -a "$depends_root/var/lib/dpkg" "$root/var/lib/dpkg"
  mkdir -p "$root/var/lib/dpkg/triggers"
  install_cmd=(dpkg --root="$root" --log=/dev/null --force-not-root -i "$deb")
  pass "an arm64 root of the $(wc -l < "$depends_root/.packages") Debian packages that the Depends and the recommended libraries reach"
else
  mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
  : > "$root/var/lib/dpkg/status"
  install_cmd=(dpkg --root="$root" --log=/dev/null --force-depends --force-not-root -i "$deb")
fi
if [ "$(id -u)" -ne 0 ]; then install_cmd=(fakeroot "${install_cmd[@]}"); fi
PATH="$PATH:/usr/sbin:/sbin" "${install_cmd[@]}" > "$work/dpkg-install.out" 2>&1 ||
  { cat "$work/dpkg-install.out"; fail "dpkg --root could not install the package"; }
dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Status} ${Version}\n' scoriva-dudu > "$work/status.txt"
[ "$(cat "$work/status.txt")" = "install ok installed $version" ] ||
  fail "dpkg --root left the package as: $(cat "$work/status.txt")"
for program in scoriva_dudu scoriva_dudu_tool; do
  [ -x "$root/usr/bin/$program" ] || fail "$program was not installed"
done
grep -qx 'Exec=scoriva_dudu' "$root/usr/share/applications/scoriva-dudu.desktop" || fail "the menu entry does not start scoriva_dudu"
grep -qx 'Icon=scoriva-dudu' "$root/usr/share/applications/scoriva-dudu.desktop" || fail "the menu entry's icon is not scoriva-dudu"
# Errors, warnings and hints alike (two main categories, for one, list the program twice in menus).
desktop-file-validate "$root/usr/share/applications/scoriva-dudu.desktop" > "$work/desktop-file-validate.out" 2>&1 || true
[ ! -s "$work/desktop-file-validate.out" ] || { cat "$work/desktop-file-validate.out"; fail "desktop-file-validate finds fault with the menu entry"; }
cmp -s "$root/usr/share/doc/scoriva-dudu/OFL.txt" "$source_dir/assets/fonts/OFL.txt" || fail "the installed OFL.txt is not the font's"
pass "installed with dpkg --root into $root"

# No build path: no run path in the programs, and neither tree's path in any installed file.
for program in scoriva_dudu scoriva_dudu_tool; do
  machine="$(readelf -h "$root/usr/bin/$program" | sed -n 's/^ *Machine: *//p')"
  [ "$machine" = "$elf_machine" ] || fail "$program is built for $machine, not $elf_machine"
  ! readelf -d "$root/usr/bin/$program" | grep -E 'RPATH|RUNPATH' || fail "$program has a run path"
  ! readelf -S "$root/usr/bin/$program" | grep -q '\.debug_' || fail "$program is not stripped"
done
for tree in "$source_dir" "$build_dir"; do
  if grep -rlaF "$tree" "$root/usr" > "$work/build-paths.txt"; then
    cat "$work/build-paths.txt"; fail "installed files hold the path $tree"
  fi
done
pass "$elf_machine programs: no run path, no debug sections, no source or build path in the installed files"

# --- the installed program, with nothing of the build tree on any path ----------------------------
home="$scratch/home"
mkdir -p "$home" "$scratch/runtime"
chmod 700 "$scratch/runtime"
clean_env=(env -i HOME="$home" PATH=/usr/bin:/bin LANG=C.UTF-8 XDG_RUNTIME_DIR="$scratch/runtime"
           XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache"
           TMPDIR="$scratch" QT_QPA_PLATFORM=offscreen)
# (scripts/qemu-arm64 keeps its helper in this user's cache, made against the build's root)
if [ -n "$sysroot" ]; then
  clean_env+=(SCORIVA_CACHE_DIR="${SCORIVA_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/scoriva-dudu}"
              SCORIVA_ARM64_SYSROOT="$sysroot")
fi
# recorded ROOT RECORD: makes "run" the command that runs a program installed in ROOT with nothing
# of the build tree on any path, the loader recording what it loads in RECORD.{pid}. An arm64
# program runs under qemu with the root as its prefix: the files it opens are the root's where the
# root has them (the libraries' paths are then the root's), else this machine's.
recorded() {
  if [ -n "$sysroot" ]; then
    run=("${clean_env[@]}" "$source_dir/scripts/qemu-arm64" -E LD_DEBUG=libs -E LD_DEBUG_OUTPUT="$2" "$1")
  else
    run=("${clean_env[@]}" LD_DEBUG=libs LD_DEBUG_OUTPUT="$2")
  fi
}
# The peak memory is a figure for the record (GNU time, where installed), not a check.
measure=()
if [ -x /usr/bin/time ]; then measure=(/usr/bin/time -f '%M' -o "$work/self-test.peak-kib"); fi
cd "$root"
recorded "$root" "$work/ld-debug"
"${measure[@]}" "${run[@]}" "$root/usr/bin/scoriva_dudu" --self-test > "$work/self-test.out" 2>&1 ||
  { cat "$work/self-test.out"; fail "the installed scoriva_dudu --self-test failed"; }
cd "$work"
grep -q "0 QML warnings or errors" "$work/self-test.out" || { cat "$work/self-test.out"; fail "the self-test did not report its result"; }
peak=""
if [ -s "$work/self-test.peak-kib" ]; then peak=", peak memory $(( $(tail -1 "$work/self-test.peak-kib") / 1024 )) MiB"; fi
pass "the installed $arch scoriva_dudu --self-test passes: $(grep -o 'compiled [0-9]* QML files' "$work/self-test.out")$peak"

# check_objects LABEL ROOT LD_LOG MINIMUM DEPENDS RECOMMENDS PROGRAM...: every shared object the
# installed PROGRAMs (in ROOT/usr/bin) link (ldd, or the arm64 loader's --list) and the record
# LD_LOG of a run shows loaded (Qt's plugins, the QML modules' plugins and their libraries) comes
# from outside the source and build trees, belongs to a Debian package, and that package is
# reached by DEPENDS (the package's Depends) through the installed packages' Depends, Pre-Depends
# and Provides; each of DEPENDS must be installed here in a version that satisfies it. The
# recommended packages (RECOMMENDS) that are installed here, and what they reach, count too: a
# program may load some of them when they are there (libsecret, through the keychain library).
# More than MINIMUM objects must be found. The lists go to $work/LABEL/ (objects.txt: every
# object's path). On amd64 the objects and packages are this machine's; on arm64, ROOT's.
check_objects() {
  local label="$1" root="$2" ld_log="$3" minimum="$4" depends="$5" recommends="$6"
  shift 6
  local w="$work/$label" object_prefix="" loader=(ldd) installed_dpkg=(dpkg-query) program
  if [ -n "$sysroot" ]; then
    object_prefix="$root"
    loader=("$source_dir/scripts/qemu-arm64" "$root" "$root/lib/ld-linux-aarch64.so.1" --list)
    installed_dpkg=(dpkg-query --admindir="$root/var/lib/dpkg")
  fi
  mkdir -p "$w"
  sed -n 's/^ *[0-9]*:[[:space:]]*calling init: //p' "$ld_log" > "$w/loaded.txt"
  for program in "$@"; do
    "${clean_env[@]}" "${loader[@]}" "$root/usr/bin/$program" > "$w/ldd-$program.txt" || fail "ldd $program failed"
    ! grep 'not found' "$w/ldd-$program.txt" || fail "$program links a library that is not found"
    awk '$2 == "=>" && $3 ~ /^\// { print $3 } $1 ~ /^\// { print $1 }' "$w/ldd-$program.txt" >> "$w/loaded.txt"
  done
  sort -u "$w/loaded.txt" | grep -v '^$' > "$w/objects.txt"
  ! grep -E "^($source_dir|$build_dir)/" "$w/objects.txt" || fail "objects loaded from the source or build tree (above)"
  grep -v "^$root/" "$w/objects.txt" > "$w/system-objects.txt" || true
  if [ -n "$sysroot" ]; then
    # (but for the helper that scripts/qemu-arm64 preloads for the emulation's sake)
    grep -v '/qemu-preload-[0-9a-f]*\.so$' "$w/system-objects.txt" > "$w/system-objects.root" || true
    mv "$w/system-objects.root" "$w/system-objects.txt"
    local object
    while IFS= read -r object; do
      [ -e "$root$object" ] || fail "$object was loaded from outside the arm64 root"
    done < "$w/system-objects.txt"
  fi
  [ "$(wc -l < "$w/system-objects.txt")" -gt "$minimum" ] || fail "too few shared objects recorded: $w/system-objects.txt"

  # The Debian package of each object. dpkg records /lib and /usr/lib paths as each package ships
  # them, so every object is looked up under its own path, its real path and both with and without
  # /usr, all in one query.
  sed "s|^|$object_prefix|" "$w/system-objects.txt" | xargs -d '\n' realpath | sed "s|^$object_prefix||" |
    paste "$w/system-objects.txt" - |
    while IFS=$'\t' read -r object real; do
      for path in "$object" "$real"; do
        printf '%s\t%s\n' "$object" "$path"
        case "$path" in /usr/*) printf '%s\t%s\n' "$object" "${path#/usr}" ;; *) printf '%s\t%s\n' "$object" "/usr$path" ;; esac
      done
    done > "$w/candidates.txt"
  cut -f2 "$w/candidates.txt" | sort -u | xargs "${installed_dpkg[@]}" -S 2>/dev/null | grep -v '^diversion' > "$w/dpkg-search.txt" || true
  [ -s "$w/dpkg-search.txt" ] || fail "dpkg-query -S found none of the shared objects"
  awk -F'\t' 'NR == FNR { i = index($0, ": "); found[substr($0, i + 2)] = substr($0, 1, i - 1); next }
    !($1 in owner) && ($2 in found) { owner[$1] = found[$2] }
    { objects[$1] = 1 }
    END {
      for (object in objects) {
        if (!(object in owner)) { print object > "/dev/stderr"; continue }
        n = split(owner[object], packages, ", ")
        for (i = 1; i <= n; i++) { sub(/:.*/, "", packages[i]); print packages[i] "\t" object }
      }
    }' "$w/dpkg-search.txt" "$w/candidates.txt" > "$w/owners.txt" 2> "$w/unowned.txt"
  [ ! -s "$w/unowned.txt" ] || { cat "$w/unowned.txt"; fail "shared objects that belong to no Debian package (above)"; }

  "${installed_dpkg[@]}" -W -f='${db:Status-Abbrev}\t${Package}\t${Version}\t${Provides}\t${Depends}, ${Pre-Depends}\n' > "$w/installed.txt"
  local -A installed_version=()
  local status name installed_at entry satisfied alternative
  while IFS=$'\t' read -r status name installed_at _; do
    [[ "$status" == ii* ]] && installed_version[$name]="$installed_at"
  done < "$w/installed.txt"
  while IFS= read -r entry; do
    satisfied=0
    while IFS= read -r alternative; do
      name="$(sed 's/ *(.*//; s/:any$//; s/^ *//' <<< "$alternative")"
      [ -n "${installed_version[$name]:-}" ] || continue
      if [[ "$alternative" =~ \((<<|<=|=|>=|>>)\ *([^\)]+)\) ]]; then
        dpkg --compare-versions "${installed_version[$name]}" "${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}" || continue
      fi
      satisfied=1
    done < <(tr '|' '\n' <<< "$entry")
    [ $satisfied = 1 ] || fail "the dependency \"$entry\" is not satisfied by this machine's packages"
  done < <(tr ',' '\n' <<< "$depends" | sed 's/^ *//; s/ *$//' | grep -v '^$')
  awk -F'\t' -v depends="$depends, $recommends" '
    function add(list,   n, parts, i, alternatives, j, name) {
      n = split(list, parts, ",")
      for (i = 1; i <= n; i++) {
        split(parts[i], alternatives, "|")
        for (j in alternatives) {
          name = alternatives[j]
          sub(/\(.*/, "", name); gsub(/[ \t]/, "", name); sub(/:.*/, "", name)
          if (name != "" && !(name in seen)) { seen[name] = 1; queue[++tail] = name }
        }
      }
    }
    $1 ~ /^ii/ {
      depends_of[$2] = $5
      n = split($4, provided, ",")
      for (i = 1; i <= n; i++) {
        name = provided[i]; sub(/\(.*/, "", name); gsub(/[ \t]/, "", name)
        if (name != "") providers[name] = providers[name] " " $2
      }
    }
    END {
      add(depends)
      for (head = 1; head <= tail; head++) {
        name = queue[head]
        if (name in depends_of) { print name; add(depends_of[name]) }
        if (name in providers) { n = split(providers[name], p, " "); for (i = 1; i <= n; i++) add(p[i]) }
      }
    }' "$w/installed.txt" | sort -u > "$w/closure.txt"
  local missing recommended_here
  missing="$(awk -F'\t' 'NR == FNR { ok[$1] = 1; next } !($1 in ok) { print $1 " (" $2 ")" }' \
    "$w/closure.txt" "$w/owners.txt" | sort -u)"
  [ -z "$missing" ] || { echo "$missing"; fail "loaded or linked objects whose packages the package's dependencies do not reach (above)"; }
  recommended_here="$(names_of "$recommends" | while IFS= read -r name; do
    if [ -n "${installed_version[$name]:-}" ]; then echo "$name"; fi; done | paste -sd ' ')"
  pass "$label: all $(wc -l < "$w/system-objects.txt") shared objects belong to $(cut -f1 "$w/owners.txt" | sort -u | wc -l) packages within the $(wc -l < "$w/closure.txt") its dependencies reach (installed recommendations: ${recommended_here:-none})"
}

# Every shared object the programs link and the program loaded while it ran its self-test (the
# loader's own record: Qt's platform, TLS and image plugins, the QML modules' plugins and their
# libraries).
ld_logs=("$work"/ld-debug.*)
[ ${#ld_logs[@]} = 1 ] && [ -s "${ld_logs[0]}" ] || fail "the loader wrote no record (or more than one) to $work/ld-debug.*"
ld_log="${ld_logs[0]}"
grep -q 'calling init: .*/qt6/plugins/platforms/libqoffscreen\.so$' "$ld_log" || fail "the record shows no platform plugin: $ld_log"
grep -q 'calling init: .*/qt6/qml/QtQuick/Controls/Material/' "$ld_log" || fail "the record shows no Material style plugin: $ld_log"
check_objects scoriva-dudu "$root" "$ld_log" 20 "$depends" "$recommends" scoriva_dudu scoriva_dudu_tool

# --- the bridge's package -----------------------------------------------------------------------
# The headless service: its program, unit, licence text and maintainer scripts; a Depends that
# reaches nothing graphical; installed with dpkg --root (the scripts take their DPKG_ROOT path, run
# from this machine without a chroot) into a root of its own, where the scripts make its user and
# enable its unit; the installed unit checked by systemd-analyze; the installed program's --version
# run and what it loads checked as the desktop program's; then removed and purged.
bridge_field() { dpkg-deb --field "$bridge_deb" "$1"; }
[ "$(bridge_field Package)" = scoriva-dudu-bridge ] || fail "the bridge's Package is $(bridge_field Package)"
[ "$(bridge_field Version)" = "$version" ] || fail "the bridge's Version is $(bridge_field Version), the program's is $version"
[ "$(bridge_field Architecture)" = "$arch" ] || fail "the bridge's Architecture is $(bridge_field Architecture)"
bridge_depends="$(bridge_field Depends)"
bridge_recommends="$(bridge_field Recommends)"
names_of "$bridge_depends" > "$work/bridge-depends.txt"
# What the maintainer scripts run, and (from dpkg-shlibdeps) the libraries every build links.
for needed in adduser init-system-helpers passwd libc6 libstdc++6 libqt6core6 libqt6network6; do
  grep -qxF "$needed" "$work/bridge-depends.txt" || fail "the bridge's Depends lacks $needed: $bridge_depends"
done
[ "$(names_of "$bridge_recommends" | paste -sd ' ')" = bluez ] || fail "the bridge's Recommends is not bluez alone: $bridge_recommends"
# The check scripts/package makes: the desktop package, with Qt Gui, Quick and QtKeychain, is
# refused (naming what pulls them in); the bridge's passes.
if [ -n "$sysroot" ]; then admindir="$sysroot/var/lib/dpkg"; else admindir=/var/lib/dpkg; fi
status=0
"$source_dir/packaging/check-headless-depends" "$deb" "$admindir" > "$work/headless-desktop.out" 2>&1 || status=$?
[ $status = 1 ] || { cat "$work/headless-desktop.out"; fail "check-headless-depends did not refuse the desktop package (status $status)"; }
for expected in "libqt6gui6 (scoriva-dudu -> " "libqt6quick6 (scoriva-dudu -> " "libqt6keychain1 (scoriva-dudu -> "; do
  grep -qF "  $expected" "$work/headless-desktop.out" || { cat "$work/headless-desktop.out"; fail "check-headless-depends did not name $expected"; }
done
"$source_dir/packaging/check-headless-depends" "$bridge_deb" "$admindir" > "$work/headless-bridge.out" 2>&1 ||
  { cat "$work/headless-bridge.out"; fail "the bridge's Depends pull in a graphical stack or a keychain"; }
pass "bridge control fields: version $version, Depends $(wc -l < "$work/bridge-depends.txt") packages and nothing graphical ($(sed 's/^[^:]*: //; s/ (.*//' "$work/headless-bridge.out")), Recommends bluez"

dpkg-deb --contents "$bridge_deb" > "$work/bridge-contents.txt"
awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }' "$work/bridge-contents.txt" | sort > "$work/bridge-files.txt"
printf '%s\n' /lib/systemd/system/scoriva-dudu-bridge.service /usr/bin/scoriva_dudu_bridge \
  /usr/share/doc/scoriva-dudu-bridge/copyright | sort > "$work/bridge-expected-files.txt"
diff -u "$work/bridge-expected-files.txt" "$work/bridge-files.txt" || fail "the bridge package's files differ from the expected ones (above)"
awk '$2 != "root/root" { bad = 1; print }
     $1 ~ /^-/ && $6 ~ /^\.\/usr\/bin\// && $1 != "-rwxr-xr-x" { bad = 1; print }
     $1 ~ /^-/ && $6 !~ /^\.\/usr\/bin\// && $1 != "-rw-r--r--" { bad = 1; print } END { exit bad }' \
  "$work/bridge-contents.txt" || fail "the bridge package's owners or file modes (above)"
dpkg-deb --control "$bridge_deb" "$work/bridge-control"
[ "$(ls "$work/bridge-control" | paste -sd ' ')" = "control md5sums postinst postrm prerm" ] ||
  fail "the bridge's control members: $(ls "$work/bridge-control" | paste -sd ' ')"
for script in postinst prerm postrm; do
  cmp -s "$work/bridge-control/$script" "$source_dir/packaging/bridge/$script" || fail "the bridge's $script is not packaging/bridge/$script"
  [ "$(stat -c %a "$work/bridge-control/$script")" = 755 ] || fail "the bridge's $script is not 0755"
done
pass "bridge contents: the program, the unit, the licence text; postinst, prerm and postrm"

bridge_root="$scratch/bridge-root"
if [ -n "$sysroot" ]; then
  tr ',' '\n' <<< "$bridge_depends" | sed 's/|.*//; s/(.*//; s/:any//; s/^ *//; s/ *$//' | grep -v '^$' |
    xargs "$source_dir/scripts/arm64-sysroot" --quiet > "$work/bridge-depends-root.txt" ||
    fail "no arm64 root of the bridge's dependencies could be made"
  depends_root="$(cat "$work/bridge-depends-root.txt")"
  # Linked, not copied, but for what dpkg and the maintainer scripts change in place.
  cp -al "$depends_root" "$bridge_root" 2>/dev/null || { rm -rf "$bridge_root"; cp -a "$depends_root" "$bridge_root"; }
  for changed in var/lib/dpkg etc; do
    rm -rf "${bridge_root:?}/$changed"
    cp -a "$depends_root/$changed" "$bridge_root/$changed" 2>/dev/null || mkdir -p "$bridge_root/$changed"
  done
  mkdir -p "$bridge_root/var/lib/dpkg/triggers"
  bridge_install=(dpkg --root="$bridge_root" --log=/dev/null --force-not-root --force-script-chrootless)
else
  mkdir -p "$bridge_root/var/lib/dpkg/info" "$bridge_root/var/lib/dpkg/updates" "$bridge_root/var/lib/dpkg/triggers" "$bridge_root/etc"
  : > "$bridge_root/var/lib/dpkg/status"
  bridge_install=(dpkg --root="$bridge_root" --log=/dev/null --force-not-root --force-script-chrootless --force-depends)
fi
# A system with root alone, without the "bluetooth" group (bluez not installed).
[ -s "$bridge_root/etc/passwd" ] || printf 'root:x:0:0:root:/root:/bin/sh\n' > "$bridge_root/etc/passwd"
[ -s "$bridge_root/etc/group" ] || printf 'root:x:0:\n' > "$bridge_root/etc/group"
[ -s "$bridge_root/etc/shadow" ] || printf 'root:*:19000:0:99999:7:::\n' > "$bridge_root/etc/shadow"
[ -s "$bridge_root/etc/gshadow" ] || printf 'root:*::\n' > "$bridge_root/etc/gshadow"
if [ "$(id -u)" -ne 0 ]; then bridge_install=(fakeroot "${bridge_install[@]}"); fi
bridge_dpkg() { PATH="$PATH:/usr/sbin:/sbin" "${bridge_install[@]}" "$@" > "$work/bridge-dpkg.out" 2>&1 ||
  { cat "$work/bridge-dpkg.out"; fail "dpkg --root $* failed"; }; }
bridge_dpkg -i "$bridge_deb"
[ "$(dpkg-query --admindir="$bridge_root/var/lib/dpkg" -W -f='${Status} ${Version}' scoriva-dudu-bridge)" = "install ok installed $version" ] ||
  fail "dpkg --root left the bridge as: $(dpkg-query --admindir="$bridge_root/var/lib/dpkg" -W -f='${Status} ${Version}' scoriva-dudu-bridge)"
unit="$bridge_root/lib/systemd/system/scoriva-dudu-bridge.service"
cmp -s "$unit" "$source_dir/packaging/bridge/scoriva-dudu-bridge.service" || fail "the installed unit is not packaging/bridge's"
user="$(grep '^scoriva-dudu-bridge:' "$bridge_root/etc/passwd")" || fail "installing made no user scoriva-dudu-bridge"
uid="$(cut -d: -f3 <<< "$user")" gid="$(cut -d: -f4 <<< "$user")"
[ "$uid" -lt 1000 ] && [ "$(cut -d: -f7 <<< "$user")" = /usr/sbin/nologin ] || fail "not a system user without a shell: $user"
grep -q '^bluetooth:x:[0-9]*:scoriva-dudu-bridge$' "$bridge_root/etc/group" || fail "the user is not in the group bluetooth"
[ "$(stat -c '%a %u %g' "$bridge_root/var/lib/scoriva-dudu-bridge")" = "700 $uid $gid" ] ||
  fail "the state folder is $(stat -c '%a %u %g' "$bridge_root/var/lib/scoriva-dudu-bridge"), not 700 $uid $gid"
wants="$bridge_root/etc/systemd/system/multi-user.target.wants/scoriva-dudu-bridge.service"
[ "$(readlink "$wants")" = /lib/systemd/system/scoriva-dudu-bridge.service ] || fail "installing did not enable the unit"
pass "bridge installed with dpkg --root: user $uid:$gid in bluetooth, /var/lib/scoriva-dudu-bridge 0700, the unit enabled"

# systemd-analyze on the installed unit: the system's own units beside it (verify follows the
# unit's dependencies into them), as in tests/bridge/check_unit_file.sh.
mkdir -p "$bridge_root/usr/lib/systemd/system"
cp -an /usr/lib/systemd/system/. "$bridge_root/usr/lib/systemd/system/"
rm -f "$bridge_root/usr/lib/systemd/system/scoriva-dudu-bridge.service"
said="$(systemd-analyze verify --root="$bridge_root" scoriva-dudu-bridge.service 2>&1)" ||
  { echo "$said"; fail "systemd-analyze verify failed on the installed unit"; }
[ -z "$said" ] || { echo "$said"; fail "systemd-analyze verify finds fault with the installed unit"; }
report="$(systemd-analyze security --offline=yes --root="$bridge_root" scoriva-dudu-bridge.service 2>&1)" || true
exposure="$(sed -n 's/^.*Overall exposure level for scoriva-dudu-bridge\.service: \([0-9][0-9]*\.[0-9]\) .*$/\1/p' <<< "$report")"
[ -n "$exposure" ] || { echo "$report"; fail "systemd-analyze security gave no overall exposure"; }
awk -v e="$exposure" 'BEGIN { exit !(e <= 2.0) }' || { grep '✗' <<< "$report" || true; fail "the installed unit's exposure is $exposure, above 2.0"; }
pass "the installed unit: systemd-analyze verify says nothing, security rates its exposure $exposure"

# The installed program, as the desktop's self-test: what it loads belongs to its dependencies,
# and none of it is graphical or a keychain.
recorded "$bridge_root" "$work/bridge-ld-debug"
cd "$bridge_root"
"${run[@]}" "$bridge_root/usr/bin/scoriva_dudu_bridge" --version > "$work/bridge-version.out" 2>&1 ||
  { cat "$work/bridge-version.out"; fail "the installed scoriva_dudu_bridge --version failed"; }
cd "$work"
[ "$(cat "$work/bridge-version.out")" = "scoriva_dudu_bridge $version" ] ||
  { cat "$work/bridge-version.out"; fail "the installed scoriva_dudu_bridge --version does not say scoriva_dudu_bridge $version"; }
machine="$(readelf -h "$bridge_root/usr/bin/scoriva_dudu_bridge" | sed -n 's/^ *Machine: *//p')"
[ "$machine" = "$elf_machine" ] || fail "scoriva_dudu_bridge is built for $machine, not $elf_machine"
! readelf -d "$bridge_root/usr/bin/scoriva_dudu_bridge" | grep -E 'RPATH|RUNPATH' || fail "scoriva_dudu_bridge has a run path"
! readelf -S "$bridge_root/usr/bin/scoriva_dudu_bridge" | grep -q '\.debug_' || fail "scoriva_dudu_bridge is not stripped"
for tree in "$source_dir" "$build_dir"; do
  ! grep -rlaF "$tree" "$bridge_root/usr/bin/scoriva_dudu_bridge" "$unit" || fail "installed bridge files hold the path $tree"
done
pass "the installed $arch scoriva_dudu_bridge --version says $version; no run path, no debug sections, no build path"
ld_logs=("$work"/bridge-ld-debug.*)
[ ${#ld_logs[@]} = 1 ] && [ -s "${ld_logs[0]}" ] || fail "the loader wrote no record (or more than one) to $work/bridge-ld-debug.*"
check_objects scoriva-dudu-bridge "$bridge_root" "${ld_logs[0]}" 8 "$bridge_depends" "$bridge_recommends" scoriva_dudu_bridge
graphical='/lib(Qt6(Gui|Quick|Qml|Widgets|OpenGL|XcbQpa|WaylandClient)|qt6keychain|secret-1|X11|xcb|wayland-|EGL|GL|GLX|GLdispatch|OpenGL|gbm|drm|xkbcommon)[^/]*$'
grep -qE "$graphical" "$work/scoriva-dudu/objects.txt" || fail "the desktop program loads none of the graphical libraries: the pattern finds nothing"
! grep -E "$graphical" "$work/scoriva-dudu-bridge/objects.txt" || fail "scoriva_dudu_bridge loads graphical or keychain libraries (above)"
pass "scoriva_dudu_bridge loads no Qt Gui, Quick, QML, Widgets, keychain, X11, Wayland, EGL or GL library"

# Removing keeps the configuration and the session and masks the unit; purging takes them, the
# unit's links and its mask, and leaves the user.
echo 'club = c1' > "$bridge_root/etc/scoriva-dudu-bridge/bridge.conf"
echo 'token' > "$bridge_root/var/lib/scoriva-dudu-bridge/session"
bridge_dpkg -r scoriva-dudu-bridge
[ ! -e "$bridge_root/usr/bin/scoriva_dudu_bridge" ] && [ ! -e "$unit" ] || fail "remove left the program or the unit"
[ -f "$bridge_root/etc/scoriva-dudu-bridge/bridge.conf" ] && [ -f "$bridge_root/var/lib/scoriva-dudu-bridge/session" ] ||
  fail "remove took the configuration or the session"
[ "$(readlink "$bridge_root/etc/systemd/system/scoriva-dudu-bridge.service")" = /dev/null ] || fail "remove did not mask the unit"
bridge_dpkg -P scoriva-dudu-bridge
for left in etc/scoriva-dudu-bridge var/lib/scoriva-dudu-bridge etc/systemd/system/scoriva-dudu-bridge.service \
    etc/systemd/system/multi-user.target.wants/scoriva-dudu-bridge.service; do
  [ ! -e "$bridge_root/$left" ] && [ ! -L "$bridge_root/$left" ] || fail "purge left /$left"
done
left="$(dpkg-query --admindir="$bridge_root/var/lib/dpkg" -W -f='${db:Status-Abbrev}' scoriva-dudu-bridge 2>/dev/null)" || true
[ -z "$left" ] || [ "$(tr -d ' ' <<< "$left")" = pn ] || fail "dpkg keeps the purged bridge as \"$left\""
grep -q '^scoriva-dudu-bridge:' "$bridge_root/etc/passwd" || fail "purge removed the user"
pass "bridge removed (configuration and session kept, unit masked) and purged (both gone, unit unmasked, user kept)"

echo "package test took $(( ($(date +%s%N) - started) / 1000000 )) ms"
