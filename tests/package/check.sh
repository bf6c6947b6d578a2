#!/usr/bin/env bash
# Checks the Debian package that scripts/package built: the files it installs and its control
# fields, the desktop entry and the AppStream metadata against their validators, its copyright,
# changelog and manual page, the binary's hardening, lintian (where installed), and that the
# program unpacked from it answers --version with the project's version and finds every shared
# library it needs. Reports every failed check, then exits non-zero if there was one.
# Usage: tests/package/check.sh [build folder]   (default: build/)
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build}"
app_id=dev.pavora.app

failures=0
fail() {
  echo "package check: $*" >&2
  failures=$((failures + 1))
}

version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
deb="$build/pavora_${version}_amd64.deb"
if [ -z "$version" ] || [ ! -f "$deb" ]; then
  echo "package check: no package $deb" >&2
  exit 1
fi

# The files the package installs.
listing="$(dpkg-deb -c "$deb")"
for path in usr/bin/pavora "usr/share/applications/$app_id.desktop" \
  "usr/share/icons/hicolor/scalable/apps/$app_id.svg" "usr/share/metainfo/$app_id.metainfo.xml" \
  usr/share/man/man1/pavora.1.gz usr/share/doc/pavora/copyright usr/share/doc/pavora/changelog.gz; do
  grep -qE "^-r[-w]x?[^ ]* .* \./$path\$" <<<"$listing" || fail "missing ./$path"
done
grep -qE '^-rwxr-xr-x .* \./usr/bin/pavora$' <<<"$listing" || fail "usr/bin/pavora is not executable"

# Control fields.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = pavora ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not $version"
[ "$(field Architecture)" = amd64 ] || fail "Architecture is '$(field Architecture)'"
for name in Maintainer Section Priority Description; do
  [ -n "$(field "$name")" ] || fail "no $name field"
done
[[ ", $(field Recommends), " == *", git, "* ]] || fail "Recommends is '$(field Recommends)', without git"
[[ ", $(field Suggests), " == *", openssh-client, "* ]] ||
  fail "Suggests is '$(field Suggests)', without openssh-client"

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
dpkg-deb -x "$deb" "$scratch"
binary="$scratch/usr/bin/pavora"
desktop="$scratch/usr/share/applications/$app_id.desktop"
metainfo="$scratch/usr/share/metainfo/$app_id.metainfo.xml"

# Depends is computed from the binary: every library it links comes with its package (or a name
# that package provides, as a library's shlibs file may use).
depends_names=" $(field Depends | tr ',' '\n' | awk '{ print $1 }' | tr '\n' ' ')"
while read -r soname; do
  lib="$(ldconfig -p | awk -v so="$soname" '$1 == so && /x86-64/ { print $NF; exit }')"
  if [ -z "$lib" ]; then
    fail "$soname, linked by pavora, is not installed here"
    continue
  fi
  # dpkg knows a file by the path its package shipped, with or without the /usr/lib link.
  owner="$({ dpkg -S "$lib" || dpkg -S "$(realpath "$lib")"; } 2>/dev/null | head -1 | cut -d: -f1)"
  [ -z "$owner" ] && continue
  provided="$(dpkg-query -W -f='${Provides}' "$owner" | tr ',' '\n' | awk '{ print $1 }')"
  found=
  for name in $owner $provided; do
    [[ "$depends_names" == *" $name "* ]] && found=1
  done
  [ -n "$found" ] || fail "Depends lacks $owner (for $soname)"
done < <(objdump -p "$binary" | awk '$1 == "NEEDED" { print $2 }')

# apt accepts it on this machine, where everything it depends on is installed (nothing is
# installed: a simulation).
apt-get install --simulate "$deb" >"$scratch/apt.txt" 2>&1 && grep -q '^Inst pavora ' "$scratch/apt.txt" ||
  fail "apt would not install it: $(tail -5 "$scratch/apt.txt")"

