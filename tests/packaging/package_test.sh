#!/usr/bin/env bash
# The Debian package as a user gets it: built with cpack from this build folder, unpacked with
# dpkg -x into a scratch root, its programs started from there and its desktop files, AppStream
# description and manual pages put through the validators Debian uses.
#
#   package_test.sh deb       BUILD SCRATCH VERSION CLI_VERSION GUI CPACK
#                                         builds the package with CPACK, unpacks it, checks it
#   package_test.sh desktop   SCRATCH     desktop-file-validate on the unpacked desktop entries
#   package_test.sh appstream SCRATCH     appstreamcli on the unpacked metainfo and its tree
#   package_test.sh man       SCRATCH     groff and man on the unpacked manual pages, no warnings
#
# "deb" leaves SCRATCH/root for the others. Exit status 77 means a tool is missing (ctest SKIP).
set -euo pipefail
export LC_ALL=C.UTF-8

Failures=0
fail() { echo "FAIL: $*" >&2; Failures=$((Failures + 1)); }
skip() { echo "SKIP: $*"; exit 77; }
need() { command -v "$1" >/dev/null 2>&1 || skip "$1 is not installed (Debian package $2)"; }

# Whether the installed package NAME satisfies "OP VERSION" (or is installed at all).
installed_satisfies() {
  local Name=$1 Op=${2:-} Want=${3:-} Have
  Have=$(dpkg-query -W -f='${db:Status-Abbrev} ${Version}' "$Name" 2>/dev/null) || return 1
  [[ $Have == ii* ]] || return 1
  [ -z "$Op" ] && return 0
  dpkg --compare-versions "${Have##* }" "$Op" "$Want"
}

# Every clause of a Depends field must be met by a package installed here: so the names and
# versions are those of this system's release, and the package installs beside it.
check_depends() {
  local Depends=$1 Clause Alt Met Name Op Want
  local IFS=','
  for Clause in $Depends; do
    Met=0
    IFS='|'
    for Alt in $Clause; do
      Alt=$(echo "$Alt" | xargs)
      Name=${Alt%% *}
      Name=${Name%%:*}
      Op="" Want=""
      if [[ $Alt =~ \(([<>=]+)\ *([^\)]+)\) ]]; then Op=${BASH_REMATCH[1]} Want=${BASH_REMATCH[2]}; fi
      if installed_satisfies "$Name" "$Op" "$Want"; then Met=1; fi
    done
    IFS=','
    [ "$Met" = 1 ] || fail "Depends clause '$(echo "$Clause" | xargs)' is met by no package installed here"
  done
}

# Width and height of a PNG file, from its IHDR chunk.
png_size() {
  local B
  read -r -a B < <(od -An -tu1 -j16 -N8 "$1")
  echo "$(((B[0] << 24) | (B[1] << 16) | (B[2] << 8) | B[3]))x$(((B[4] << 24) | (B[5] << 16) | (B[6] << 8) | B[7]))"
}

desktop_key() { sed -n "s/^$2=//p" "$1" | head -n 1; }

