#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The MQTT gateway at scale: simulated TCP readers on loopback addresses (kreader-fleet-sim, one
process, a field per reader), gateways of --per-gateway readers each, a mosquitto broker of the
benchmark's own, and one subscriber. Cards are placed through the simulator's control (its
standard input), a batch of readers at a time, each placement at a random moment of the poll, and
taken away once their arrival is seen.

    bench/gateway_bench.py [--build build] [--readers 1000] [--per-gateway 250] [--poll 100]
                           [--arrivals 1000] [--batch 100]

Prints the time from placement to the event at the subscriber (median, 99th percentile, max),
each gateway's CPU while idle and while cards come and go (per cent of one core), and the
events lost and doubled. Run by the system Python (python3-paho-mqtt).
"""

from __future__ import annotations

import argparse
import json
import os
import random
import statistics
import subprocess
import sys
import tempfile
import threading
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "gateway", "tests"))
import gwfixture as f  # noqa: E402

import paho.mqtt.client as mqtt  # noqa: E402

TICK = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid: int) -> float:
    with open(f"/proc/{pid}/stat") as st:
        fields = st.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK


def main() -> int:
    p = argparse.ArgumentParser()
    p.add_argument("--build", default="build")
    p.add_argument("--readers", type=int, default=1000)
    p.add_argument("--per-gateway", type=int, default=250)
    p.add_argument("--poll", type=int, default=100)
    p.add_argument("--arrivals", type=int, default=1000)
    p.add_argument("--batch", type=int, default=100)
    p.add_argument("--idle", type=float, default=10.0, help="seconds of the idle CPU window")
    a = p.parse_args()

    f.GATEWAY = os.path.join(a.build, "gateway", "kreader-gateway")
    work = tempfile.TemporaryDirectory(prefix="kreader-gw-bench-")
    broker = f.Broker(work.name)
    fleet = subprocess.Popen([os.path.join(a.build, "gateway", "kreader-fleet-sim"),
                              "--readers", str(a.readers), "--first", "256"],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
    addresses = json.loads(fleet.stdout.readline())["readers"]
    fleet_lock = threading.Lock()

    def control(line: str) -> int:
        with fleet_lock:
            fleet.stdin.write(line + "\n")
            fleet.stdin.flush()
            answer = fleet.stdout.readline().split()
        assert answer[0] == "ok", answer
        return int(answer[2])

    received = {}   # uid -> list of (receive ns, event)
    online = set()
    lock = threading.Lock()

    def on_message(c, userdata, msg):
        now = time.time_ns()
        try:
            body = json.loads(msg.payload)
        except ValueError:
            return
        with lock:
            if msg.topic.endswith("/card"):
                received.setdefault((body["uid"], body["event"]), []).append((now, body))
            elif msg.topic.endswith("/status") and body.get("state") == "online" and \
                    "reader" in body:
                online.add(body["reader"])

    sub = mqtt.Client(client_id="", protocol=mqtt.MQTTv5)
    sub.on_message = on_message
    sub.on_connect = lambda c, *x: c.subscribe([("kreader/bench/+/card", 1),
                                                 ("kreader/bench/+/status", 1)])
    sub.connect("127.0.0.1", broker.port)
    sub.loop_start()

    gateways = []
    names = [f"r{i}" for i in range(len(addresses))]
    for g in range(0, len(addresses), a.per_gateway):
        readers = list(zip(names[g:g + a.per_gateway], addresses[g:g + a.per_gateway]))
        text = f.gateway_config(f"gw{g // a.per_gateway}", "bench", broker.port, readers,
                                os.path.join(work.name, f"state{g}"), poll_ms=a.poll)
        text = text.replace('["type_a", "type_b", "iso15693", "felica"]', '["type_a"]')
        gateways.append(f.Gateway(work.name, f"gw{g // a.per_gateway}", text))
    started = time.monotonic()
    try:
        f.wait_until(lambda: len(online) == len(addresses), 120, "every reader online")
        print(f"{len(addresses)} readers online in {time.monotonic() - started:.1f} s, "
              f"{len(gateways)} gateway(s), poll {a.poll} ms")
        time.sleep(1)
        pids = [g.process.pid for g in gateways]
        c0 = [cpu_seconds(pid) for pid in pids]
        t0 = time.monotonic()
        time.sleep(a.idle)
        idle = [(cpu_seconds(pid) - c) / (time.monotonic() - t0) * 100 for pid, c in zip(pids, c0)]

        placed = {}   # uid -> placement ns
        c0 = [cpu_seconds(pid) for pid in pids]
        t0 = time.monotonic()
        order = list(range(len(addresses)))
        n = 0
        while n < a.arrivals:
            random.shuffle(order)
            batch = order[:min(a.batch, a.arrivals - n)]
            uids = []
            for i in batch:
                uid = f"{0x10000000 + n:08X}"
                n += 1
                time.sleep(random.uniform(0, a.poll / 1000 / len(batch)))
                placed[uid] = control(f"insert {i} mfc1k:uid={uid}")
                uids.append((i, uid))
            try:
                f.wait_until(lambda: all((u, "arrived") in received for _, u in uids), 30,
                             "the batch's arrivals")
            except AssertionError:
                pass
            for i, _ in uids:
                control(f"remove {i}")
            try:
                f.wait_until(lambda: all((u, "left") in received for _, u in uids), 30,
                             "the batch's removals")
            except AssertionError:
                pass
        busy_wall = time.monotonic() - t0
        busy = [(cpu_seconds(pid) - c) / busy_wall * 100 for pid, c in zip(pids, c0)]
        time.sleep(1)
        with lock:
            lat = []
            lost = doubled = 0
            for uid, t in placed.items():
                got = received.get((uid, "arrived"), [])
                if not got:
                    lost += 1
                    continue
                lat.append((got[0][0] - t) / 1e6)
                doubled += len(got) - 1
            left_lost = sum(1 for uid in placed if (uid, "left") not in received)
        lat.sort()
        p99 = lat[min(len(lat) - 1, int(len(lat) * 0.99))] if lat else float("nan")
        print(f"arrivals: {len(placed)} placed, {len(lat)} seen, lost {lost}, doubled {doubled}; "
              f"removals lost {left_lost}")
        if lat:
            print(f"placement to subscriber: median {statistics.median(lat):.1f} ms, "
                  f"p99 {p99:.1f} ms, max {lat[-1]:.1f} ms (target p99 <= {a.poll + 50} ms)")
        for i, (ci, cb) in enumerate(zip(idle, busy)):
            print(f"gw{i} ({min(a.per_gateway, len(addresses) - i * a.per_gateway)} readers): "
                  f"CPU idle {ci:.1f} %, with cards {cb:.1f} % of one core (target <= 25 %)")
        return 0 if lost == 0 else 1
    finally:
        for g in gateways:
            g.stop()
        sub.loop_stop()
        fleet.stdin.close()
        fleet.wait(timeout=30)
        broker.close()
        work.cleanup()


if __name__ == "__main__":
    sys.exit(main())