# The desktop files, validated, and naming each other and the window alike.
desktop-file-validate "$desktop" || fail "desktop-file-validate rejects $app_id.desktop"
appstreamcli validate --no-net "$metainfo" >"$scratch/appstream.txt" 2>&1 ||
  fail "appstreamcli rejects $app_id.metainfo.xml: $(cat "$scratch/appstream.txt")"
grep -qx "Icon=$app_id" "$desktop" || fail "the desktop entry's Icon is not $app_id"
grep -qx "StartupWMClass=$app_id" "$desktop" || fail "the desktop entry's StartupWMClass is not $app_id"
grep -qx "Exec=pavora" "$desktop" || fail "the desktop entry does not run pavora"
grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" ||
  fail "the metadata does not launch $app_id.desktop"
grep -qE "<release version=\"$version\" date=\"[0-9]{4}-[0-9]{2}-[0-9]{2}\"" "$metainfo" ||
  fail "the metadata has no dated release $version"
[ -f "$root/docs/screenshot.png" ] || fail "docs/screenshot.png, shown by the metadata, is missing"

grep -q '<project_license>MIT</project_license>' "$metainfo" ||
  fail "the metadata does not state the MIT licence of LICENSE"
grep -q '<url type="bugtracker">https://' "$metainfo" || fail "the metadata names no bug tracker"

# Documentation as Debian has it: a machine-readable copyright, the changelog's newest entry for
# this version, the manual page with every section a user looks for.
doc="$scratch/usr/share/doc/pavora"
[ "$(head -1 "$doc/copyright")" = \
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] ||
  fail "copyright is not in the machine-readable format"
[[ "$(zcat "$doc/changelog.gz")" == "pavora ($version) "* ]] ||
  fail "the changelog's newest entry is not $version"
manual="$(zcat "$scratch/usr/share/man/man1/pavora.1.gz")"
for section in NAME SYNOPSIS OPTIONS ENVIRONMENT FILES "EXIT STATUS" "REPORTING A PROBLEM"; do
  grep -q "^\.SH \"\?$section\"\?\$" <<<"$manual" || fail "the manual page has no $section section"
done
help="$(timeout 20 "$scratch/usr/bin/pavora" --help 2>&1)"
for name in $(grep -oE '^  [A-Z][A-Z_]+ ' <<<"$help"); do
  grep -q "^\.B $name\$" <<<"$manual" || fail "the manual page does not explain $name"
done

# The hardening the package build asks for: a position-independent executable, relocations
# read-only and bound at start-up, fortified libc calls.
# (Read whole first: grep -q ending the pipe early would fail it under pipefail.)
grep -q 'Type: *DYN' <<<"$(readelf -h "$binary")" ||
  fail "pavora is not a position-independent executable"
grep -q GNU_RELRO <<<"$(readelf -lW "$binary")" || fail "pavora has no read-only relocations (relro)"
grep -qE 'BIND_NOW|FLAGS.*NOW' <<<"$(readelf -dW "$binary")" ||
  fail "pavora is not bound at start-up (now)"
grep -qE '__[a-z_]+_chk' <<<"$(objdump -T "$binary")" ||
  fail "pavora calls no fortified libc functions"

# Debian's own package checker, where it is installed: no errors, no warnings.
if command -v lintian >/dev/null 2>&1; then
  if ! lintian --info --fail-on error,warning "$deb" >"$scratch/lintian.txt" 2>&1 ||
    grep -qE '^[EW]: |hardening-' "$scratch/lintian.txt"; then
    fail "lintian: $(cat "$scratch/lintian.txt")"
  fi
else
  echo "package check: lintian is not installed; its checks are skipped"
fi

# The unpacked program.
missing="$(ldd "$binary" 2>&1 | grep 'not found')"
[ -z "$missing" ] || fail "pavora lacks libraries: $missing"
answer="$(timeout 20 "$binary" --version 2>&1)"
[ "$answer" = "pavora $version" ] || fail "pavora --version answers '$answer', not 'pavora $version'"

if ((failures)); then
  echo "package check: $failures failed" >&2
  exit 1
fi
echo "package check: $deb passed"