mode_deb() {
  local Build=$1 Scratch=$2 Version=$3 CliVersion=$4 Gui=$5 Cpack=${6:-cpack}
  need dpkg-deb dpkg
  need "$Cpack" cmake
  rm -rf "$Scratch"
  mkdir -p "$Scratch/pkg" "$Scratch/home"

  # dpkg-shlibdeps reads every dynamic relocation of each program through objdump. The programs
  # of a debug build with the sanitizers carry about two million R_*_RELATIVE ones each, which
  # name no symbol and so cannot change a dependency, and parsing them takes minutes. An objdump
  # first on PATH that leaves just those lines out brings that down to seconds; Depends comes out
  # the same.
  local RealObjdump
  if RealObjdump=$(command -v objdump); then
    mkdir -p "$Scratch/bin"
    printf '#!/bin/bash\nset -o pipefail\n"%s" "$@" | sed "/^[0-9a-f]* R_[A-Z0-9_]*RELATIVE /d"\n' \
      "$RealObjdump" >"$Scratch/bin/objdump"
    chmod +x "$Scratch/bin/objdump"
  fi
  # The contents go in uncompressed (a form dpkg reads like the others): compressing a debug
  # build's programs would take longer than everything else here and shows nothing.
  if ! PATH="$Scratch/bin:$PATH" "$Cpack" -G DEB --config "$Build/CPackConfig.cmake" -B "$Scratch/pkg" \
      -D CPACK_DEBIAN_COMPRESSION_TYPE=none >"$Scratch/cpack.log" 2>&1; then
    cat "$Scratch/cpack.log"
    fail "cpack -G DEB failed"
    return
  fi
  local Debs=("$Scratch"/pkg/tarnwick_*.deb)
  if [ "${#Debs[@]}" -ne 1 ] || [ ! -f "${Debs[0]}" ]; then
    fail "expected one tarnwick_*.deb in $Scratch/pkg, found: ${Debs[*]}"
    return
  fi
  local Deb=${Debs[0]}
  echo "== $(basename "$Deb")"
  dpkg-deb -I "$Deb"

  # The control fields.
  local Arch
  Arch=$(dpkg --print-architecture)
  [ "$(dpkg-deb -f "$Deb" Package)" = tarnwick ] || fail "Package is '$(dpkg-deb -f "$Deb" Package)', not tarnwick"
  [ "$(dpkg-deb -f "$Deb" Version)" = "$Version" ] || fail "Version is '$(dpkg-deb -f "$Deb" Version)', not $Version"
  [ "$(dpkg-deb -f "$Deb" Architecture)" = "$Arch" ] || fail "Architecture is not $Arch"
  [ "$(basename "$Deb")" = "tarnwick_${Version}_${Arch}.deb" ] || fail "file name $(basename "$Deb") is not Debian's"
  [ -n "$(dpkg-deb -f "$Deb" Maintainer)" ] || fail "no Maintainer"
  [ -n "$(dpkg-deb -f "$Deb" Section)" ] || fail "no Section"
  local Depends
  Depends=$(dpkg-deb -f "$Deb" Depends)
  local Expected=(libc6 libcurl4 libssl3)
  [ "$Gui" = ON ] && Expected+=(libqt6widgets6 libqt6webenginewidgets6 libqt6svg6)
  for Name in "${Expected[@]}"; do
    [[ ", $Depends," =~ [\ |]${Name}[\ ,] ]] || fail "Depends does not name $Name: $Depends"
  done
  check_depends "$Depends"

  # The files: everything under /usr, nothing under /usr/local, each expected file present.
  local Listing
  Listing=$(dpkg-deb -c "$Deb" | awk '{print $6}')
  if echo "$Listing" | grep -v -e '^\./$' -e '^\./usr/' | grep -q .; then
    fail "files outside /usr: $(echo "$Listing" | grep -v -e '^\./$' -e '^\./usr/' | xargs)"
  fi
  if echo "$Listing" | grep -q '^\./usr/local/'; then fail "files under /usr/local"; fi
  local Foreign
  Foreign=$(dpkg-deb -c "$Deb" | awk '$2 != "root/root" {print $6}')
  [ -z "$Foreign" ] || fail "files not owned by root: $Foreign"
  local Files=(usr/bin/tarnwick-cli usr/bin/udbtool usr/bin/twk-debuglog
               usr/share/man/man1/tarnwick-cli.1.gz usr/share/man/man1/udbtool.1.gz
               usr/share/man/man1/twk-debuglog.1.gz)
  if [ "$Gui" = ON ]; then
    Files+=(usr/bin/tarnwick usr/share/man/man1/tarnwick.1.gz
            usr/share/applications/io.github.tarnwick.Tarnwick.desktop
            usr/share/metainfo/io.github.tarnwick.Tarnwick.metainfo.xml
            usr/share/icons/hicolor/scalable/apps/tarnwick.svg)
    for Size in 16 32 48 64 128 256; do Files+=("usr/share/icons/hicolor/${Size}x${Size}/apps/tarnwick.png"); done
  fi
  for F in "${Files[@]}"; do
    echo "$Listing" | grep -qx "\./$F" || fail "the package lacks /$F"
  done

  local Root=$Scratch/root
  dpkg -x "$Deb" "$Root"
  # A debug build's package is large: keep only the unpacked root, which the other tests read.
  rm -rf "$Scratch/pkg"

  # The programs start from the unpacked root with nothing from the build folder: no library
  # path, no RPATH or RUNPATH (every library they link is the system's).
  local Env=(env -u LD_LIBRARY_PATH -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM HOME="$Scratch/home"
             XDG_CONFIG_HOME="$Scratch/home/.config" XDG_DATA_HOME="$Scratch/home/.local/share"
             XDG_CACHE_HOME="$Scratch/home/.cache")
  if command -v readelf >/dev/null 2>&1; then
    for P in "$Root"/usr/bin/*; do
      if readelf -d "$P" | grep -E 'RPATH|RUNPATH'; then fail "$(basename "$P") carries a run path"; fi
    done
  fi
  local Out
  if Out=$("${Env[@]}" "$Root/usr/bin/tarnwick-cli" --version 2>&1); then
    echo "tarnwick-cli --version: $Out"
    [[ $Out == "tarnwick-cli $CliVersion"* ]] || fail "tarnwick-cli --version printed '$Out', not 'tarnwick-cli $CliVersion...'"
  else
    fail "tarnwick-cli --version failed: $Out"
  fi
  "${Env[@]}" "$Root/usr/bin/udbtool" --help >/dev/null || fail "udbtool --help failed"
  "${Env[@]}" "$Root/usr/bin/twk-debuglog" --help 2>/dev/null || fail "twk-debuglog --help failed"
  if [ "$Gui" = ON ]; then
    # Without a display it ends at once with status 2; getting there loads every Qt library.
    local Status=0
    Out=$(timeout 60 "${Env[@]}" "$Root/usr/bin/tarnwick" 2>&1) || Status=$?
    if [ "$Status" != 2 ] || [[ $Out != *"no display"* ]]; then
      fail "tarnwick without a display: status $Status, '$Out'"
    fi
  fi

  if [ "$Gui" = ON ]; then
    # What the validators cannot see: the entry's program and icon exist, each PNG has the size
    # of its folder, and the metainfo launches the desktop file that is installed.
    local Entry=$Root/usr/share/applications/io.github.tarnwick.Tarnwick.desktop
    local Exec Icon
    Exec=$(desktop_key "$Entry" Exec)
    Icon=$(desktop_key "$Entry" Icon)
    [ -x "$Root/usr/bin/${Exec%% *}" ] || fail "Exec=$Exec names no installed program"
    [ -f "$Root/usr/share/icons/hicolor/scalable/apps/$Icon.svg" ] || fail "Icon=$Icon has no scalable icon"
    for Size in 16 32 48 64 128 256; do
      local Png=$Root/usr/share/icons/hicolor/${Size}x${Size}/apps/$Icon.png
      [ -f "$Png" ] || continue
      [ "$(png_size "$Png")" = "${Size}x${Size}" ] || fail "$Png is $(png_size "$Png")"
    done
    grep -q '<launchable type="desktop-id">io.github.tarnwick.Tarnwick.desktop</launchable>' \
      "$Root/usr/share/metainfo/io.github.tarnwick.Tarnwick.metainfo.xml" ||
      fail "the metainfo does not launch io.github.tarnwick.Tarnwick.desktop"
  fi
}

mode_desktop() {
  local Root=$1/root
  need desktop-file-validate desktop-file-utils
  local Any=0
  for F in "$Root"/usr/share/applications/*.desktop; do
    [ -f "$F" ] || continue
    Any=1
    local Out
    # Errors fail it with a status, warnings and hints only by what it prints.
    if Out=$(desktop-file-validate "$F" 2>&1) && [ -z "$Out" ]; then
      echo "desktop-file-validate $(basename "$F"): no findings"
    else
      fail "desktop-file-validate $(basename "$F"): $Out"
    fi
  done
  [ "$Any" = 1 ] || fail "no desktop entry in the package"
}

mode_appstream() {
  local Root=$1/root
  need appstreamcli appstream
  local Any=0
  for F in "$Root"/usr/share/metainfo/*.metainfo.xml; do
    [ -f "$F" ] || continue
    Any=1
    appstreamcli validate --no-net --explain "$F" || fail "appstreamcli validate $(basename "$F")"
  done
  [ "$Any" = 1 ] || fail "no metainfo in the package"
  # The installed tree as a whole: the metainfo together with its desktop entry and icons.
  appstreamcli validate-tree --no-net --explain "$Root" || fail "appstreamcli validate-tree"
}

mode_man() {
  local Root=$1/root
  need groff groff-base
  local Any=0
  for F in "$Root"/usr/share/man/man*/*; do
    [ -f "$F" ] || continue
    Any=1
    local Name Out Clean=1
    Name=$(basename "$F")
    if ! Out=$( (if [[ $F == *.gz ]]; then gzip -dc "$F"; else cat "$F"; fi) | groff -man -Tutf8 -ww -z 2>&1) ||
       [ -n "$Out" ]; then
      fail "groff -man -ww $Name: $Out"
      Clean=0
    fi
    # man(1) as a reader runs it: its own preprocessing, the page width, the encoding.
    if command -v man >/dev/null 2>&1; then
      if ! Out=$(MANWIDTH=80 man --warnings -E UTF-8 -l "$F" 2>&1 >/dev/null) || [ -n "$Out" ]; then
        fail "man --warnings -l $Name: $Out"
        Clean=0
      fi
    fi
    [ "$Clean" = 0 ] || echo "$Name: no warnings"
  done
  [ "$Any" = 1 ] || fail "no manual page in the package"
}

Mode=${1:-}
shift || true
case $Mode in
  deb) mode_deb "$@" ;;
  desktop | appstream | man)
    [ -d "$1/root" ] || { echo "FAIL: $1/root is missing: the packaging.deb test makes it" >&2; exit 1; }
    "mode_$Mode" "$@" ;;
  *) echo "usage: $0 deb|desktop|appstream|man ..." >&2; exit 2 ;;
esac
if [ "$Failures" -gt 0 ]; then
  echo "$Failures check(s) failed" >&2
  exit 1
fi
echo "passed"
