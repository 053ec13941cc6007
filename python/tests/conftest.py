"""Fixtures of the Python modules' suite: the simulators as processes of their own (telo-sim on a
pseudo terminal, zax-sim on a free loopback port), each with its control commands on standard
input, so that a test can ask the simulator what reached it."""

import os
import signal
import subprocess
import sys
import tempfile

import pytest

BIN = os.environ.get("VARNOK_BUILD_BIN", os.path.join(os.path.dirname(__file__), "..", "..", "build", "bin"))
EXAMPLES = os.environ.get("VARNOK_EXAMPLES", os.path.join(os.path.dirname(__file__), "..", "examples"))


class Simulator:
    """A simulator process that answers one line per control command."""

    def __init__(self, argv, env=None):
        self.process = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True, bufsize=1, env=env)
        self.stopped = False

    def line(self):
        text = self.process.stdout.readline()
        if not text:
            raise RuntimeError("the simulator ended: %s" % self.process.args)
        return text.rstrip("\n")

    def command(self, text):
        self.process.stdin.write(text + "\n")
        self.process.stdin.flush()
        return self.line()

    def stop(self):
        """Holds the process still: it answers nothing until cont()."""
        os.kill(self.process.pid, signal.SIGSTOP)
        self.stopped = True

    def cont(self):
        os.kill(self.process.pid, signal.SIGCONT)
        self.stopped = False

    def close(self):
        if self.stopped:
            self.cont()
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=30)
        self.process.stdin.close()
        self.process.stdout.close()


class TeloSim(Simulator):
    def __init__(self, *options):
        super().__init__([os.path.join(BIN, "telo-sim"), "--control", *options])
        self.path = self.line()
        if not self.path.startswith("/dev/"):
            raise RuntimeError("telo-sim printed %r instead of its terminal" % self.path)

    @property
    def device(self):
        return "tty:" + self.path

    def requests(self):
        return int(self.command("requests"))

    def state(self, channel):
        """The channel's state as the simulator keeps it: {'status': ..., 'usense': ...}."""
        return dict(item.split("=", 1) for item in self.command("get %d" % channel).split())


class ZaxSim(Simulator):
    def __init__(self, *options):
        self.directory = tempfile.TemporaryDirectory()
        super().__init__([os.path.join(BIN, "zax-sim"), "--listen", "udp:127.0.0.1:0", "--state-dir",
                          os.path.join(self.directory.name, "agent"), *options])
        word, address = self.line().split()
        if word != "READY":
            raise RuntimeError("zax-sim did not start")
        self.address = address[len("udp:"):]

    def get(self, name):
        return self.command("get " + name)

    def close(self):
        super().close()
        self.directory.cleanup()


@pytest.fixture
def telo_sim(request):
    """telo-sim with the options of the test's `telo_sim_options` mark (default four channels)."""
    mark = request.node.get_closest_marker("telo_sim_options")
    sim = TeloSim(*(mark.args if mark else ("--channels", "0-3")))
    yield sim
    sim.close()


@pytest.fixture
def zax_sim(request):
    mark = request.node.get_closest_marker("zax_sim_options")
    sim = ZaxSim(*(mark.args if mark else ()))
    yield sim
    sim.close()


@pytest.fixture(autouse=True)
def snmp_environment(tmp_path, monkeypatch):
    """The SNMP library reads no configuration or MIB settings of the machine's, and the
    communities come from no variable the test did not set."""
    for name in ("MIBS", "MIBDIRS", "ZAXCONTROL_READ_COMMUNITY", "ZAXCONTROL_WRITE_COMMUNITY", "TELO_USB"):
        monkeypatch.delenv(name, raising=False)
    monkeypatch.setenv("SNMPCONFPATH", str(tmp_path))
    monkeypatch.setenv("SNMP_PERSISTENT_DIR", str(tmp_path))


def run_example(name, *args, env=None, **kwargs):
    """Runs an example with this interpreter and the modules of the build."""
    return subprocess.run([sys.executable, os.path.join(EXAMPLES, name), *args], env=env or os.environ.copy(),
                          capture_output=True, text=True, timeout=300, **kwargs)


def pytest_configure(config):
    config.addinivalue_line("markers", "telo_sim_options(*args): options of telo-sim for the telo_sim fixture")
    config.addinivalue_line("markers", "zax_sim_options(*args): options of zax-sim for the zax_sim fixture")
