"""The kivdll package against the real library and kiv-server-sim: one call
per family, and failures surfacing as exceptions."""

import ctypes
import datetime
import os
import pathlib
import re
import shutil
import socket
import subprocess
import sys

import pytest

import kivdll

def test_records_match_the_c_header(tmp_path):
    include = os.environ.get("KIVDLL_INCLUDE_DIR")
    assert include, "KIVDLL_INCLUDE_DIR is not set"
    compiler = shutil.which("cc")
    assert compiler, "no C compiler (cc)"
    source = tmp_path / "sizes.c"
    prints = "".join(
        f'    printf("{name} %zu\\n", sizeof({name}));\n' for name in kivdll.RECORDS
    )
    source.write_text(
        "#include <stdio.h>\n#include <KivDll.h>\nint main(void) {\n" + prints
        + '    printf("version %d.%d.%d\\n", KIVDLL_VERSION_MAJOR, KIVDLL_VERSION_MINOR,'
        " KIVDLL_VERSION_PATCH);\n    return 0;\n}\n"
    )
    program = tmp_path / "sizes"
    subprocess.run([compiler, "-std=c11", "-I", include, str(source), "-o", str(program)],
                   check=True, timeout=120)
    output = subprocess.run([str(program)], check=True, capture_output=True, text=True,
                            timeout=60).stdout
    reported = dict(line.split() for line in output.splitlines())
    for name, record in kivdll.RECORDS.items():
        assert int(reported[name]) == ctypes.sizeof(record), name
    assert reported["version"] == kivdll.__version__


def test_a_library_that_cannot_be_loaded_raises(monkeypatch, tmp_path):
    monkeypatch.setenv("KIVDLL_LIBRARY", str(tmp_path / "libKivDll.so.1"))
    with pytest.raises(kivdll.LibraryNotFound, match="KIVDLL_LIBRARY"):
        kivdll.Client()


def test_connect_describe_and_state(client, sim):
    server = client.connect(sim.host, sim.port, timeout=20)
    assert server.state() is kivdll.SocketState.CONNECTED
    assert server.state().text == "connected"
    data = server.data
    assert (data.first_camera, data.last_camera, data.protocol_version) == (1, 8, 702)
    assert server.describe() == data


def test_a_refused_connect_raises_with_the_state(client):
    # A bound socket that does not listen refuses connections.
    with socket.socket() as bound:
        bound.bind(("127.0.0.1", 0))
        with pytest.raises(kivdll.KivConnectionError) as raised:
            client.connect("127.0.0.1", bound.getsockname()[1], timeout=20)
    assert raised.value.state is kivdll.SocketState.REFUSED
    assert raised.value.state.text == "connection refused (6)"
    assert raised.value.code == 10061
    # The failed server leaves nothing behind: the next open takes its slot.
    assert client.servers == []
    assert client.open("127.0.0.1", 1).slot == 1


def test_a_silent_server_raises_a_timeout_and_is_not_kept(client, scenario_file):
    from conftest import Simulator

    simulator = Simulator(scenario_file, "--fault", "silent")
    try:
        client.set_timeouts(piece=0.3, request=5)
        with pytest.raises(kivdll.KivTimeout) as raised:
            client.connect(simulator.host, simulator.port, timeout=20)
        assert raised.value.code == 10060
        assert isinstance(raised.value, kivdll.KivError)
        assert client.servers == []
    finally:
        client.set_timeouts(piece=10, request=60)
        simulator.stop()


@pytest.mark.parametrize("limits", [
    {"piece": 0.0004}, {"connect": -1}, {"request": 3600.5}, {"piece": 0.0015},
])
def test_set_timeouts_refuses_what_it_cannot_hold(client, server, limits):
    with pytest.raises(ValueError):
        client.set_timeouts(**limits)
    with pytest.raises(ValueError):
        server.set_timeouts(**limits)
    client.set_timeouts(connect=20, piece=0.001, request=3600)
    server.set_timeouts(piece=2.5)
    client.set_timeouts(piece=10, request=60)


def test_states_in_the_library_words_keep_their_number(client):
    state = kivdll.SocketState(12345)
    assert int(state) == 12345
    assert state.text == "unknown code (12345)"
    assert kivdll.SocketState(10054).text == "connection reset by the server (10054)"
    assert client.library_version == kivdll.__version__


