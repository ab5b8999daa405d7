#!/usr/bin/env bash
# CPack builds a Debian package of each program and the tarball of both; the packages install into
# a throwaway root with dpkg, and the installed programs start and tell their version.
#   package_test.sh BUILD_DIR
set -euo pipefail
build=${1:?build directory}
work=$(mktemp -d /tmp/tolvan-package.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
for tool in cpack dpkg dpkg-deb dpkg-shlibdeps tar; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/setup installs it)"
done

cpack --config "$build/CPackConfig.cmake" -G "DEB;TGZ" -B "$work/out" >"$work/cpack.log" 2>&1 \
  || { cat "$work/cpack.log" >&2; fail "cpack failed"; }
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
prefix=$(sed -n 's/^set(CPACK_PACKAGING_INSTALL_PREFIX "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
[ -n "$version" ] && [ -n "$prefix" ] || fail "no version or install prefix in CPackConfig.cmake"
shopt -s nullglob
app=("$work"/out/tolvan-messenger_"$version"_*.deb)
server=("$work"/out/tolvan-server_"$version"_*.deb)
tarball=("$work"/out/tolvan-"$version"-*.tar.gz)
[ ${#app[@]} -eq 1 ] && [ ${#server[@]} -eq 1 ] && [ ${#tarball[@]} -eq 1 ] \
  || fail "expected one package of each program and one tarball: $(ls "$work/out")"

# Each package holds its own program, and depends on the libraries it links.
app_files=$(dpkg-deb -c "${app[0]}")
server_files=$(dpkg-deb -c "${server[0]}")
grep -q "\.$prefix/bin/tolvan-messenger\$" <<<"$app_files" || fail "app package lacks its program"
grep -q "\.$prefix/share/applications/com.halvern.tolvan-messenger.desktop\$" <<<"$app_files" \
  || fail "app package lacks its desktop entry"
if grep -q 'bin/tolvan-server' <<<"$app_files"; then fail "app package carries the service"; fi
grep -q "\.$prefix/bin/tolvan-server\$" <<<"$server_files" || fail "service package lacks its program"
unit=".$prefix/lib/systemd/system/tolvan-server.service"
grep -q "$unit\$" <<<"$server_files" || fail "service package lacks its systemd unit"
# The unit starts the program where the package puts it.
dpkg-deb --fsys-tarfile "${server[0]}" | tar -xO "$unit" >"$work/unit"
grep -q "^ExecStart=$prefix/bin/tolvan-server " "$work/unit" \
  || fail "the packaged unit does not start $prefix/bin/tolvan-server: $(grep ExecStart "$work/unit")"
for deb in "${app[0]}" "${server[0]}"; do
  depends=$(dpkg-deb -f "$deb" Depends)
  grep -q 'libqt6core6' <<<"$depends" || fail "$(basename "$deb") does not depend on Qt: $depends"
done
# Calls load webrtcbin, webrtcdsp and the ICE element at run time, which no library link names.
app_depends=$(dpkg-deb -f "${app[0]}" Depends)
for plugins in gstreamer1.0-plugins-bad gstreamer1.0-nice; do
  grep -q "$plugins" <<<"$app_depends" || fail "the app package does not depend on $plugins: $app_depends"
done
# The tarball carries both programs.
listing=$(tar -tzf "${tarball[0]}")
for program in tolvan-messenger tolvan-server; do
  grep -q "$prefix/bin/$program\$" <<<"$listing" || fail "the tarball lacks $program"
done

# Install both packages into a root of their own (their dependencies are this machine's) and start them.
root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
dpkg --root="$root" --force-depends --force-script-chrootless --log=/dev/null -i "${app[0]}" "${server[0]}" \
  >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg could not install the packages"; }
[ "$(dpkg-query --root="$root" -W -f='${Status}' tolvan-messenger)" = "install ok installed" ] \
  || fail "dpkg does not list tolvan-messenger as installed"

out=$(QT_QPA_PLATFORM=offscreen "$root$prefix/bin/tolvan-messenger" --version)
[ "$(head -n 1 <<<"$out")" = "tolvan-messenger (Tolvan Messenger) $version" ] || fail "app --version said: $out"
out=$("$root$prefix/bin/tolvan-server" --version)
[ "$(head -n 1 <<<"$out")" = "tolvan-server (Tolvan Messenger) $version" ] || fail "service --version said: $out"
# Help in the usual form, and an unknown option refused with a pointer to it.
for program in tolvan-messenger tolvan-server; do
  out=$(QT_QPA_PLATFORM=offscreen "$root$prefix/bin/$program" --help)
  grep -q "^Usage: $program \[OPTION\]" <<<"$out" || fail "$program --help said: $out"
  grep -q -- '--version' <<<"$out" || fail "$program --help names no --version: $out"
  status=0
  out=$(QT_QPA_PLATFORM=offscreen "$root$prefix/bin/$program" --no-such-option 2>&1) || status=$?
  [ "$status" -ne 0 ] || fail "$program accepted an unknown option"
  grep -q "Try '$program --help'" <<<"$out" || fail "$program on an unknown option said: $out"
done
echo "packaged, installed and started: $(basename "${app[0]}") $(basename "${server[0]}") $(basename "${tarball[0]}")"
