"""zaxcontrol against zax-sim on a free loopback port. Expected values come from the simulator's
own account of its objects (its control command get) and from the crate MIB."""

import os
import signal
import threading

import pytest

import zaxcontrol


@pytest.fixture
def crate(zax_sim):
    with zaxcontrol.Crate(zax_sim.address) as c:
        yield c


def test_get_gives_the_value_with_its_type_and_unit(crate, zax_sim):
    sense = crate.get("outputMeasurementSenseVoltage.u1")
    assert (sense.name, sense.type, sense.unit, sense.ok) == ("outputMeasurementSenseVoltage.u1", "Opaque", "V", True)
    assert sense.value == pytest.approx(float(zax_sim.get("outputMeasurementSenseVoltage.u1")), abs=1e-6)
    current = crate.get("outputMeasurementCurrent.u1")
    assert current.unit == "A" and current.text.endswith(" A")
    speed = crate.get("fanSpeed.2")
    assert (speed.value, speed.type, speed.unit) == (int(zax_sim.get("fanSpeed.2")), "Integer32", "RPM")
    description = crate.get("sysDescr.0")
    assert isinstance(description.value, str) and description.unit == ""
    assert crate.get("ipDynamicAddress.0").value.count(".") == 3


def test_set_reaches_the_crate(crate, zax_sim):
    written = crate.set("outputVoltage.u0", 7.25)
    assert written.value == pytest.approx(7.25)
    assert float(zax_sim.get("outputVoltage.u0")) == pytest.approx(7.25)
    crate.set("sysMainSwitch.0", "off")
    assert zax_sim.get("sysMainSwitch.0") == "0"
    crate.set("sysMainSwitch.0", 1)
    assert zax_sim.get("sysMainSwitch.0") == "1"
    crate.set("fanNominalSpeed.0", 2500.0)
    assert zax_sim.get("fanNominalSpeed.0") == "2500"


@pytest.mark.parametrize("name, value, words", [
    ("sysMainSwitch.0", 5, ["sysMainSwitch.0", "5", "off(0), on(1)"]),
    ("sysMainSwitch.0", "maybe", ["sysMainSwitch.0", "maybe"]),
    ("fanNominalSpeed.0", 30000, ["fanNominalSpeed.0", "30000", "0..20000"]),
    ("fanNominalSpeed.0", 2.5, ["whole"]),
    ("outputVoltage.u0", "abc", ["outputVoltage.u0", "abc"]),
    ("outputVoltage.u0", float("nan"), ["outputVoltage.u0"]),
    ("outputVoltage.u0", True, ["outputVoltage.u0"]),
    ("outputMeasurementSenseVoltage.u0", 1.0, ["measurement"]),
    ("ipStaticAddress.0", "10.0.0.256", ["ipStaticAddress.0", "10.0.0.256"]),
    ("noSuchObject.0", 1, ["noSuchObject.0"]),
])
@pytest.mark.zax_sim_options("--no-answer")
def test_bad_values_are_refused_before_anything_is_sent(zax_sim, name, value, words):
    # The crate answers nothing: any request would end in NoAnswer, not ValueError.
    with zaxcontrol.Crate(zax_sim.address, timeout=50, retries=0) as c:
        with pytest.raises(ValueError) as raised:
            c.set(name, value)
        for word in words:
            assert word in str(raised.value)


def test_refusal_and_no_answer_are_told_apart(crate, zax_sim):
    # The MIB gives the nominal voltage no range; the crate takes 0 ... 100 V.
    with pytest.raises(zaxcontrol.Refused) as refused:
        crate.set("outputVoltage.u0", 150.0)
    assert (refused.value.field, refused.value.value) == ("outputVoltage.u0", 150.0)
    assert "wrongValue" in refused.value.code
    assert float(zax_sim.get("outputVoltage.u0")) != 150.0
    zax_sim.command("drop on")
    with pytest.raises(zaxcontrol.NoAnswer):
        crate.get("fanSpeed.1")
    with pytest.raises(zaxcontrol.NoAnswer):
        crate.show()
    zax_sim.command("drop off")
    assert crate.get("fanSpeed.1").ok


