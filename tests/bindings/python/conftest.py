"""Fixtures of the kivdll tests: simulated video servers (kiv-server-sim) on
loopback and a Client over the built library.

The paths come from CTest's environment: KIVDLL_LIBRARY (the built library),
KIV_SERVER_SIM (the simulator), KIVDLL_INCLUDE_DIR (the folder of KivDll.h).
A missing one fails the tests rather than skipping them.
"""

import os
import selectors
import subprocess

import pytest

import kivdll

START_SECONDS = 30


def required(name):
    value = os.environ.get(name)
    if not value:
        pytest.fail(f"the environment variable {name} is not set (run the tests through CTest)")
    return value


# One server: cameras 1..8, a picture of camera 1 and 2, an archive of camera
# 1 and 2, a journal with a text in Windows-1251, configurations, an action,
# a detector that is on.
SCENARIO = (
    "[server]\n"
    "first_camera = 1\n"
    "last_camera = 8\n"
    "offer_version = yes\n"
    "[camera 1]\n"
    "name = North gate\n"
    "picture = 20:15000 36:40\n"
    "detector = on\n"
    "[camera 2]\n"
    "name = \u0412\u044a\u0435\u0437\u0434\n"
    "picture = 20:9000\n"
    "[archive 0]\n"
    "series = 2024-05-01 10:00:00, 5, 2, 1, 1000, 0\n"
    "series = 2024-05-01 10:00:01, 5, 2, 2, 700, 30\n"
    "[journal]\n"
    "start_item = 10\n"
    "entry = 2024-05-01 10:00:00, Door opened\n"
    "entry = 2024-05-01 10:05:00, \u0414\u0432\u0435\u0440\u044c closed\n"
    "[config day]\n"
    "data = cameras 1-8\n"
    "[answers]\n"
    "run_config = day\n"
    "tele_result = 7\n"
    "switch_result = 1\n"
    "[action 3]\n"
    "name = Open gate\n"
).encode("cp1251")


class Simulator:
    """kiv-server-sim on a free loopback port."""

    def __init__(self, scenario_path, *extra):
        self.process = subprocess.Popen(
            [required("KIV_SERVER_SIM"), "--port", "0", "--scenario", str(scenario_path), *extra],
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
        )
        line = self._first_line()
        if not line.startswith("listening on "):
            self.stop()
            pytest.fail(f"kiv-server-sim did not start: {line!r}")
        self.host, _, port = line.split()[-1].rpartition(":")
        self.port = int(port)

    def _first_line(self):
        selector = selectors.DefaultSelector()
        selector.register(self.process.stdout, selectors.EVENT_READ)
        ready = selector.select(START_SECONDS)
        selector.close()
        return self.process.stdout.readline().decode() if ready else ""

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(START_SECONDS)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(START_SECONDS)
        self.process.stdout.close()
        self.process.stderr.close()


@pytest.fixture
def scenario_file(tmp_path):
    path = tmp_path / "gate.txt"
    path.write_bytes(SCENARIO)
    return path


@pytest.fixture
def sim(scenario_file):
    simulator = Simulator(scenario_file)
    yield simulator
    simulator.stop()


@pytest.fixture
def client():
    required("KIVDLL_LIBRARY")
    with kivdll.Client() as opened:
        yield opened


@pytest.fixture
def server(client, sim):
    return client.connect(sim.host, sim.port, timeout=20)