def test_live_pictures_per_part(server):
    pictures = server.live([1, 2, 3])
    assert [p.camera for p in pictures] == [1, 2, 3]
    assert {part: len(data) for part, data in pictures[0].parts.items()} == {36: 40, 20: 15000}
    assert {part: len(data) for part, data in pictures[1].parts.items()} == {20: 9000}
    assert pictures[2].parts == {}
    assert all(isinstance(data, bytes) for data in pictures[0].parts.values())


def test_archive_frames_merged_in_time_order(client, server):
    start = datetime.datetime(2024, 5, 1, 10, 0, 0)
    frames = list(client.archive(0, start, end=start + datetime.timedelta(seconds=4.5)))
    assert [f.camera for f in frames] == [1, 2, 1, 2, 1]
    assert [f.time for f in frames] == [start + datetime.timedelta(seconds=s) for s in range(5)]
    assert (len(frames[0].part1), frames[0].part2) == (1000, b"")
    assert (len(frames[1].part1), len(frames[1].part2)) == (700, 30)
    # Only camera 2, to the end of the archive.
    assert [f.camera for f in client.archive(0, start, cameras=[2])] == [2] * 5


def test_journal_entries_with_dates_and_decoded_texts(server):
    entries = server.journal(last=10)
    assert [(e.number, e.time, e.text) for e in entries] == [
        (10, datetime.datetime(2024, 5, 1, 10, 0), "Door opened"),
        (11, datetime.datetime(2024, 5, 1, 10, 5), "\u0414\u0432\u0435\u0440\u044c closed"),
    ]
    assert server.journal(last=1) == entries[1:]
    assert server.latest_event()[1] == "\u0414\u0432\u0435\u0440\u044c closed"


def test_configuration_round_trip_and_names(server):
    assert server.run_config() == "day"
    assert server.read_config("day") == b"cameras 1-8"
    server.write_config("night", b"cameras 1-2")
    assert server.read_config("night") == b"cameras 1-2"
    assert server.camera_name(2) == "\u0412\u044a\u0435\u0437\u0434"
    with pytest.raises(kivdll.KivError) as raised:
        server.read_config("no such configuration")
    assert raised.value.operation == "KivClient_ReadConfigN"
    assert raised.value.result == -1
    assert raised.value.state is kivdll.SocketState.CONNECTED


def test_reads_come_back_as_long_as_the_server_announced(server):
    # Longer than the first room, and ending in zero bytes that are data.
    data = bytes(range(256)) * 273 + b"\0\0\0"
    server.write_config("large", data)
    assert server.read_config("large") == data
    server.write_mask("zeros", b"\0" * 10)
    assert server.read_mask("zeros", room=4) == b"\0" * 10


def test_one_server_closes_and_its_slot_is_reused(client, sim):
    first = client.connect(sim.host, sim.port, timeout=20)
    second = client.connect(sim.host, sim.port, timeout=20)
    first.close()
    assert client.servers == [second]
    with pytest.raises(kivdll.ClientClosed):
        first.state()
    again = client.connect(sim.host, sim.port, timeout=20)
    assert again.slot == first.slot
    assert second.state() is kivdll.SocketState.CONNECTED


def test_camera_control_and_actions(client, server):
    assert server.camera_control(1, 5, b"\x01\x02") == 7
    assert server.switch_console(1) == 1
    actions = client.actions()
    assert [(a.slot, a.number) for a in actions] == [(server.slot, 3)]
    server.run_action(actions[0].number)
    with pytest.raises(ValueError):
        server.camera_control(1, 5, bytes(17))


def test_status_poll_alarms_and_detector(client, server):
    poll = client.poll()
    assert poll.failed == 0
    assert (poll.event_number, poll.event_time) == (11, datetime.datetime(2024, 5, 1, 10, 5))
    assert client.alarm(1).detector == 1
    client.set_detector(1, False)
    client.poll()
    assert client.alarm(1).detector == 0
    assert len(server.dio_status()) == 3088


