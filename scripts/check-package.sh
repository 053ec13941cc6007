#!/usr/bin/env bash
# Builds the Debian packages from the build tree (cpack -G DEB) and checks them as a Debian user
# gets them:
#   varnokcontrol    the programs, their data, desktop entries, icons, udev rule and man pages
#   libtelo-prg1     libtelo-prg.so.1 in the multiarch library directory
#   libtelo-prg-dev  the link-time name libtelo-prg.so and the header telo_prg.h
#   python3-varnokcontrol  the Python modules telocontrol and zaxcontrol with their type stubs
# Their contents and declared dependencies (apt must be able to resolve them); that the programs
# run from an unpacked copy and find their data there; that a C program builds against the -dev
# package and works with the library; Debian's hardening flags on every ELF file
# (hardening-check); the monitors' alert rules (promtool check rules and promtool test rules) and
# systemd units (systemd-analyze verify against the unpacked package); and lintian at
# -EvIL +pedantic, where any tag but an information tag that the README lists with its reason
# fails the check.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${BUILD_DIR:-build}")

fail() {
    echo "check-package: $*" >&2
    exit 1
}
for tool in lintian hardening-check dpkg-architecture; do
    command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/setup.sh installs it)"
done
# The checkers of the rules and units, which only this check needs: Debian's Prometheus (promtool)
# and systemd (systemd-analyze).
missing=()
command -v promtool >/dev/null || missing+=(prometheus)
command -v systemd-analyze >/dev/null || missing+=(systemd)
if ((${#missing[@]})); then
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
        "${missing[@]}" >/dev/null || fail "cannot install ${missing[*]}"
fi

rm -f "$build"/varnokcontrol_*.deb "$build"/libtelo-prg1_*.deb "$build"/libtelo-prg-dev_*.deb \
    "$build"/python3-varnokcontrol_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
programs=$(ls "$build"/varnokcontrol_*.deb)
library=$(ls "$build"/libtelo-prg1_*.deb)
development=$(ls "$build"/libtelo-prg-dev_*.deb)
python=$(ls "$build"/python3-varnokcontrol_*.deb)
debs=("$programs" "$library" "$development" "$python")
for deb in "${debs[@]}"; do
    echo "Package: $deb"
    dpkg-deb --info "$deb"
done

multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
libdir=./usr/lib/$multiarch
contents() { dpkg-deb --contents "$1" | awk '{print $6}'; }
has() { # package, paths...
    local deb=$1 listing
    shift
    listing=$(contents "$deb")
    for path in "$@"; do
        grep -qxF "$path" <<<"$listing" || fail "$path is not in $(basename "$deb")"
    done
}
has "$programs" ./usr/bin/TELOcontrol ./usr/bin/telocontrol-cli ./usr/bin/telo-sim ./usr/bin/ZAXcontrol \
    ./usr/bin/zaxcontrol-cli ./usr/bin/zax-sim ./usr/share/zaxcontrol/mibs/VARNOK-CRATE-MIB.txt \
    ./usr/share/applications/telocontrol.desktop ./usr/share/applications/zaxcontrol.desktop \
    ./usr/share/icons/hicolor/scalable/apps/telocontrol.svg ./usr/share/icons/hicolor/scalable/apps/zaxcontrol.svg \
    ./usr/lib/udev/rules.d/70-telocontrol.rules ./usr/share/man/man1/telocontrol-cli.1.gz \
    ./usr/share/man/man1/TELOcontrol.1.gz ./usr/share/man/man1/telo-sim.1.gz \
    ./usr/share/man/man1/ZAXcontrol.1.gz ./usr/share/man/man1/zaxcontrol-cli.1.gz \
    ./usr/share/man/man1/zax-sim.1.gz ./usr/share/doc/varnokcontrol/copyright \
    ./usr/lib/systemd/system/telocontrol-monitor@.service ./usr/lib/systemd/system/zaxcontrol-monitor@.service \
    ./usr/share/varnokcontrol/prometheus/varnokcontrol.rules.yml \
    ./usr/share/varnokcontrol/prometheus/varnokcontrol.rules.test.yml \
    ./usr/share/doc/varnokcontrol/examples/telocontrol-monitor.conf.example
has "$library" "$libdir/libtelo-prg.so.1" ./usr/share/doc/libtelo-prg1/copyright
has "$development" "$libdir/libtelo-prg.so" ./usr/include/telo_prg.h ./usr/share/doc/libtelo-prg-dev/copyright
suffix=$(/usr/bin/python3 -c 'import sysconfig; print(sysconfig.get_config_var("EXT_SUFFIX"))')
dist=./usr/lib/python3/dist-packages
has "$python" "$dist/telocontrol$suffix" "$dist/zaxcontrol$suffix" "$dist/telocontrol.pyi" "$dist/zaxcontrol.pyi" \
    ./usr/share/doc/python3-varnokcontrol/copyright ./usr/share/doc/python3-varnokcontrol/examples/power_up.py
! contents "$programs" | grep -F 'dist-packages' || fail "the programs' package holds the Python modules"
# The development files only in the -dev package, the library only in its own.
for deb in "$programs" "$library"; do
    ! contents "$deb" | grep -E '(/libtelo-prg\.so|/telo_prg\.h)$' || fail "$(basename "$deb") holds development files"
done
! contents "$programs" | grep -F 'libtelo-prg.so' || fail "the programs' package holds the library"

depends=$(dpkg-deb --field "$programs" Depends)
for lib in libqt6widgets6 libsnmp40 libmicrohttpd12; do
    grep -q "$lib" <<<"$depends" || fail "varnokcontrol: Depends lacks $lib: $depends"
done
grep -q "libtelo-prg1 (= " <<<"$(dpkg-deb --field "$development" Depends)" ||
    fail "libtelo-prg-dev does not depend on its library"
python_depends=$(dpkg-deb --field "$python" Depends)
for dependency in "python3 (>= " "python3 (<< " "varnokcontrol (= " libqt6core6 libsnmp40 libxerces-c; do
    grep -qF "$dependency" <<<"$python_depends" || fail "python3-varnokcontrol: Depends lacks $dependency: $python_depends"
done
# apt resolves the dependencies (a simulation: nothing is installed).
if command -v apt-get >/dev/null; then
    apt-get install --simulate "${debs[@]}" >/dev/null || fail "apt-get cannot install the packages"
fi

# Unpacked into a throwaway root, the programs run and find their data beside them.
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
for deb in "${debs[@]}"; do
    dpkg-deb -x "$deb" "$root"
done
TELO_USB=sim:16:0-3 "$root/usr/bin/telocontrol-cli" list | grep -q "U3" || fail "telocontrol-cli list failed"
sim_out="$root/zax-sim.out"
"$root/usr/bin/zax-sim" --listen udp:127.0.0.1:0 --state-dir "$root/state" --no-control >"$sim_out" 2>&1 &
sim=$!
for _ in $(seq 100); do grep -q READY "$sim_out" && break; sleep 0.1; done
address=$(sed -n 's/^READY //p' "$sim_out")
[ -n "$address" ] || { kill $sim; fail "zax-sim did not start: $(cat "$sim_out")"; }
MIBDIRS= MIBS= "$root/usr/bin/zaxcontrol-cli" "$address" get outputStatus.u0 || { kill $sim; fail "zaxcontrol-cli get failed"; }
# The Python modules import from the unpacked tree and reach the simulators; the crate module
# finds the MIB modules of the programs' package beside it.
cat >"$root/modules.py" <<'EOF'
import sys, telocontrol, zaxcontrol
with telocontrol.Supply.open("sim:16:0-3") as supply:
    assert [c.number for c in supply.channels] == [0, 1, 2, 3]
with zaxcontrol.Crate(sys.argv[1]) as crate:
    assert crate.get("outputStatus.u0").ok
EOF
PYTHONPATH="$root/$dist" MIBDIRS= MIBS= /usr/bin/python3 "$root/modules.py" "$address" >"$root/python.out" 2>&1 ||
    { kill $sim; fail "the packaged Python modules failed:"$'\n'"$(cat "$root/python.out")"; }
kill $sim
wait $sim 2>/dev/null || true
for program in "$root"/usr/bin/* "$root/$dist"/*.so; do
    ! ldd "$program" | grep "not found" || fail "$program lacks a library"
done

# The alert rules as Prometheus reads them, and their tests on series that must and must not fire.
rules="$root/usr/share/varnokcontrol/prometheus"
promtool check rules "$rules/varnokcontrol.rules.yml" || fail "promtool check rules failed"
(cd "$rules" && promtool test rules varnokcontrol.rules.test.yml) || fail "promtool test rules failed"

# The units of the monitor services as systemd reads them, in the unpacked root beside this
# machine's own units (the targets they name); the programs they start must be there. Anything it
# says is a fault: it reports unknown keys and bad values without failing. (The man pages they
# name are checked by the build.)
units="$root/usr/lib/systemd/system"
cp -rn /lib/systemd/system/. "$units/"
mkdir -p "$root/etc/systemd/system"
verify=$(systemd-analyze verify --root="$root" --man=no telocontrol-monitor@SN0001.service \
    zaxcontrol-monitor@127.0.0.1.service 2>&1) || fail "systemd-analyze verify failed:"$'\n'"$verify"
[ -z "$verify" ] || fail "systemd-analyze verify:"$'\n'"$verify"

# A C program built against the -dev package alone works with the library package.
cc -std=c11 -Wall -Werror -I"$root/usr/include" tests/telocontrol/tmsflash/PrgLibraryTest.c \
    -L"$root/$libdir" -ltelo-prg -o "$root/prg-test" || fail "a program does not build against libtelo-prg-dev"
LD_LIBRARY_PATH="$root/$libdir" TELO_USB=sim:16:0-3 "$root/prg-test" \
    "$root/usr/share/telocontrol/tms320/F2811SerialFlash.out" >"$root/prg-test.out" 2>&1 ||
    fail "the packaged library failed:"$'\n'"$(cat "$root/prg-test.out")"

# Debian's hardening (PIE, stack protector, fortified functions, read-only relocations bound at
# start) on every ELF file. Control-flow protection is not among the flags of Debian 12.
elves=()
while IFS= read -r file; do
    file -b "$file" | grep -q '^ELF' && elves+=("$file")
done < <(find "$root/usr" -type f)
((${#elves[@]} == 9)) || fail "expected 9 ELF files, found ${#elves[@]}: ${elves[*]}"
hardening-check --quiet --nocfprotection "${elves[@]}" || fail "hardening-check failed"

# lintian: no error, warning, pedantic or experimental tag; an information tag only when the
# README's package section lists it with its reason.
report=$(lintian -EvIL +pedantic --fail-on none "${debs[@]}" 2>&1 | grep -v '^running with root privileges')
echo "$report"
bad=$(grep -E '^[EWPX]: ' <<<"$report" || true)
[ -z "$bad" ] || fail "lintian:"$'\n'"$bad"
for tag in $(sed -n 's/^I: [^:]*: \([^ ]*\).*/\1/p' <<<"$report" | sort -u); do
    grep -qF "\`$tag\`" README.md || fail "lintian tag $tag is not listed with its reason in README.md"
done
echo "Packages checked: ${debs[*]}"
