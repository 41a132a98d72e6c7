#!/usr/bin/env bash
# The Debian package as a new machine gets it: CPack makes it from the
# build tree, lintian finds no error or warning in it, dpkg installs it into
# an empty root of its own (dpkg --root, with the root's own package
# database: this machine's is not touched), and from there its programs run,
# its manual pages show, and a prefix made by its kel3-admin links the
# package's suite folder (the generic driver) and installs a printer's
# start-up entry. Its dependencies are runtime libraries that this Debian 12
# has, in the versions asked for, the ones opened by name included.
#   package_test.sh BUILD_DIR SOURCE_DIR VERSION (CMake's project version)
set -euo pipefail
build=$1
source=$2
project_version=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "package_test: $*" >&2
  exit 1
}

(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) || {
  cat "$work/cpack.log" >&2
  fail "cpack failed"
}
deb=$(ls "$work"/out/kel3-tray_*.deb)
echo "package: $deb"
dpkg-deb -f "$deb" Package Version Architecture Depends Recommends

# Dependencies: no development package; each (first alternative) installed
# here in a version that satisfies it.
depends=$(dpkg-deb -f "$deb" Depends)
[ -n "$depends" ] || fail "no dependencies found (dpkg-shlibdeps did not run?)"
IFS=',' read -ra items <<<"$depends"
names=" "
for item in "${items[@]}"; do
  first=${item%%|*}
  name=$(echo "$first" | awk '{print $1}')
  names+="$name "
  case "$name" in *-dev) fail "depends on a development package: $name" ;; esac
  have=$(dpkg-query -W -f='${Version}' "$name" 2>/dev/null) || fail "dependency $name is not a package here"
  relation='\(([<>=]+) ([^)]*)\)'
  if [[ "$first" =~ $relation ]]; then
    op=${BASH_REMATCH[1]}
    want=${BASH_REMATCH[2]}
    case "$op" in
      ">=") rel=ge ;; ">>") rel=gt ;; "<=") rel=le ;; "<<") rel=lt ;; "=") rel=eq ;;
      *) fail "unknown relation $op in $first" ;;
    esac
    dpkg --compare-versions "$have" "$rel" "$want" || fail "$name $have does not satisfy $first"
  fi
done

# The text libraries the tray program opens by name at its first text,
# and libsystemd, opened when a session bus is there, are not linked, so
# dpkg-shlibdeps cannot see them: without them on a minimal system the
# menu would lose its text, and the icon its StatusNotifierItem.
for needed in libxft2 libfontconfig1 libsystemd0; do
  [[ "$names" == *" $needed "* ]] || fail "the package does not depend on $needed (loaded with dlopen)"
done

# What a distribution's reviewer runs first. Info-level tags stay shown
# (docs/operations.md says why each one that remains is there); an error or
# a warning fails.
if command -v lintian >/dev/null; then
  lintian --fail-on error,warning --display-info --allow-root "$deb" >"$work/lintian.txt" 2>&1 ||
    fail "lintian: $(grep -E '^[EW]:' "$work/lintian.txt" || cat "$work/lintian.txt")"
  cat "$work/lintian.txt"
else
  fail "lintian is not installed (scripts/setup installs it)"
fi

# Installed by dpkg into a root that holds only the package: its own
# database, no maintainer scripts to run, the dependencies (this machine's
# libraries) not in that root.
root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
dpkg --root="$root" --force-depends --force-not-root -i "$deb" >"$work/dpkg.txt" 2>&1 ||
  fail "dpkg --root -i: $(cat "$work/dpkg.txt")"
state=$(dpkg --root="$root" -s kel3-tray 2>/dev/null | sed -n 's/^Status: //p')
[ "$state" = "install ok installed" ] || fail "dpkg --root -s kel3-tray says '$state'"
for f in usr/bin/kel3-tray usr/bin/kel3-admin usr/bin/kel3-autostart usr/bin/kel3-status \
  usr/lib/kel3/seed.reg usr/lib/kel3/kel3-status usr/lib/kel3/kel3-tray \
  usr/lib/kel3/generic/GENERIC.INI usr/lib/kel3/generic/kel3_generic_driver.so \
  usr/lib/kel3/generic/kel3_generic_en.so usr/lib/kel3/generic/kel3_generic_ja.so \
  usr/lib/kel3/generic/kel3-generic-tool \
  etc/xdg/autostart/kel3-autostart.desktop usr/share/applications/kel3-tray.desktop \
  usr/share/doc/kel3-tray/copyright usr/share/doc/kel3-tray/changelog.gz \
  usr/share/icons/hicolor/scalable/apps/kel3-tray.svg; do
  [ -e "$root/$f" ] || fail "the package has no $f"