@pytest.mark.parametrize(
    "call",
    [
        pytest.param(lambda client, server: server.live([1]), id="live"),
        pytest.param(lambda client, server: list(client.archive(0, 45413.0)), id="archive"),
        pytest.param(lambda client, server: server.journal(), id="journal"),
        pytest.param(lambda client, server: server.run_config(), id="configuration"),
        pytest.param(lambda client, server: server.switch_console(1), id="control"),
        pytest.param(lambda client, server: server.dio_status(), id="status"),
    ],
)
def test_a_lost_server_raises_with_the_export_result_and_state(client, sim, call):
    server = client.connect(sim.host, sim.port, timeout=20)
    sim.stop()
    with pytest.raises(kivdll.KivError) as raised:
        call(client, server)
    assert raised.value.operation.startswith("KivClient_")
    assert raised.value.result in (-1, 0)
    assert isinstance(raised.value.state, kivdll.SocketState)


def test_the_readme_example_runs(sim):
    readme = pathlib.Path(__file__).parents[3] / "bindings" / "python" / "README.md"
    example = re.search(r"```python\n(.*?)```", readme.read_text(), re.S).group(1)
    assert len(example.splitlines()) <= 15
    run = subprocess.run([sys.executable, "-c", example, f"{sim.host}:{sim.port}"],
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    assert "camera 1: part 36: 40 bytes, part 20: 15000 bytes\n" in run.stdout
    assert "camera 3: no picture\n" in run.stdout
    assert run.stdout.endswith("11: 01.05.2024 10:05:00  \u0414\u0432\u0435\u0440\u044c closed\n")


def test_one_client_owns_the_library_and_its_servers_die_with_it(sim):
    first = kivdll.Client()
    try:
        with pytest.raises(kivdll.ClientInUse):
            kivdll.Client()
        old = first.connect(sim.host, sim.port, timeout=20)
        first.close()
        # The slot of the old handle now belongs to another connection.
        new = first.connect(sim.host, sim.port, timeout=20)
        assert new.slot == old.slot
        for call in (old.state, old.describe, lambda: old.live([1]), old.journal_count):
            with pytest.raises(kivdll.ClientClosed):
                call()
        assert new.state() is kivdll.SocketState.CONNECTED
    finally:
        first.close()
    # Closed, it leaves the library to the next Client; dropped unclosed, too.
    second = kivdll.Client()
    second.connect(sim.host, sim.port, timeout=20)
    del second
    kivdll.Client().close()
    with kivdll.Client() as third:
        with pytest.raises(ValueError, match="1..65535"):
            third.open(sim.host, 70537)


def _frames_scenario(path, count):
    lines = ["[server]", "first_camera = 1", "last_camera = 2", "[archive 0]",
             f"series = 2024-05-01 10:00:00, {count}, 1, 1, 200000, 0"]
    path.write_text("\n".join(lines) + "\n")
    return path


def test_a_server_lost_during_the_archive_raises_and_polls_as_down(client, tmp_path):
    from conftest import Simulator

    simulator = Simulator(_frames_scenario(tmp_path / "long.txt", 5000))
    try:
        server = client.connect(simulator.host, simulator.port, timeout=20)
        frames = client.archive(0, datetime.datetime(2024, 5, 1, 10, 0, 0))
        assert next(frames).camera == 1
        simulator.process.kill()
        simulator.process.wait(30)
        with pytest.raises(kivdll.KivError) as raised:
            for _ in frames:
                pass
        assert raised.value.state is not kivdll.SocketState.CONNECTED
        assert client.poll().down == (server,)
    finally:
        simulator.stop()


def test_installs_with_pip_in_a_plain_venv_without_the_network(tmp_path):
    package = pathlib.Path(__file__).parents[3] / "bindings" / "python"
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", str(venv)], check=True, timeout=300)
    python = venv / "bin" / "python"
    env = {**os.environ, "PIP_NO_INDEX": "1", "PIP_DISABLE_PIP_VERSION_CHECK": "1"}
    env.pop("PYTHONPATH", None)
    install = subprocess.run(
        [str(python), "-m", "pip", "install", "--no-index", str(package)],
        capture_output=True, text=True, timeout=300, env=env, cwd=tmp_path)
    assert install.returncode == 0, install.stdout + install.stderr
    check = subprocess.run(
        [str(python), "-c",
         "import importlib.resources, kivdll; "
         "print(kivdll.__file__); "
         "print(importlib.resources.files('kivdll').joinpath('py.typed').is_file()); "
         "kivdll.Client().close()"],
        capture_output=True, text=True, timeout=120, env=env, cwd=tmp_path)
    assert check.returncode == 0, check.stderr
    where, typed = check.stdout.split()
    assert where.startswith(str(venv)) and typed == "True"
