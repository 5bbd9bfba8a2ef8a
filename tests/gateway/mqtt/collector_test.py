"""The collector of docs/ against a real Mosquitto on loopback: the plates of
two gateways land in the table once each, QoS 1 duplicates dropped by
(gateway, sequence)."""
import json
import os
import socket
import sqlite3
import subprocess
import sys
import time

import paho.mqtt.client as mqtt

COLLECTOR = os.environ.get("KIV_MQTT_COLLECTOR",
                           os.path.join(os.path.dirname(__file__), "../../../docs/mqtt_collector.py"))


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_for(condition, limit=30.0):
    end = time.monotonic() + limit
    while not condition():
        if time.monotonic() > end:
            return False
        time.sleep(0.02)
    return True


def test_collector_stores_each_plate_once(tmp_path):
    port = free_port()
    conf = tmp_path / "mosquitto.conf"
    lines = [f"listener {port} 127.0.0.1", "allow_anonymous true"]
    if os.geteuid() == 0:
        lines.append("user root")
    conf.write_text("\n".join(lines) + "\n")
    broker = subprocess.Popen(["/usr/sbin/mosquitto", "-c", str(conf)],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    collector = None
    try:
        def accepts():
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                return True
            except OSError:
                return False
        assert wait_for(accepts)
        db = tmp_path / "plates.db"
        collector = subprocess.Popen(
            [sys.executable, COLLECTOR, "--port", str(port), "--db", str(db), "--limit", "3",
             "--topic", "kiv2zolt/+/plates/+"],
            stdout=subprocess.PIPE, text=True)
        assert collector.stdout.readline().strip() == "subscribed"

        publisher = mqtt.Client(client_id="test-publisher")
        publisher.connect("127.0.0.1", port)
        publisher.loop_start()
        messages = [("north", 1, "A111AA"), ("north", 1, "A111AA"),  # a duplicate
                    ("south", 1, "B222BB"), ("north", 2, "C333CC")]
        for gateway, sequence, plate in messages:
            payload = json.dumps({"gateway": gateway, "sequence": sequence, "camera": 1,
                                  "plate": plate, "time": None, "utc": None})
            publisher.publish(f"kiv2zolt/{gateway}/plates/1", payload, qos=1).wait_for_publish()
        publisher.publish("kiv2zolt/north/plates/1", b"not json", qos=1).wait_for_publish()
        publisher.loop_stop()
        publisher.disconnect()

        assert collector.wait(timeout=30) == 0
        rows = sqlite3.connect(db).execute(
            "SELECT gateway, sequence, plate FROM plates ORDER BY gateway, sequence").fetchall()
        assert rows == [("north", 1, "A111AA"), ("north", 2, "C333CC"), ("south", 1, "B222BB")]
    finally:
        if collector is not None and collector.poll() is None:
            collector.kill()
        broker.terminate()
        broker.wait(timeout=20)
