#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""kreader watch over many readers in one process: every arrival and departure delivered, none
doubled, none missed.

Starts READERS simulators on loopback addresses of their own (127.0.0.2, 127.0.0.3, ...: a TCP
reader's ReaderID is its address's last two numbers), one `kreader --json watch` with a --tcp for
each, and puts cards into the fields through the simulators' control sockets: each reader gets
ARRIVALS / READERS cards in turn, each with a UID of its own, present HOLD s and then away GAP s
(both jittered), all readers at once. It then compares the watch's lines with the schedule and
prints the figures: events expected, delivered, missed, doubled, out of order; the delay from a
card's insertion (or removal) to its line; the watch process's CPU time.

    bench/watch_many.py [BUILD_DIR] [--readers N] [--arrivals N] [--hold S] [--gap S]

Exit status 0 when every event came once and in order, 1 otherwise.
"""

from __future__ import annotations

import argparse
import datetime
import json
import os
import random
import select
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
import simlaunch  # noqa: E402


def control(path, line):
    with socket.socket(socket.AF_UNIX) as s:
        s.connect(path)
        s.sendall((line + "\n").encode())
        answer = s.makefile().readline()
    if not answer.startswith("ok"):
        raise RuntimeError("%s: %s" % (line, answer.strip()))


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def percentile(values, p):
    if not values:
        return float("nan")
    s = sorted(values)
    return s[min(len(s) - 1, int(round(p / 100 * (len(s) - 1))))]


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("build", nargs="?", default="build")
    ap.add_argument("--readers", type=int, default=50)
    ap.add_argument("--arrivals", type=int, default=1000)
    ap.add_argument("--hold", type=float, default=0.35)
    ap.add_argument("--gap", type=float, default=0.35)
    args = ap.parse_args()
    tool = os.path.join(args.build, "kreader")
    sim_path = os.path.join(args.build, "kreader-sim")
    per_reader = args.arrivals // args.readers

    work = tempfile.mkdtemp(prefix="kr-watch-")
    sims = []
    try:
        for i in range(args.readers):
            path = os.path.join(work, "c%d" % i)
            s = simlaunch.Simulator(sim_path, ["--tcp", "127.0.0.%d:0" % (i + 2), "--control",
                                               path])
            s.control = path
            sims.append(s)
        link = []
        for s in sims:
            link += ["--tcp", s.tcp]
        watch = subprocess.Popen([tool, "--json", "watch", *link], stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True)
        lines = []

        def read():
            for line in watch.stdout:
                lines.append((time.time(), line))

        reader = threading.Thread(target=read)
        reader.start()
        time.sleep(1.0)  # every watcher polling
        cpu_before = cpu_seconds(watch.pid)
        wall_before = time.monotonic()

        schedule = {s.tcp: [] for s in sims}  # reader -> [(uid, inserted at, removed at)]

        def run(index, s):
            rng = random.Random(index)
            time.sleep(rng.uniform(0, args.gap))
            for n in range(per_reader):
                uid = "%02X%02X%02X%02X" % (0xA0, index, n, 0x5A)
                t_in = time.time()
                control(s.control, "insert mfc1k:uid=" + uid)
                time.sleep(args.hold * rng.uniform(0.8, 1.2))
                t_out = time.time()
                control(s.control, "remove")
                schedule[s.tcp].append((uid, t_in, t_out))
                time.sleep(args.gap * rng.uniform(0.8, 1.2))

        threads = [threading.Thread(target=run, args=(i, s)) for i, s in enumerate(sims)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        time.sleep(1.0)  # the last departures
        cpu = cpu_seconds(watch.pid) - cpu_before
        wall = time.monotonic() - wall_before
        watch.send_signal(signal.SIGINT)
        code = watch.wait(timeout=30)
        reader.join()
        err = watch.stderr.read()
    finally:
        if "watch" in locals() and watch.poll() is None:
            watch.kill()
        for s in sims:
            s.stop()

    # Compare: per reader, the events in order must be arrived/left of each scheduled UID once.
    seen = {k: [] for k in schedule}
    for _, line in lines:
        e = json.loads(line)
        seen.setdefault(e["reader"], []).append(e)
    expected = delivered = missed = doubled = disorder = 0
    arrive_delay, leave_delay = [], []

    def stamp(text):
        return datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%S.%fZ").replace(
            tzinfo=datetime.timezone.utc).timestamp()

    for r, cards in schedule.items():
        events = seen.get(r, [])
        want = [(uid, ev) for uid, _, _ in cards for ev in ("arrived", "left")]
        got = [(e["uid"], e["event"]) for e in events]
        expected += len(want)
        delivered += len(got)
        for item in set(want):
            n = got.count(item)
            missed += n == 0
            doubled += max(0, n - 1)
        if got != want:
            disorder += 1
        times = {(e["uid"], e["event"]): stamp(e["time"]) for e in events}
        for uid, t_in, t_out in cards:
            if (uid, "arrived") in times:
                arrive_delay.append(times[(uid, "arrived")] - t_in)
            if (uid, "left") in times:
                leave_delay.append(times[(uid, "left")] - t_out)

    ms = lambda v: "%.0f ms" % (v * 1000)  # noqa: E731
    print("readers watched from one process   %d (kreader watch, TCP, 127.0.0.2-%d)" %
          (args.readers, args.readers + 1))
    print("arrivals scheduled                 %d (%d per reader, present %.2f s, away %.2f s)" %
          (per_reader * args.readers, per_reader, args.hold, args.gap))
    print("events expected / delivered        %d / %d" % (expected, delivered))
    print("events missed / doubled            %d / %d" % (missed, doubled))
    print("readers with events out of order   %d" % disorder)
    print("insertion to 'arrived' line        median %s, p99 %s, max %s" %
          (ms(statistics.median(arrive_delay)), ms(percentile(arrive_delay, 99)),
           ms(max(arrive_delay))))
    print("removal to 'left' line             median %s, p99 %s, max %s" %
          (ms(statistics.median(leave_delay)), ms(percentile(leave_delay, 99)),
           ms(max(leave_delay))))
    print("watch process CPU                  %.1f %% of one core over %.0f s (%.2f %% per reader)"
          % (100 * cpu / wall, wall, 100 * cpu / wall / args.readers))
    print("exit code after SIGINT             %d%s" % (code, (", stderr: " + err.strip()) if err
                                                       else ""))
    ok = missed == 0 and doubled == 0 and disorder == 0 and delivered == expected and code == 0
    print("result                             %s" % ("PASS" if ok else "MISS"))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
