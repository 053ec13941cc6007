#!/usr/bin/env bash
# Builds the Debian package from the build tree (cpack -G DEB) and checks it: its control data
# and declared dependencies (apt must be able to resolve them), that it holds the programs, data,
# desktop entries, icons, udev rule and man pages, that the programs run from an unpacked copy
# and find their data there, and lintian's verdict when lintian is installed.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${BUILD_DIR:-build}")
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls -t "$build"/varnokcontrol_*.deb | head -n1)
echo "Package: $deb"
dpkg-deb --info "$deb"

fail() {
    echo "check-package: $*" >&2
    exit 1
}
contents=$(dpkg-deb --contents "$deb" | awk '{print $6}')
for path in ./usr/bin/TELOcontrol ./usr/bin/telocontrol-cli ./usr/bin/telo-sim ./usr/bin/ZAXcontrol \
    ./usr/bin/zaxcontrol-cli ./usr/bin/zax-sim ./usr/share/zaxcontrol/mibs/VARNOK-CRATE-MIB.txt \
    ./usr/share/applications/telocontrol.desktop ./usr/share/applications/zaxcontrol.desktop \
    ./usr/share/icons/hicolor/scalable/apps/telocontrol.svg ./usr/share/icons/hicolor/scalable/apps/zaxcontrol.svg \
    ./usr/lib/udev/rules.d/70-telocontrol.rules ./usr/share/man/man1/telocontrol-cli.1.gz \
    ./usr/share/man/man1/TELOcontrol.1.gz ./usr/share/doc/varnokcontrol/copyright; do
    grep -qxF "$path" <<<"$contents" || fail "$path is not in the package"
done
depends=$(dpkg-deb --field "$deb" Depends)
for lib in libqt6widgets6 libsnmp40 libmicrohttpd12; do
    grep -q "$lib" <<<"$depends" || fail "Depends lacks $lib: $depends"
done
# apt resolves the dependencies (a simulation: nothing is installed).
if command -v apt-get >/dev/null; then
    apt-get install --simulate "$deb" >/dev/null || fail "apt-get cannot install $deb"
fi

# Unpacked into a throwaway root, the programs run and find their data beside them.
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
TELO_USB=sim:16:0-3 "$root/usr/bin/telocontrol-cli" list | grep -q "U3" || fail "telocontrol-cli list failed"
sim_out="$root/zax-sim.out"
"$root/usr/bin/zax-sim" --listen udp:127.0.0.1:0 --state-dir "$root/state" --no-control >"$sim_out" 2>&1 &
sim=$!
for _ in $(seq 100); do grep -q READY "$sim_out" && break; sleep 0.1; done
address=$(sed -n 's/^READY //p' "$sim_out")
[ -n "$address" ] || { kill $sim; fail "zax-sim did not start: $(cat "$sim_out")"; }
MIBDIRS= MIBS= "$root/usr/bin/zaxcontrol-cli" "$address" get outputStatus.u0 || { kill $sim; fail "zaxcontrol-cli get failed"; }
kill $sim
wait $sim 2>/dev/null || true
for program in "$root"/usr/bin/*; do
    ! ldd "$program" | grep "not found" || fail "$program lacks a library"
done

if command -v lintian >/dev/null; then
    lintian --fail-on error --suppress-tags-from-file packaging/debian/lintian-suppressions "$deb"
else
    echo "lintian is not installed: skipped"
fi
echo "Package checked: $deb"
