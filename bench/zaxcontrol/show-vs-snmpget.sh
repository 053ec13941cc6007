#!/usr/bin/env bash
# zaxcontrol-cli show against Net-SNMP's snmpget fetching the same objects from the same
# simulated crate, in the same run: wall and CPU (user + system) time per call, and the ratios.
#
#   bash bench/zaxcontrol/show-vs-snmpget.sh [BUILD_DIR] [RUNS]
#
# The goal is a show within 3x of snmpget in both. Nothing leaves the loopback interface.
set -euo pipefail
build=${1:-build}
runs=${2:-20}
bin=$build/bin
mibs=$build/share/zaxcontrol/mibs
command -v snmpget >/dev/null || { echo "snmpget is missing (Debian package snmp)" >&2; exit 2; }

work=$(mktemp -d)
sim=
cleanup() {
    [ -n "$sim" ] && kill "$sim" 2>/dev/null && wait "$sim" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
export SNMPCONFPATH=$work SNMP_PERSISTENT_DIR=$work
unset MIBS MIBDIRS

mkfifo "$work/ready"
"$bin/zax-sim" --listen udp:127.0.0.1:0 --no-control --state-dir "$work/agent" >"$work/ready" &
sim=$!
read -r word address <"$work/ready"
[ "$word" = READY ] || { echo "zax-sim did not start" >&2; exit 2; }
host=${address#udp:}

# The objects that show prints (its own fan average aside).
"$bin/zaxcontrol-cli" "$host" show >"$work/show.txt"
mapfile -t names < <(sed -n 's/ = .*//p' "$work/show.txt" | grep -v '^fanAverageSpeed$')
echo "crate $host, ${#names[@]} objects, $runs calls each"
snmpget=(snmpget -v2c -c qaplin -M "+$mibs:$mibs/base" -m VARNOK-CRATE-MIB:SNMPv2-MIB "$host" "${names[@]}")
answered=$("${snmpget[@]}" | grep -c ' = ' || true)
[ "$answered" = "${#names[@]}" ] || { echo "snmpget answered $answered of ${#names[@]} objects" >&2; exit 2; }

# Prints "wall cpu" per call for `runs` calls of the command.
measure() {
    local TIMEFORMAT='%R %U %S'
    local figures
    figures=$( { time (for ((i = 0; i < runs; i++)); do "$@" >/dev/null 2>&1; done); } 2>&1)
    awk -v n="$runs" '{ printf "%.5f %.5f\n", $1 / n, ($2 + $3) / n }' <<<"$figures"
}

read -r show_wall show_cpu < <(measure "$bin/zaxcontrol-cli" "$host" show)
read -r get_wall get_cpu < <(measure "${snmpget[@]}")
awk -v sw="$show_wall" -v sc="$show_cpu" -v gw="$get_wall" -v gc="$get_cpu" 'BEGIN {
    printf "%-22s wall %.4f s  cpu %.4f s per call\n", "zaxcontrol-cli show", sw, sc
    printf "%-22s wall %.4f s  cpu %.4f s per call\n", "snmpget (same objects)", gw, gc
    printf "ratio                  wall %.2fx    cpu %.2fx (goal: within 3x)\n", sw / gw, (gc > 0 ? sc / gc : 0)
}'
