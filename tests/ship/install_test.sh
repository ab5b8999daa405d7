#!/usr/bin/env bash
# `cmake --install` into a throwaway prefix lays out both programs, the desktop entry, the icons,
# the AppStream metainfo, the man pages and the systemd units, and the desktop's own validators
# accept them.
#   install_test.sh BUILD_DIR
set -euo pipefail
build=${1:?build directory}
prefix=$(mktemp -d /tmp/tolvan-install.XXXXXX)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
for tool in desktop-file-validate appstreamcli groff systemd-analyze python3; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/setup installs it)"
done

cmake --install "$build" --prefix "$prefix" --component app >/dev/null
cmake --install "$build" --prefix "$prefix" --component server >/dev/null

id=com.halvern.tolvan-messenger
expected=(
  bin/tolvan-messenger bin/tolvan-server
  share/applications/$id.desktop share/metainfo/$id.metainfo.xml
  share/man/man1/tolvan-messenger.1 share/man/man1/tolvan-server.1
  lib/systemd/system/tolvan-server.service lib/systemd/user/tolvan-server.service
  share/icons/hicolor/scalable/apps/$id.svg
)
for size in 16 22 24 32 48 64 128 256; do
  expected+=("share/icons/hicolor/${size}x${size}/apps/$id.png")
done
for f in "${expected[@]}"; do
  [ -e "$prefix/$f" ] || fail "not installed: $f"
done
# Nothing else: no libraries, headers or test programs.
unexpected=$(cd "$prefix" && find . -type f | sed 's|^\./||' | sort | comm -23 - <(printf '%s\n' "${expected[@]}" | sort))
[ -z "$unexpected" ] || fail "installed but not expected: $unexpected"
[ -x "$prefix/bin/tolvan-messenger" ] && [ -x "$prefix/bin/tolvan-server" ] || fail "programs not executable"

desktop-file-validate "$prefix/share/applications/$id.desktop" || fail "desktop-file-validate refused the entry"
grep -qx 'Categories=Network;InstantMessaging;' "$prefix/share/applications/$id.desktop" \
  || fail "the desktop entry lacks the Network;InstantMessaging; categories"
appstreamcli validate --no-net --pedantic "$prefix/share/metainfo/$id.metainfo.xml" \
  || fail "appstreamcli refused the metainfo"

for page in tolvan-messenger tolvan-server; do
  warnings=$(groff -man -ww -z "$prefix/share/man/man1/$page.1" 2>&1)
  [ -z "$warnings" ] || fail "man page $page.1: $warnings"
done

# Every PNG icon is of the size its folder names, and the scalable one is an SVG document.
python3 - "$prefix/share/icons/hicolor" "$id" <<'PY' || fail "icon sizes"
import struct, sys, xml.etree.ElementTree as ET
root, app = sys.argv[1], sys.argv[2]
for size in (16, 22, 24, 32, 48, 64, 128, 256):
    with open(f"{root}/{size}x{size}/apps/{app}.png", "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", f"{size}: not a PNG"
    w, h = struct.unpack(">II", head[16:24])
    assert (w, h) == (size, size), f"{size}x{size} icon is {w}x{h}"
tag = ET.parse(f"{root}/scalable/apps/{app}.svg").getroot().tag
assert tag == "{http://www.w3.org/2000/svg}svg", tag
PY

# The units are valid for systemd, run the installed program and keep their data under the
# state directory.
units=$(mktemp -d /tmp/tolvan-units.XXXXXX)
trap 'rm -rf "$prefix" "$units"' EXIT
for kind in system user; do
  unit="$prefix/lib/systemd/$kind/tolvan-server.service"
  grep -q -- '--data-dir %S/tolvan-server' "$unit" || fail "$kind unit: data directory not under the state directory"
  grep -qx 'StateDirectory=tolvan-server' "$unit" || fail "$kind unit: no StateDirectory"
  grep -qx 'ConfigurationDirectory=tolvan-server' "$unit" || fail "$kind unit: no configuration directory"
  grep -qx 'ExecReload=/bin/kill -HUP $MAINPID' "$unit" || fail "$kind unit: no reload of the TLS files"
  mkdir -p "$units/$kind" "$units/runtime"
  chmod 700 "$units/runtime"
  sed "s|^ExecStart=[^ ]*/tolvan-server|ExecStart=$prefix/bin/tolvan-server|" "$unit" >"$units/$kind/tolvan-server.service"
  flags=()
  [ "$kind" = user ] && flags=(--user)
  out=$(XDG_RUNTIME_DIR="$units/runtime" systemd-analyze "${flags[@]}" verify --man=no \
        "$units/$kind/tolvan-server.service" 2>&1) || fail "$kind unit: $out"
  [ -z "$out" ] || fail "$kind unit: $out"
done
echo "installed and validated: ${#expected[@]} files"
