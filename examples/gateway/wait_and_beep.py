#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Wait for a card on one reader of a kreader gateway, then make that reader beep.

    wait_and_beep.py [--host H] [--port P] [--site S] [--ca CA] [--user U --password-file F] READER

Subscribes to kreader/SITE/READER/card (QoS 1), and on the first arrival publishes
{"command": "beep"} to kreader/SITE/READER/cmd with an MQTT 5 response topic and correlation
data, waits for the answer and prints it. Debian's python3-paho-mqtt.
"""

import argparse
import json
import sys
import threading
import uuid

import paho.mqtt.client as mqtt
from paho.mqtt.packettypes import PacketTypes
from paho.mqtt.properties import Properties


def main() -> int:
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("reader")
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, default=1883)
    p.add_argument("--site", default="canteen")
    p.add_argument("--ca", help="the CA file of a TLS broker")
    p.add_argument("--user")
    p.add_argument("--password-file")
    p.add_argument("--timeout", type=float, default=60.0, help="seconds to wait for a card")
    a = p.parse_args()

    base = f"kreader/{a.site}/{a.reader}"
    reply_topic = f"replies/wait-and-beep/{uuid.uuid4().hex}"
    token = uuid.uuid4().bytes
    done = threading.Event()
    result = {}

    client = mqtt.Client(client_id="", protocol=mqtt.MQTTv5)
    if a.ca:
        client.tls_set(ca_certs=a.ca)
    if a.user:
        password = None
        if a.password_file:
            with open(a.password_file) as f:
                password = f.readline().rstrip("\r\n")
        client.username_pw_set(a.user, password)

    def on_connect(c, userdata, flags, rc, properties=None):
        if rc != 0:
            print(f"the broker refused: {rc}", file=sys.stderr)
            done.set()
            return
        c.subscribe([(f"{base}/card", 1), (reply_topic, 1)])

    def on_message(c, userdata, msg):
        try:
            body = json.loads(msg.payload)
        except ValueError:
            return
        if msg.topic == f"{base}/card" and body.get("event") == "arrived" and "card" not in result:
            result["card"] = body
            print(f"card {body['uid']} ({body['kind']}) on {body['reader']}")
            props = Properties(PacketTypes.PUBLISH)
            props.ResponseTopic = reply_topic
            props.CorrelationData = token
            c.publish(f"{base}/cmd", json.dumps({"command": "beep"}), qos=1, properties=props)
        elif msg.topic == reply_topic:
            corr = getattr(msg.properties, "CorrelationData", None)
            if corr == token:
                result["reply"] = body
                done.set()

    client.on_connect = on_connect
    client.on_message = on_message
    client.connect(a.host, a.port)
    client.loop_start()
    finished = done.wait(a.timeout)
    client.loop_stop()
    client.disconnect()
    if not finished or "reply" not in result:
        print("no card, or no answer to the beep, in time", file=sys.stderr)
        return 1
    print("beep:", json.dumps(result["reply"]))
    return 0 if result["reply"].get("ok") else 1


if __name__ == "__main__":
    sys.exit(main())
