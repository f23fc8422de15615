#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The kreader tool's card events end to end: scan --all, scan --wait, and watch on two
simulated readers whose cards come and go through the simulators' control sockets, ended by
SIGINT or SIGTERM.

usage: tool_events_test.py KREADER KREADER_SIM PROJECT_VERSION [unittest options]
"""
import json
import os
import select
import signal
import socket
import subprocess
import tempfile
import time


import tool_base
from tool_base import simlaunch
from tool_base import ToolTestCase, kreader


class ControlledSimulator(simlaunch.Simulator):
    """kreader-sim on a loopback address of its own (its ReaderID is the address's last number),
    with a control socket to put cards into its field and take them out."""

    def __init__(self, host, *cards, schedules=()):
        self._dir = tempfile.TemporaryDirectory()
        self.control = os.path.join(self._dir.name, "control")
        args = ["--tcp", host + ":0", "--control", self.control]
        for card in cards:
            args += ["--card", card]
        for script in schedules:
            args += ["--schedule", script]
        super().__init__(tool_base.SIM, args)
        self.address = self.tcp

    def ctl(self, line):
        with socket.socket(socket.AF_UNIX) as s:
            s.connect(self.control)
            s.sendall((line + "\n").encode())
            answer = s.makefile().readline()
        if not answer.startswith("ok"):
            raise AssertionError("%s: %s" % (line, answer))

    def stop(self, timeout=10.0):
        status = super().stop(timeout)
        self._dir.cleanup()
        return status


class Watcher:
    """kreader watch running as a process; lines() reads what it printed so far."""

    def __init__(self, *args):
        self.p = subprocess.Popen([tool_base.TOOL, *args], stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, text=True)
        self.seen = []

    def wait_for(self, count, timeout=10.0):
        """The first `count` lines, waiting for them at most timeout seconds."""
        deadline = time.monotonic() + timeout
        while len(self.seen) < count:
            left = deadline - time.monotonic()
            if left <= 0 or self.p.poll() is not None:
                raise AssertionError("watch printed %r, stderr %r" % (self.seen, self.stderr()))
            ready, _, _ = select.select([self.p.stdout], [], [], left)
            if ready:
                line = self.p.stdout.readline()
                if line:
                    self.seen.append(line.rstrip("\n"))
        return self.seen[:count]

    def stderr(self):
        return self.p.stderr.read() if self.p.poll() is not None else ""

    def end(self, sig=signal.SIGINT):
        self.p.send_signal(sig)
        out, err = self.p.communicate(timeout=10)
        self.seen += out.splitlines()
        return self.p.returncode, err

    def kill(self):
        if self.p.poll() is None:
            self.p.kill()
        self.p.communicate()


class EventsToolTest(ToolTestCase):
    def sim_at(self, host, *cards, schedules=()):
        s = ControlledSimulator(host, *cards, schedules=schedules)
        self.addCleanup(s.stop)
        return s

    def watch(self, *args):
        w = Watcher(*args)
        self.addCleanup(w.kill)
        return w

    def test_watch_two_readers_tells_each_arrival_and_departure_once(self):
        a = self.sim_at("127.0.0.2")
        b = self.sim_at("127.0.0.3")
        w = self.watch("--json", "watch", "--tcp", a.address, "--tcp", b.address)
        time.sleep(0.3)
        # A timed schedule: cards overlap across the readers, and a card comes back.
        schedule = [(a, "insert ntag215"), (b, "insert mfc1k:uid=A1B2C3D4"), (a, "remove"),
                    (b, "remove"), (a, "insert ntag215"), (a, "remove")]
        for n, (s, line) in enumerate(schedule, 1):
            s.ctl(line)
            w.wait_for(n)
        code, err = w.end(signal.SIGINT)
        self.assertEqual((code, err), (0, ""))
        events = [json.loads(line) for line in w.seen]
        self.assertEqual(len(events), 6, w.seen)
        for e in events:
            self.assertEqual(sorted(e), ["event", "kind", "reader", "technology", "time", "uid"])
            self.assertRegex(e["time"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")
            self.assertEqual(e["technology"], "type-a")
        ntag = ("0415223B4C5D6E", "NTAG215")
        classic = ("A1B2C3D4", "MIFARE Classic 1K")
        self.assertEqual([(e["reader"], e["event"], e["uid"], e["kind"]) for e in events], [
            (a.address, "arrived", *ntag), (b.address, "arrived", *classic),
            (a.address, "left", *ntag), (b.address, "left", *classic),
            (a.address, "arrived", *ntag), (a.address, "left", *ntag)])

    def test_watch_on_timed_schedules_with_a_card_at_the_edge_of_the_field(self):
        # Reader a: an NTAG215 three times, 400 ms of every 1 s; reader b: a MIFARE Classic at
        # the edge of the field (it answers one poll in three) for 1.2 s of every 2 s, twice.
        a = self.sim_at("127.0.0.10", schedules=["ntag215@400ms/1s+1500msx3"])
        b = self.sim_at("127.0.0.11", schedules=["mfc1k:uid=A1B2C3D4,edge@1200ms/2s+1700msx2"])
        w = self.watch("--json", "watch", "--tcp", a.address, "--tcp", b.address)
        w.wait_for(10, timeout=15)
        time.sleep(0.5)  # nothing more may come
        code, err = w.end()
        self.assertEqual((code, err), (0, ""))
        events = [json.loads(line) for line in w.seen]
        by_reader = {r: [(e["event"], e["uid"]) for e in events if e["reader"] == r]
                     for r in (a.address, b.address)}
        self.assertEqual(by_reader[a.address],
                         [("arrived", "0415223B4C5D6E"), ("left", "0415223B4C5D6E")] * 3)
        self.assertEqual(by_reader[b.address], [("arrived", "A1B2C3D4"), ("left", "A1B2C3D4")] * 2)

    def test_watch_text_lines_and_sigterm(self):
        a = self.sim_at("127.0.0.4", "iso15693")
        w = self.watch("watch", "--technology", "iso15693,felica", "--tcp", a.address)
        line = w.wait_for(1)[0]
        self.assertRegex(line, r"^\d{4}-\d\d-\d\dT[\d:.]+Z  %s  arrived  ISO 15693  "
                               r"([0-9A-F]{2} ){7}E0  ISO 15693" % a.address)
        a.ctl("remove")
        self.assertIn("  left     ISO 15693  ", w.wait_for(2)[1])
        code, err = w.end(signal.SIGTERM)
        self.assertEqual((code, err), (0, ""))
        self.assertEqual(len(w.seen), 2, w.seen)

    def test_watch_only_the_technologies_asked_for(self):
        a = self.sim_at("127.0.0.5", "mfc1k")
        w = self.watch("--json", "watch", "--technology", "felica", "--tcp", a.address)
        time.sleep(0.5)
        a.ctl("insert felica")
        self.assertEqual(json.loads(w.wait_for(1)[0])["technology"], "felica")
        self.assertEqual(w.end()[0], 0)
        self.assertEqual(len(w.seen), 1, w.seen)

    def test_watch_ends_with_exit_1_when_a_link_fails(self):
        a = self.sim_at("127.0.0.6")
        w = self.watch("watch", "--tcp", a.address)
        time.sleep(0.3)
        a.stop()
        w.p.wait(timeout=15)
        self.assertEqual(w.p.returncode, 1)
        _, err = w.p.communicate()
        self.assertTrue(err.startswith("kreader: watch: %s: " % a.address), err)

    def test_scan_all_and_wait(self):
        s = self.sim_at("127.0.0.7", "mfc1k", "ntag215", "typeb", "iso15693", "felica")
        r = kreader("--json", "scan", "--all", "--tcp", s.address)
        self.assertEqual(r.returncode, 0, r.stderr)
        cards = json.loads(r.stdout)["cards"]
        self.assertEqual([(c["technology"], c["kind"]) for c in cards], [
            ("type-a", "MIFARE Classic 1K"), ("type-a", "NTAG215"),
            ("type-b", "ISO 14443-4 Type B card"), ("iso15693", cards[3]["kind"]),
            ("felica", cards[4]["kind"])])
        self.assertEqual(cards[0], {"technology": "type-a", "uid": "3A5C7E91",
                                    "kind": "MIFARE Classic 1K", "atqa": "0400", "sak": "08"})
        empty = self.sim_at("127.0.0.8")
        r = kreader("scan", "--all", "--tcp", empty.address)
        self.assertEqual((r.returncode, r.stdout), (0, "no card in the field\n"))
        # Today's scan fails at once on an empty field; with --wait it waits.
        r = kreader("scan", "--wait", "--timeout", "1", "--tcp", empty.address)
        self.assertErrorLine(r, 1, "scan: no card came within 1 s")
        p = subprocess.Popen([tool_base.TOOL, "--json", "scan", "--wait", "--tcp", empty.address],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        time.sleep(0.5)
        self.assertIsNone(p.poll())
        empty.ctl("insert ntag213")
        out, err = p.communicate(timeout=10)
        self.assertEqual((p.returncode, err), (0, ""))
        self.assertEqual(json.loads(out), {"ok": True, "atqa": "4400", "sak": "00",
                                           "uid": "0413213A4B5C6D", "kind": "NTAG213"})

    def test_refused_link_options_and_arguments(self):
        a = self.sim_at("127.0.0.9")
        host, port = a.address.split(":")
        same_host = "%s:%d" % (host, int(port) + 1)
        cases = [
            (["watch", "--technology", "type-c", "--tcp", a.address],
             "--technology takes type-a, type-b, iso15693, felica or all"),
            (["scan", "--timeout", "3", "--tcp", a.address], "--timeout goes with --wait"),
            (["scan", "--tcp", a.address, "--tcp", a.address], "--tcp is given twice"),
            (["version", "--hid", "all"], "--hid all is for kreader watch and kreader serve"),
        ]
        self.assertRefusesAll(kreader, cases)
        r = kreader("watch", "--tcp", a.address, "--tcp", same_host)
        self.assertErrorLine(r, 1, "share the ReaderID 9")


if __name__ == "__main__":
    tool_base.main()
