#!/usr/bin/env bash
# zaxcontrol-cli against Net-SNMP's snmpget reading the same objects from the same simulated
# crate: `show` against one snmpget of every object show prints, and `get sysDescr.0` against
# snmpget of that object. Each pair runs the two commands one after the other (taking turns at
# going first); the ratios are taken pair by pair and their median is reported, for the CPU time
# (user and system) and the wall time of a call.
#
#   bash bench/zaxcontrol/show-vs-snmpget.sh [BUILD_DIR] [PAIRS]     (default build, 20 pairs)
#
# The goal is within 1.5x of snmpget in both. Nothing leaves the loopback interface. The figures
# are whole processes: on a busy machine the wall times wander, the CPU times less so.
set -euo pipefail
build=${1:-build}
pairs=${2:-20}
bin=$build/bin
mibs=$build/share/zaxcontrol/mibs
command -v snmpget >/dev/null || { echo "snmpget is missing (Debian package snmp)" >&2; exit 2; }
for program in zax-sim zaxcontrol-cli zax_process_time; do
    [ -x "$bin/$program" ] || { echo "$bin/$program is missing: build first" >&2; exit 2; }
done

work=$(mktemp -d)
sim=
cleanup() {
    [ -n "$sim" ] && kill "$sim" 2>/dev/null && wait "$sim" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
# Both tools read the same (empty) Net-SNMP configuration and no MIB modules of the machine's.
export SNMPCONFPATH=$work SNMP_PERSISTENT_DIR=$work
unset MIBS MIBDIRS ZAXCONTROL_DEBUG_OUTPUT

mkfifo "$work/ready"
"$bin/zax-sim" --listen udp:127.0.0.1:0 --no-control --state-dir "$work/agent" >"$work/ready" &
sim=$!
read -r word address <"$work/ready"
[ "$word" = READY ] || { echo "zax-sim did not start" >&2; exit 2; }
host=${address#udp:}

# The objects that show prints (its own fan average aside).
"$bin/zaxcontrol-cli" "$host" show >"$work/show.txt"
mapfile -t names < <(sed -n 's/ = .*//p' "$work/show.txt" | grep -v '^fanAverageSpeed$')
snmpget=(snmpget -v2c -c qaplin -M "+$mibs:$mibs/base" -m VARNOK-CRATE-MIB:SNMPv2-MIB "$host")
answered=$("${snmpget[@]}" "${names[@]}" | grep -c ' = ' || true)
[ "$answered" = "${#names[@]}" ] || { echo "snmpget answered $answered of ${#names[@]} objects" >&2; exit 2; }
echo "crate $host, $pairs pairs each, load average $(cut -d' ' -f1-3 /proc/loadavg)"

# One call: "wall cpu"; a failed call ends the benchmark.
call() {
    local wall cpu status
    read -r wall cpu status < <("$bin/zax_process_time" "$@")
    [ "$status" = 0 ] || { echo "$* failed ($status)" >&2; exit 2; }
    echo "$wall $cpu"
}

# Prints a line of figures for `pairs` pairs of command A (before --) and command B.
compare() {
    local label=$1
    shift
    local a=() b=()
    while [ "$1" != -- ]; do a+=("$1"); shift; done
    shift
    b=("$@")
    call "${a[@]}" >/dev/null # warm-up: the files in the page cache
    call "${b[@]}" >/dev/null
    local i first second
    for ((i = 0; i < pairs; i++)); do
        if ((i % 2 == 0)); then
            first=$(call "${a[@]}")
            second=$(call "${b[@]}")
            echo "$first $second"
        else
            second=$(call "${b[@]}")
            first=$(call "${a[@]}")
            echo "$first $second"
        fi
    done >"$work/pairs"
    awk -v label="$label" '
        function median(values, n,    i, j, t) {
            for (i = 2; i <= n; i++)
                for (j = i; j > 1 && values[j - 1] > values[j]; j--) {
                    t = values[j]; values[j] = values[j - 1]; values[j - 1] = t
                }
            return n % 2 ? values[(n + 1) / 2] : (values[n / 2] + values[n / 2 + 1]) / 2
        }
        {
            n++
            aw[n] = $1; ac[n] = $2; bw[n] = $3; bc[n] = $4
            rw[n] = $1 / $3; rc[n] = ($4 > 0 ? $2 / $4 : 0)
        }
        END {
            printf "%-34s wall %6.2f ms  cpu %6.2f ms  (snmpget: wall %6.2f ms  cpu %6.2f ms)\n",
                label, 1000 * median(aw, n), 1000 * median(ac, n), 1000 * median(bw, n), 1000 * median(bc, n)
            printf "%-34s wall %5.2fx       cpu %5.2fx   (median of %d pairs; goal: within 1.5x)\n",
                "  ratio", median(rw, n), median(rc, n), n
        }' "$work/pairs"
}

compare "zaxcontrol-cli show (${#names[@]} objects)" "$bin/zaxcontrol-cli" "$host" show -- "${snmpget[@]}" "${names[@]}"
compare "zaxcontrol-cli get sysDescr.0" "$bin/zaxcontrol-cli" "$host" get sysDescr.0 -- "${snmpget[@]}" sysDescr.0
