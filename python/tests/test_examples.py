"""The examples run as a user runs them, against telo-sim's pseudo terminal and zax-sim; what
they leave behind is asked of the simulators."""

import os
import signal
import subprocess
import sys

import pytest

from conftest import EXAMPLES, run_example


def channels_off(sim, channels):
    return all(int(sim.state(n)["status"], 16) & 1 == 0 for n in channels)


def test_power_up_in_order_then_down_in_reverse(telo_sim):
    done = run_example("power_up.py", "--device", telo_sim.device, "--group", "0,1:5", "--group", "2,3:12",
                       "--rate", "100", "--hold", "0.5")
    assert done.returncode == 0, done.stdout + done.stderr
    steps = [line for line in done.stdout.splitlines() if line.startswith(("on group", "off group", "holding"))]
    assert steps == ["on group 1: 0,1 at 5 V", "on group 2: 2,3 at 12 V", "holding for 0.5 s",
                     "off group 2: 2,3", "off group 1: 0,1"]
    assert channels_off(telo_sim, range(4))


def test_power_up_ramps_down_when_a_channel_fails(telo_sim):
    # 12 V into the simulator's 5 ohm load is 2.4 A, above the maximum of 1.5 A.
    failed = run_example("power_up.py", "--device", telo_sim.device, "--rate", "100", "--max-current", "1.5")
    assert failed.returncode == 1, failed.stdout + failed.stderr
    assert "failure: channel 2" in failed.stdout and "current too high" in failed.stdout
    assert failed.stdout.index("off group 2") < failed.stdout.index("off group 1")
    assert channels_off(telo_sim, range(4))


def test_power_up_ramps_down_on_ctrl_c(telo_sim):
    process = subprocess.Popen([sys.executable, os.path.join(EXAMPLES, "power_up.py"), "--device", telo_sim.device,
                                "--rate", "100", "--hold", "3600"], stdout=subprocess.PIPE, text=True)
    lines = []
    for line in process.stdout:
        lines.append(line)
        if line.startswith("holding"):
            process.send_signal(signal.SIGINT)
    assert process.wait(timeout=120) == 130, "".join(lines)
    assert "stopped: ramping down\n" in lines and lines[-1] == "done\n"
    assert channels_off(telo_sim, range(4))


def test_stability_log():
    log = run_example("stability_log.py", "--device", "sim:16:0-3", "--interval", "0.05", "--count", "3",
                      "--channels", "1,2")
    assert log.returncode == 0, log.stdout + log.stderr
    lines = log.stdout.splitlines()
    try:
        import pandas  # noqa: F401
        assert lines[0] == "DataFrame of 6 records"
    except ImportError:
        assert lines[0] == "6 records (pandas is not installed: a list of dicts)"
        assert [line.split()[:3] for line in lines[2:]] == [["1", "3", "3"], ["2", "3", "3"]]


@pytest.mark.zax_sim_options("--fans", "3")
def test_fan_check(zax_sim):
    good = run_example("fan_check.py", zax_sim.address)
    assert good.returncode == 0, good.stdout + good.stderr
    assert [line.split()[0] for line in good.stdout.splitlines()[1:]] == ["fan1", "fan2", "fan3"]
    assert zax_sim.command("store fanSpeed.2 100") == "OK"
    slow = run_example("fan_check.py", zax_sim.address)
    assert slow.returncode == 1
    assert "fan2 100 RPM FAILED" in slow.stdout
    zax_sim.command("drop on")
    silent = run_example("fan_check.py", zax_sim.address)
    assert silent.returncode == 2