@pytest.mark.zax_sim_options("--fans", "3", "--outputs", "2")
def test_show_reads_the_whole_crate(crate, zax_sim):
    objects = crate.show()
    assert [n for n in objects if n.startswith("fanSpeed.")] == ["fanSpeed.1", "fanSpeed.2", "fanSpeed.3"]
    assert objects["fanNumberOfFans.0"].value == 3
    # The crate has two outputs: the others are absent, with the reason and no value.
    assert objects["outputStatus.u1"].ok
    absent = objects["outputStatus.u5"]
    assert (absent.ok, absent.value) == (False, None) and absent.error
    for name in ("fanSpeed.2", "sensorTemperature.temp1", "sysMainSwitch.0"):
        assert objects[name].value == int(zax_sim.get(name))


@pytest.mark.zax_sim_options("--fans", "2", "--outputs", "2")
def test_monitor_yields_the_records_of_the_cli(crate):
    records = list(crate.monitor(interval=0.05, count=2))
    items = [(r.kind, r.item) for r in records]
    round_items = [("output", "u0"), ("output", "u1"), ("fan", "fan1"), ("fan", "fan2")]
    assert items[:4] == round_items
    assert len(items) == 2 * len(items) // 2 and items[: len(items) // 2] == items[len(items) // 2:]
    header = zaxcontrol.Record.csv_header().strip().split(",")
    for r in records:
        row = dict(zip(header, r.csv().strip().split(",")))
        assert row["item"] == r.item and row["state"] == r.state
        assert r.as_dict()["item"] == r.item
    for arguments in (dict(interval=0), dict(count=0), dict(count=1, duration=1)):
        with pytest.raises(ValueError):
            crate.monitor(**arguments)


def test_ctrl_c_ends_a_monitor_wait(crate):
    timer = threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    with pytest.raises(KeyboardInterrupt):
        for _ in crate.monitor(interval=3600, count=2):
            pass
    timer.join()
    assert crate.get("fanSpeed.1").ok


@pytest.mark.zax_sim_options("--read-community", "secret", "--write-community", "secret2")
def test_communities_from_arguments_and_environment(zax_sim, monkeypatch):
    with zaxcontrol.Crate(zax_sim.address, timeout=50, retries=0) as c:
        with pytest.raises(zaxcontrol.NoAnswer):  # the agent ignores a wrong community
            c.get("sysDescr.0")
    monkeypatch.setenv("ZAXCONTROL_READ_COMMUNITY", "secret")
    monkeypatch.setenv("ZAXCONTROL_WRITE_COMMUNITY", "secret2")
    with zaxcontrol.Crate(zax_sim.address) as c:
        assert c.get("sysDescr.0").ok
        c.set("fanNominalSpeed.0", 1800)
    assert zax_sim.get("fanNominalSpeed.0") == "1800"


def test_one_crate_per_process(crate, zax_sim):
    with pytest.raises(zaxcontrol.AlreadyOpen):
        zaxcontrol.Crate(zax_sim.address)
    crate.close()
    with pytest.raises(zaxcontrol.Error, match="closed"):
        crate.get("sysDescr.0")
    with zaxcontrol.Crate(zax_sim.address) as again:
        assert again.get("sysDescr.0").ok


@pytest.mark.parametrize("arguments", [
    dict(timeout=0), dict(retries=21), dict(max_vars=26), dict(mib=""), dict(read_community=""),
])
def test_crate_arguments_are_checked(zax_sim, arguments):
    with pytest.raises(ValueError):
        zaxcontrol.Crate(zax_sim.address, **arguments)


def test_an_unknown_mib_module_is_an_error(zax_sim):
    with pytest.raises(zaxcontrol.Error, match="NO-SUCH-MIB"):
        zaxcontrol.Crate(zax_sim.address, mib="NO-SUCH-MIB")
