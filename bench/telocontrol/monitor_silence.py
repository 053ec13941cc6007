#!/usr/bin/env python3
"""How fast `telocontrol-cli monitor` tells a supply that falls silent, sees it answer again, and
ends on Ctrl-C while it is silent. telo-sim with the line's timing is held still (SIGSTOP) in the
middle of a run and let go again (SIGCONT); the endpoint is scraped every 50 ms.

    bench/telocontrol/monitor_silence.py [--cli PATH] [--sim PATH] [--sizes 12,32,127]

For each supply size it prints:
  told     seconds from SIGSTOP until every telo_channel_up is 0 (the first silence of the run
           also spends the link's retries)
  back     seconds from SIGCONT until every telo_channel_up is 1
  again    the same as told, for a second silence of the run
  sigint   seconds from SIGINT (sent 1 s into that second silence) until the process ended
Times are wall-clock on this machine: run it on a quiet one and compare builds side by side.
All traffic stays on loopback."""

import argparse
import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))

# Device type, channels and serial of each size: a KV740 serves 12, a CRIX up to 127.
SUPPLIES = {12: ("16", "0-11", "B12"), 32: ("18", "0-31", "B32"), 127: ("18", "0-126", "B127")}


def scrape(port):
    try:
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/metrics", timeout=2) as answer:
            return answer.read().decode()
    except OSError:
        return ""


def channels_up(text, value):
    return len(re.findall(r"^telo_channel_up\{[^}]*\} " + value + "$", text, re.M))


def wait_for(condition, limit):
    start = time.monotonic()
    while time.monotonic() - start < limit:
        if condition():
            return time.monotonic() - start
        time.sleep(0.05)
    return None


def measure(cli, sim_program, size, work):
    kind, channels, serial = SUPPLIES[size]
    sim = subprocess.Popen([sim_program, "--type", kind, "--channels", channels, "--serial", serial,
                            "--line-timing"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    terminal = sim.stdout.readline().strip()
    env = dict(os.environ, TELO_USB=f"tty:{terminal}:{kind}:{serial}")
    log = open(os.path.join(work, f"monitor{size}.err"), "w")
    monitor = subprocess.Popen([cli, "monitor", "--output", os.path.join(work, f"m{size}.csv"),
                                "--metrics", "127.0.0.1:0"], env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, text=True)
    port = None
    try:
        line = monitor.stderr.readline()
        log.write(line)
        port = int(re.search(r"127\.0\.0\.1:(\d+)/metrics", line).group(1))
        if wait_for(lambda: channels_up(scrape(port), "1") == size, 120) is None:
            return None
        time.sleep(2)
        sim.send_signal(signal.SIGSTOP)
        told = wait_for(lambda: channels_up(scrape(port), "0") == size, 300)
        sim.send_signal(signal.SIGCONT)
        back = wait_for(lambda: channels_up(scrape(port), "1") == size, 300)
        time.sleep(2)
        sim.send_signal(signal.SIGSTOP)
        stopped = time.monotonic()
        again = wait_for(lambda: channels_up(scrape(port), "0") == size, 300)
        time.sleep(max(0, 1 - (time.monotonic() - stopped)))
        monitor.send_signal(signal.SIGINT)
        start = time.monotonic()
        try:
            monitor.wait(300)
            ended = time.monotonic() - start
        except subprocess.TimeoutExpired:
            ended = None
        return told, back, again, ended
    finally:
        if monitor.poll() is None:
            monitor.kill()
            monitor.wait()
        sim.send_signal(signal.SIGCONT)
        sim.terminate()
        sim.wait()
        log.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--cli", default=os.path.join(ROOT, "build", "bin", "telocontrol-cli"))
    parser.add_argument("--sim", default=os.path.join(ROOT, "build", "bin", "telo-sim"))
    parser.add_argument("--sizes", default="12,32,127")
    args = parser.parse_args()
    shown = lambda t: "-" if t is None else f"{t:.2f} s"
    with tempfile.TemporaryDirectory(prefix="monitor-silence.") as work:
        print(f"{'channels':>8}  {'told':>9}  {'back':>9}  {'again':>9}  {'sigint':>9}")
        for size in (int(s) for s in args.sizes.split(",")):
            result = measure(args.cli, args.sim, size, work) or (None,) * 4
            print(f"{size:>8}" + "".join(f"  {shown(t):>9}" for t in result), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