done
# The icon the desktop entries name, at each size the theme's folders say.
for size in 16 24 32 48; do
  icon="$root/usr/share/icons/hicolor/${size}x${size}/apps/kel3-tray.png"
  [ -f "$icon" ] || fail "the package has no ${size}x${size} icon"
  file -b "$icon" | grep -q "PNG image data, $size x $size," || fail "$icon is $(file -b "$icon")"
done
for entry in etc/xdg/autostart/kel3-autostart.desktop usr/share/applications/kel3-tray.desktop; do
  grep -qx 'Icon=kel3-tray' "$root/$entry" || fail "$entry does not name the kel3-tray icon"
done
for page in "$source"/docs/man/*.1; do
  name=$(basename "$page")
  [ -f "$root/usr/share/man/man1/$name.gz" ] || fail "the package has no man page $name.gz"
done
outside=$(dpkg-deb -c "$deb" | awk '{print $6}' | grep -v -E '^\./(usr|etc)/' || true)
[ -z "$outside" ] || fail "files outside /usr and /etc: $outside"

# The package's programs, with nothing of this machine's set-up around them.
mkdir -m 700 "$work/home"
run() { env -i PATH="$root/usr/bin:/usr/bin:/bin" HOME="$work/home" LANG=C.UTF-8 "$@"; }

for program in kel3-tray kel3-admin kel3-autostart kel3-status; do
  version=$(run "$root/usr/bin/$program" --version | head -n 1)
  [ "$version" = "$program $project_version" ] || fail "$program --version said '$version'"
done

run MANPATH="$root/usr/share/man" MANWIDTH=80 man -P cat kel3-tray >"$work/man.txt" 2>&1 ||
  fail "man kel3-tray: $(cat "$work/man.txt")"
grep -q "give one printer a presence in the desktop's system tray" "$work/man.txt" ||
  fail "man kel3-tray shows no page: $(head -n 5 "$work/man.txt")"
grep -q "kel3-tray $project_version" "$work/man.txt" ||
  fail "man kel3-tray names no version $project_version: $(tail -n 2 "$work/man.txt")"
for page in "$root"/usr/share/man/man1/*.1.gz; do
  run MANWIDTH=80 man -l "$page" 2>&1 | grep -q '^NAME' || fail "man -l $page shows no page"
done

# A new prefix, made by the package's kel3-admin, links the package's suite
# folder and holds its generic driver, which a printer takes by default.
run kel3-admin printer add "Office Laser" --port USB001 >"$work/add.txt" 2>&1 ||
  fail "printer add: $(cat "$work/add.txt")"
if grep -q warning "$work/add.txt"; then fail "printer add: $(cat "$work/add.txt")"; fi
link=$(readlink "$work/home/.kel3/drive_c/Program Files/KEL3")
[ "$link" = "$root/usr/lib/kel3" ] || fail "the prefix links the suite folder '$link'"
run kel3-admin reg get 'HKLM\software\ORMEL\KEL3\Driver\KEL3 Generic' >/dev/null ||
  fail "the new prefix has no generic driver"
run kel3-admin install "Office Laser" >"$work/install.txt" 2>&1 ||
  fail "install: $(cat "$work/install.txt")"

# The package's tray program reads the entry's parameter file: without a
# display it gets as far as saying so, its documented exit code 7.
set +e
# The start-up entry's own parameter file, as the desktop's log-in hands it.
parameters=$(run kel3-admin reg get 'HKCU\software\Microsoft\Windows\CurrentVersion\Run' \
  'Office Laser' | sed -n 's/.*\/A "\(.*\)"$/\1/p')
[ -n "$parameters" ] || fail "install wrote no start-up entry: $(cat "$work/install.txt")"
run kel3-tray /A "$parameters" 2>"$work/tray.txt"
code=$?
set -e
[ "$code" = 7 ] || fail "kel3-tray without a display ended with $code: $(cat "$work/tray.txt")"
grep -q 'X display' "$work/tray.txt" || fail "kel3-tray said: $(cat "$work/tray.txt")"
echo "package_test: ok"
