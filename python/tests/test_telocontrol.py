"""telocontrol against the in-process simulator (TELO_USB's sim: texts) and telo-sim's pseudo
terminal. Expected values come from the channel records' scaling, the configuration file's
layout, telo-sim's own account of what reached it and telocontrol-cli as a peer."""

import multiprocessing
import os
import signal
import subprocess
import threading
import time
import xml.etree.ElementTree as ET

import pytest

import telocontrol
from conftest import BIN


def cli(device, *args):
    env = dict(os.environ, TELO_USB=device)
    return subprocess.run([os.path.join(BIN, "telocontrol-cli"), *args], env=env, capture_output=True, text=True,
                          timeout=120)


def interrupt_soon(seconds=0.3):
    timer = threading.Timer(seconds, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    return timer


@pytest.mark.parametrize("device, serial, type_name, channels", [
    ("sim:16:0-3", "SIM0001", "KV740", [0, 1, 2, 3]),
    ("sim:18:0,3,5:CRX7", "CRX7", "CRIX", [0, 3, 5]),
    ("sim:17:1-2:VQ", "VQ", "VQZ", [1, 2]),
])
def test_open_names_the_supply_and_its_channels(device, serial, type_name, channels):
    with telocontrol.Supply.open(device) as s:
        assert (s.serial, s.type_name, [c.number for c in s.channels]) == (serial, type_name, channels)
        assert s.channel(channels[-1]).serial == 1000 + channels[-1]
    assert s.closed


@pytest.mark.parametrize("device, error", [
    ("nonsense", ValueError),
    ("sim:99:0-3", ValueError),
    ("sim:16:none", telocontrol.NoAnswer),               # the search finds no channel
    ("sim:16:0-1:A;sim:16:0-1:B", telocontrol.Error),    # two supplies, none chosen
])
def test_open_failures(device, error):
    with pytest.raises(error):
        telocontrol.Supply.open(device)
    # Nothing stays open after a failed open.
    with telocontrol.Supply.open("sim:16:0") as s:
        assert s.serial == "SIM0001"


def test_one_supply_per_process_and_the_choice_of_several():
    with telocontrol.Supply.open("sim:16:0-1:A;sim:16:0-3:B", serial="B") as s:
        assert s.serial == "B"
        with pytest.raises(telocontrol.AlreadyOpen, match="B is already open"):
            telocontrol.Supply.open("sim:16:0-1:C")
        with pytest.raises(ValueError, match="channel 5 was not found"):
            s.channel(5)
    with pytest.raises(telocontrol.Error, match="closed"):
        s.channels


def test_missing_channel_is_a_value_error():
    with telocontrol.Supply.open("sim:16:0-3") as s:
        for n in (4, 127, -1):
            with pytest.raises(ValueError):
                s.channel(n)


def _serial_of(device):
    with telocontrol.Supply.open(device) as s:
        return s.serial, [m.ok for m in s.measure()]


def test_several_supplies_one_process_each():
    context = multiprocessing.get_context("spawn")
    with context.Pool(2) as pool:
        results = pool.map(_serial_of, ["sim:16:0-1:P1", "sim:18:0-2:P2"])
    assert results == [("P1", [True, True]), ("P2", [True, True, True])]


def test_scaled_values_round_half_away_from_zero():
    # Voltages are raw x 2^-10: half a step above 10 V is written as the step above.
    with telocontrol.Supply.open("sim:16:0-3") as s:
        ch = s.channel(2)
        for volts, stored in [(12.5, 12.5), (10.00048828125, 10.0009765625), (9.99951171875, 10.0), (0.00146484375, 0.001953125)]:
            ch.set("unom", volts)
            assert ch.get("unom") == stored
        ch.set("rampUp", 33)
        ch.set("ErrorAction.power", 2)
        config = ch.config()
        assert (config["rampUp"], config["User.ErrorAction.power"]) == (33, 2)
        # The failure-action word keeps its other fields (power is bits 10-11).
        assert config["errorAction"] & 0x0C00 == 0x0800


@pytest.mark.parametrize("device, present, absent", [
    ("sim:16:0", ["unom", "inom", "rampUp", "maxUModule"], ["Configuration.ugain"]),
    ("sim:17:0", ["Configuration.ugain", "maxUSense", "idGroup"], ["unom", "rampUp", "maxUModule"]),
])
def test_fields_follow_the_device_type(device, present, absent):
    with telocontrol.Supply.open(device) as s:
        ch = s.channel(0)
        config = ch.config()
        assert set(present) <= set(config)
        assert not set(absent) & set(config)
        for name in absent:
            with pytest.raises(ValueError, match="has no configuration field"):
                ch.get(name)
        # A VQZ measures no terminal voltage: its records carry none.
        assert (ch.measure().terminal_voltage is None) == (s.type_name == "VQZ")


@pytest.mark.parametrize("name, value, words", [
    ("rampUp", 70000, ["rampUp", "70000", "0 ... 65535"]),
    ("rampUp", -1, ["rampUp", "-1"]),
    ("rampUp", 2.5, ["rampUp", "whole"]),
    ("unom", 40.0, ["unom", "40", "31.9990234375"]),
    ("unom", float("nan"), ["unom"]),
    ("unom", "12", ["unom", "number"]),
    ("idGroup", 0, ["idGroup", "1 ... 127"]),
    ("nosuchfield", 1, ["nosuchfield", "rampUp"]),
    ("Calibration.calUSen.gain", 5, ["calibration mode"]),
    ("Calibration.serialNumber", 5, ["reference"]),
])
def test_bad_values_are_refused_before_anything_is_sent(telo_sim, name, value, words):
    with telocontrol.Supply.open(telo_sim.device) as s:
        ch = s.channel(1)
        before = telo_sim.requests()
        with pytest.raises(ValueError) as raised:
            ch.set(name, value)
        assert telo_sim.requests() == before
        for word in words:
            assert word in str(raised.value)


def test_refusal_and_no_answer_are_told_apart(telo_sim):
    with telocontrol.Supply.open(telo_sim.device, dialog_rounds=1) as s:
        ch = s.channel(1)
        ch.set("rampUp", 40)
        assert telo_sim.command("param-refuse 1 0x2006 1") == "ok"  # rampUp is at user offset 6
        with pytest.raises(telocontrol.Refused) as refused:
            ch.set("rampUp", 50)
        assert (refused.value.field, refused.value.value) == ("rampUp", 50)
        assert isinstance(refused.value.code, int) and refused.value.code != 0
        assert ch.get("rampUp") == 40  # the channel kept its value

        telo_sim.stop()
        with pytest.raises(telocontrol.NoAnswer):
            ch.get("rampUp")
        silent = ch.measure()
        assert not silent.ok
        assert [silent.sense_voltage, silent.current, silent.terminal_voltage, silent.temperature, silent.on,
                silent.status, silent.flags] == [None] * 7
        assert silent.as_dict()["state"] == "no answer"
        telo_sim.cont()


def test_values_set_reach_the_supply(telo_sim):
    with telocontrol.Supply.open(telo_sim.device) as s:
        ch = s.channel(3)
        ch.set("unom", 6.0)
        ch.set("rampUp", 250)
        ch.on()
        assert int(telo_sim.state(3)["status"], 16) & 1
    # telocontrol-cli reads back what the supply holds.
    show = cli(telo_sim.device, "show", "3").stdout
    assert "unom = 6.00000 V (raw 6144)" in show
    assert "rampUp = 250" in show


def test_ramp_to_reaches_the_voltage_and_switches_on():
    with telocontrol.Supply.open("sim:16:0-3") as s:
        ch = s.channel(0)
        m = ch.ramp_to(5.0, rate=50, timeout=60)
        assert m.ok and m.on and abs(m.sense_voltage - 5.0) <= 0.05
        assert "voltage rising" not in m.flags
        assert ch.get("rampUp") == 50 and ch.get("rampDown") == 50
        with pytest.raises(ValueError):
            ch.ramp_to(100.0)
        with pytest.raises(ValueError):
            ch.ramp_to(5.0, timeout=0)


def test_ramp_to_raises_fault_when_supervision_switches_off():
    # 10 V into the simulator's 5 ohm load is 2 A, above a user current maximum of 1 A.
    with telocontrol.Supply.open("sim:16:0-3") as s:
        ch = s.channel(1)
        ch.set("maxCurrent", 1.0)
        with pytest.raises(telocontrol.Fault) as fault:
            ch.ramp_to(10.0, rate=100, timeout=60)
        assert fault.value.measurement.ok


def test_ramp_to_times_out_in_current_limit():
    with telocontrol.Supply.open("sim:16:0-3") as s:
        ch = s.channel(2)
        ch.set("inom", 0.5)  # 2.5 V at most into 5 ohm
        with pytest.raises(TimeoutError, match="current limit"):
            ch.ramp_to(10.0, rate=100, timeout=1.5)


def test_measure_all_channels_of_a_crix():
    with telocontrol.Supply.open("sim:18:0-126") as s:
        records = s.measure()
        assert [r.channel for r in records] == list(range(127))
        assert all(r.ok and r.supply == "SIM0001" for r in records)
        assert [r.channel for r in s.measure([5, 3])] == [5, 3]
        with pytest.raises(ValueError):
            s.measure([127])


def test_monitor_yields_the_records_of_the_cli():
    with telocontrol.Supply.open("sim:16:0-3") as s:
        s.channel(1).on()
        records = list(s.monitor(interval=0.05, count=3, channels=[1, 2]))
    assert [r.channel for r in records] == [1, 2] * 3
    header = telocontrol.Measurement.csv_header().strip().split(",")
    for r in records:
        fields = r.csv().strip().split(",")
        assert len(fields) == len(header)
        row = dict(zip(header, fields))
        assert row["channel"] == str(r.channel) and row["state"] == "ok"
        assert r.as_dict()["on"] == r.on == (r.channel == 1)
        assert r.time.utcoffset().total_seconds() == 0


@pytest.mark.parametrize("arguments", [
    dict(interval=0), dict(interval=-1), dict(interval=float("inf")), dict(count=0),
    dict(duration=0), dict(count=2, duration=5), dict(channels=[9]),
])
def test_monitor_arguments_are_checked(arguments):
    with telocontrol.Supply.open("sim:16:0-3") as s:
        with pytest.raises(ValueError):
            s.monitor(**arguments)


def test_ctrl_c_ends_a_monitor_wait_and_a_ramp():
    with telocontrol.Supply.open("sim:16:0-3") as s:
        # The second round would come an hour later.
        timer = interrupt_soon()
        with pytest.raises(KeyboardInterrupt):
            for _ in s.monitor(interval=3600, count=2):
                pass
        timer.join()
        s.channel(0).set("inom", 0.1)
        timer = interrupt_soon()
        with pytest.raises(KeyboardInterrupt):
            s.channel(0).ramp_to(20.0, timeout=3600)
        timer.join()
        assert s.measure()[0].ok  # the supply is still usable


def test_exchanges_release_the_gil(telo_sim):
    """While a call waits for a silent supply, other Python threads run."""
    stamps = []
    done = threading.Event()

    def tick():
        while not done.is_set():
            stamps.append(time.monotonic())
            time.sleep(0.01)

    with telocontrol.Supply.open(telo_sim.device, dialog_rounds=1) as s:
        telo_sim.stop()
        thread = threading.Thread(target=tick)
        thread.start()
        start = time.monotonic()
        record = s.channel(0).measure()
        end = time.monotonic()
        done.set()
        thread.join()
        telo_sim.cont()
    assert not record.ok
    assert any(start < t < end for t in stamps)


def test_save_and_restore(tmp_path):
    path = str(tmp_path / "rack.pscfg")
    with telocontrol.Supply.open("sim:16:0-3") as s:
        s.channel(2).set("rampUp", 77)
        assert s.save(path) == [0, 1, 2, 3]
        user = ET.parse(path).getroot().find("Output/U2/User")
        assert user.get("rampUp") == "77"
        s.channel(2).set("rampUp", 11)
        lines = s.restore(path, user_only=True)
        assert "U2 -> U2 copied" in lines
        assert s.channel(2).get("rampUp") == 77
        with pytest.raises(ValueError, match="calibration mode"):
            s.restore(path, configuration=True)
        with pytest.raises(OSError):
            s.restore(str(tmp_path / "missing.pscfg"))
        # A file channel that is not in the file: the copy fails and says so.
        with pytest.raises(telocontrol.Error, match="U9"):
            s.restore(path, from_channel=9, to=[1])


def test_calibration_mode_opens_the_factory_fields():
    with telocontrol.Supply.open("sim:16:0-3", calibration=True) as s:
        assert s.calibration
        s.channel(0).set("Calibration.calUSen.gain", 32000)
        assert s.channel(0).get("Calibration.calUSen.gain") == 32000
