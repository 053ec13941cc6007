"""The Python modules against the command-line tools on the same simulated equipment.

1. measure() of all 127 channels of a CRIX with line timing (telo-sim --line-timing, through its
   pseudo terminal) against a round of `telocontrol-cli monitor` on the same line. Both are timed
   the same way, from the records' own times: a round lasts from its first channel's record to
   the next round's first (the monitor runs rounds back to back); for measure() also the call's
   wall time. Goal: within 1.05x.
2. zaxcontrol.Crate.get in a loop against one `zaxcontrol-cli HOST get NAME` per value, from
   zax-sim on loopback: wall time per value. Goal: at least 10x faster.

    PYTHONPATH=build/python python3 bench/python/modules-vs-cli.py [BUILD_DIR] [ROUNDS]

Nothing leaves the loopback interface. Figures are medians; the machine's load average is
printed with them.
"""

import datetime
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

build = sys.argv[1] if len(sys.argv) > 1 else "build"
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 10
bin_dir = os.path.join(build, "bin")
sys.path.insert(0, os.path.join(build, "python"))
import telocontrol  # noqa: E402
import zaxcontrol  # noqa: E402


def load():
    return open("/proc/loadavg").read().split()[:3]


def record_time(text):
    return datetime.datetime.fromisoformat(text.replace("Z", "+00:00")).timestamp()


def round_lengths(times_by_round):
    firsts = [times[0] for times in times_by_round]
    return [b - a for a, b in zip(firsts, firsts[1:])]


def cli_rounds(device, count):
    env = dict(os.environ, TELO_USB=device)
    out = subprocess.run([os.path.join(bin_dir, "telocontrol-cli"), "monitor", "--interval", "0.001", "--count",
                          str(count + 1), "--format", "jsonl"], env=env, capture_output=True, text=True,
                         check=True).stdout
    records = [json.loads(line) for line in out.splitlines()]
    return round_lengths([[record_time(r["time"]) for r in records[k * 127:(k + 1) * 127]]
                          for k in range(count + 1)])


def module_rounds(device, count):
    with telocontrol.Supply.open(device) as supply:
        times, walls = [], []
        for _ in range(count + 1):
            start = time.perf_counter()
            measured = supply.measure()
            walls.append(time.perf_counter() - start)
            assert len(measured) == 127 and all(m.ok for m in measured)
            times.append([m.time.timestamp() for m in measured])
    return round_lengths(times), walls[1:]


def supply_bench():
    sim = subprocess.Popen([os.path.join(bin_dir, "telo-sim"), "--type", "18", "--channels", "0-126",
                            "--line-timing"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        device = "tty:" + sim.stdout.readline().strip() + ":18"
        # Blocks of rounds taking turns, so that a change of the machine's load meets both.
        cli, module, walls = [], [], []
        for _ in range(3):
            cli += cli_rounds(device, rounds)
            lengths, wall = module_rounds(device, rounds)
            module += lengths
            walls += wall
        cli_median, module_median = statistics.median(cli), statistics.median(module)
        print("127 CRIX channels with line timing, 3 x %d rounds each (load %s)" % (rounds, " ".join(load())))
        print("  telocontrol-cli monitor round     %7.1f ms" % (cli_median * 1e3))
        print("  Supply.measure() round            %7.1f ms (call's wall time %.1f ms)"
              % (module_median * 1e3, statistics.median(walls) * 1e3))
        print("  ratio measure() / monitor         %7.3f" % (module_median / cli_median))
    finally:
        sim.terminate()
        sim.wait()


def crate_bench():
    with tempfile.TemporaryDirectory() as work:
        env = dict(os.environ, SNMPCONFPATH=work, SNMP_PERSISTENT_DIR=work)
        for name in ("MIBS", "MIBDIRS", "ZAXCONTROL_DEBUG_OUTPUT"):
            env.pop(name, None)
        os.environ.update(SNMPCONFPATH=work, SNMP_PERSISTENT_DIR=work)
        sim = subprocess.Popen([os.path.join(bin_dir, "zax-sim"), "--listen", "udp:127.0.0.1:0", "--no-control",
                                "--state-dir", os.path.join(work, "agent")], stdout=subprocess.PIPE, text=True)
        try:
            host = sim.stdout.readline().split()[1][len("udp:"):]
            name = "outputMeasurementSenseVoltage.u0"
            cli_calls = []
            for _ in range(20):
                start = time.perf_counter()
                subprocess.run([os.path.join(bin_dir, "zaxcontrol-cli"), host, "get", name], env=env,
                               capture_output=True, check=True)
                cli_calls.append(time.perf_counter() - start)
            with zaxcontrol.Crate(host) as crate:
                crate.get(name)
                batches = []
                for _ in range(20):
                    start = time.perf_counter()
                    for _ in range(50):
                        crate.get(name)
                    batches.append((time.perf_counter() - start) / 50)
            cli, module = statistics.median(cli_calls), statistics.median(batches)
            print("crate get of %s from zax-sim (load %s)" % (name, " ".join(load())))
            print("  zaxcontrol-cli get per value      %7.3f ms" % (cli * 1e3))
            print("  Crate.get in a loop per value     %7.3f ms" % (module * 1e3))
            print("  speed-up                          %7.1fx" % (cli / module))
        finally:
            sim.terminate()
            sim.wait()


supply_bench()
crate_bench()
