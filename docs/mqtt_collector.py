#!/usr/bin/env python3
"""Collects the plates of many Kiv2Zolt gateways from one MQTT broker into a
SQLite table, once each: a plate that QoS 1 delivers twice (same gateway,
same sequence number) is stored once.

    mqtt_collector.py --host broker.example --db plates.db

The collector's session stays on the broker (a fixed client id, no clean
session), so the plates published while it is stopped wait there for it.
"""
import argparse
import json
import sqlite3
import sys

import paho.mqtt.client as mqtt

SCHEMA = """
CREATE TABLE IF NOT EXISTS plates (
    gateway      TEXT NOT NULL,
    sequence     INTEGER NOT NULL,
    camera       INTEGER,
    plate        TEXT,
    time         TEXT,
    utc          TEXT,
    access_point TEXT,
    direction    TEXT,
    picture      TEXT,
    topic        TEXT,
    PRIMARY KEY (gateway, sequence)
)"""


def store(db, topic, payload):
    """Stores one plate message; True when it was new."""
    try:
        plate = json.loads(payload.decode("utf-8"))
        key = (str(plate["gateway"]), int(plate["sequence"]))
    except (ValueError, KeyError, TypeError) as error:
        print(f"skipped a message on {topic}: {error}", file=sys.stderr)
        return False
    cursor = db.execute(
        "INSERT OR IGNORE INTO plates VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        key + (plate.get("camera"), plate.get("plate"), plate.get("time"),
               plate.get("utc"), plate.get("access_point"),
               plate.get("direction"), plate.get("picture"), topic))
    db.commit()
    return cursor.rowcount == 1


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", default="localhost")
    parser.add_argument("--port", type=int, default=1883)
    parser.add_argument("--topic", default="kiv2zolt/+/plates/+",
                        help="the plates' topics (default %(default)s)")
    parser.add_argument("--client-id", default="kiv2zolt-collector")
    parser.add_argument("--user")
    parser.add_argument("--password-file", help="a file whose first line is the password")
    parser.add_argument("--ca-file", help="TLS: the CA certificates of the broker")
    parser.add_argument("--db", default="plates.db")
    parser.add_argument("--limit", type=int, default=0,
                        help="stop after this many new plates (0: never)")
    args = parser.parse_args()

    db = sqlite3.connect(args.db)
    db.execute(SCHEMA)
    stored = 0

    def on_connect(client, userdata, flags, rc):
        if rc != 0:
            print(f"the broker refused the connection: {mqtt.connack_string(rc)}",
                  file=sys.stderr)
            return
        client.subscribe(args.topic, qos=1)

    def on_subscribe(client, userdata, mid, granted_qos):
        print("subscribed", flush=True)

    def on_message(client, userdata, message):
        nonlocal stored
        if store(db, message.topic, message.payload):
            stored += 1
            if args.limit and stored >= args.limit:
                client.disconnect()

    client = mqtt.Client(client_id=args.client_id, clean_session=False)
    if args.user:
        password = None
        if args.password_file:
            with open(args.password_file, encoding="utf-8") as file:
                password = file.readline().rstrip("\n")
        client.username_pw_set(args.user, password)
    if args.ca_file:
        client.tls_set(ca_certs=args.ca_file)
    client.on_connect = on_connect
    client.on_subscribe = on_subscribe
    client.on_message = on_message
    client.connect(args.host, args.port, keepalive=30)
    client.loop_forever(retry_first_connection=True)
    print(f"{stored} new plates stored in {args.db}", flush=True)


if __name__ == "__main__":
    main()
