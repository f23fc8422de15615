#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""kreader-gateway end to end: a mosquitto broker of the test's own, kreader-sim readers on
loopback addresses, the gateway as a process and paho clients subscribed to its topics.

    gateway_test.py GATEWAY SIM [unittest arguments]
"""

from __future__ import annotations

import json
import os
import re
import subprocess
import sys
import time
import unittest

import gwfixture as f

SITE = "hq"
ONLINE = lambda m: m.json is not None and m.json.get("state") == "online"  # noqa: E731
OFFLINE = lambda m: m.json is not None and m.json.get("state") == "offline"  # noqa: E731
ARRIVED = lambda m: m.json is not None and m.json.get("event") == "arrived"  # noqa: E731
LEFT = lambda m: m.json is not None and m.json.get("event") == "left"  # noqa: E731
TIME = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")


class GatewayCase(unittest.TestCase):
    """A broker and the readers a test names; the gateways it starts are stopped after it."""

    hosts = ("127.0.0.2", "127.0.0.3")

    def setUp(self):
        self.work = f.Workdir()
        self.addCleanup(self.work.close)
        self.broker = self.make_broker()
        self.addCleanup(self.broker.close)
        self.readers = []
        for host in self.hosts:
            r = f.Reader(self.work.path, host)
            self.addCleanup(lambda r=r: r.stop())
            self.readers.append(r)
        self.client = self.make_client(["kreader/#", "replies/#", "homeassistant/#"])

    def make_broker(self):
        return f.Broker(self.work.path)

    def make_client(self, topics, v5=True):
        c = f.Client(self.broker.port, topics, v5=v5, **self.client_args())
        self.addCleanup(c.close)
        return c

    def client_args(self):
        return {}

    def reader_list(self):
        return [(f"r{i}", r.address) for i, r in enumerate(self.readers)]

    def gateway(self, name="gw-a", extra="", readers=None, **kw):
        text = f.gateway_config(name, SITE, self.broker.port,
                                readers if readers is not None else self.reader_list(),
                                os.path.join(self.work.path, "state-" + name), extra=extra, **kw)
        g = f.Gateway(self.work.path, name, text)
        self.addCleanup(g.stop)
        return g

    def wait_online(self, names=("r0", "r1"), gateway="gw-a"):
        for n in names:
            self.client.wait(f"/{n}/status",
                             lambda m: ONLINE(m) and m.json["gateway"] == gateway)

    def events(self, reader=None, pred=lambda m: True):
        return [m.json for m in self.client.take("/card", pred)
                if reader is None or m.json["reader"] == reader]


class EventsTest(GatewayCase):
    def test_arrival_and_removal_on_several_readers(self):
        self.gateway(extra="home_assistant = true")
        self.wait_online()
        a, b = self.readers
        a.insert("mfc1k:uid=11223344")
        b.insert("ntag215:uid=04A1B2C3D4E5F6")
        self.client.wait("/card", ARRIVED, count=2)
        a.remove()
        self.client.wait("/r0/card", LEFT)
        b.remove()
        self.client.wait("/r1/card", LEFT)
        b.insert("iso15693")
        self.client.wait("/r1/card", ARRIVED, count=2)

        r0 = self.events("r0")
        self.assertEqual([e["event"] for e in r0], ["arrived", "left"])
        self.assertEqual(r0[0]["uid"], "11223344")
        self.assertEqual(r0[0]["kind"], "MIFARE Classic 1K")
        self.assertEqual((r0[0]["technology"], r0[0]["atqa"], r0[0]["sak"]),
                         ("type_a", "0400", "08"))
        r1 = self.events("r1")
        self.assertEqual([(e["event"], e["kind"]) for e in r1],
                         [("arrived", "NTAG215"), ("left", "NTAG215"),
                          ("arrived", r1[2]["kind"])])
        self.assertEqual(r1[0]["uid"], "04A1B2C3D4E5F6")
        self.assertEqual(r1[2]["technology"], "iso15693")
        every = self.events()
        for e in every:
            self.assertRegex(e["time"], TIME)
            self.assertEqual((e["gateway"], e["site"]), ("gw-a", SITE))
        # One sequence for the gateway: each number once, rising in the order sent.
        seqs = [e["seq"] for e in every]
        self.assertEqual(sorted(seqs), list(range(1, 6)))
        self.assertEqual(sorted(seqs), sorted(set(seqs)))
        # Events are QoS 1 and not retained; statuses are retained.
        self.assertTrue(all(not m.retain for m in self.client.take("/card")))
        late = self.make_client([f"kreader/{SITE}/+/status", f"kreader/{SITE}/gateway/+/status"])
        late.wait("/r0/status", lambda m: m.retain and ONLINE(m))
        g = late.wait("/gateway/gw-a/status", lambda m: m.retain and ONLINE(m))[0].json
        self.assertEqual(set(g["counters"]),
                         {"events_sent", "queued", "dropped", "reconnects", "commands",
                          "command_errors"})
        # Home Assistant: a tag scanner per reader, and a scan per arrival only.
        conf = self.make_client(["homeassistant/#"]).wait("homeassistant/tag/kreader_hq/r0/config")[0]
        self.assertTrue(conf.retain)
        self.assertEqual(conf.json["topic"], f"kreader/{SITE}/r0/tag")
        self.assertEqual(conf.json["value_template"], "{{ value_json.uid }}")
        tags = [m.json["uid"] for m in self.client.take("/r0/tag")]
        self.assertEqual(tags, ["11223344"])

    def test_card_at_the_edge_of_the_field_stays(self):
        # A card that answers one poll in three: one arrival, no removal while it lies there,
        # and one removal once it is taken away.
        self.gateway(readers=self.reader_list()[:1], poll_ms=50)
        self.wait_online(["r0"])
        a = self.readers[0]
        for kind in ("mfc1k:uid=0EDCE000,edge", "ul:uid=04112233445566,edge",
                     "iso15693:edge", "felica:edge", "typeb:edge"):
            with self.subTest(card=kind):
                self.client.clear()
                a.insert(kind)
                self.client.wait("/r0/card", ARRIVED)
                time.sleep(1.0)  # 20 polls
                self.assertEqual([e["event"] for e in self.events("r0")], ["arrived"])
                a.remove()
                self.client.wait("/r0/card", LEFT)
                self.assertEqual([e["event"] for e in self.events("r0")], ["arrived", "left"])


class CommandsTest(GatewayCase):
    hosts = ("127.0.0.2",)

    def setUp(self):
        super().setUp()
        self.gateway(readers=self.reader_list())
        self.wait_online(["r0"])
        self.topic = f"kreader/{SITE}/r0/cmd"

    asked = 0

    def ask(self, payload, client=None, reply=None, correlation=b"", **kw):
        client = client or self.client
        # A reply topic per request: the answers of earlier ones cannot stand in for it.
        CommandsTest.asked += 1
        reply = f"{reply or 'replies/t'}/{CommandsTest.asked}"
        if isinstance(payload, dict) and not client.v5:
            payload = dict(payload, reply_to=reply)
        client.command(kw.pop("topic", self.topic), payload, reply, correlation, **kw)
        return client.wait(reply)[0]

    def test_mqtt5_response_topic_and_correlation_data(self):
        m = self.ask({"command": "info", "id": 7}, correlation=b"\x00corr\xff")
        self.assertEqual(m.properties.CorrelationData, b"\x00corr\xff")
        self.assertTrue(m.json["ok"])
        self.assertEqual((m.json["command"], m.json["id"], m.json["firmware"]),
                         ("info", 7, "0x0107"))
        self.assertIsNone(m.json["card"])
        self.readers[0].insert("iso14443-4")
        self.client.wait("/r0/card", ARRIVED)
        m = self.ask({"command": "apdu", "apdu": "0084000008"})
        self.assertTrue(m.json["ok"], m.json)
        self.assertEqual(m.json["sw"], "9000")
        self.assertEqual(len(m.json["response"]), 20)

    def test_mqtt311_reply_to(self):
        old = self.make_client(["replies/#"], v5=False)
        for payload in ({"command": "beep"}, {"command": "led", "values": [1, 0, 0, 0, 1]},
                        {"command": "display", "text": "12.34", "align": "right"},
                        {"command": "antenna", "on": True}):
            m = self.ask(payload, client=old, reply="replies/old")
            self.assertTrue(m.json["ok"], m.json)
            self.assertEqual(m.json["command"], payload["command"])
        # The gateway's own command topic names the reader in the request.
        m = self.ask({"command": "info", "reader": "r0"}, client=old, reply="replies/old",
                     topic=f"kreader/{SITE}/gateway/gw-a/cmd")
        self.assertTrue(m.json["ok"])

    def test_card_commands(self):
        self.readers[0].insert("ntag213")
        self.client.wait("/r0/card", ARRIVED)
        m = self.ask({"command": "ndef_write", "records": [{"uri": "https://example.org/k"},
                                                           {"text": "hello"}]})
        self.assertTrue(m.json["ok"], m.json)
        m = self.ask({"command": "ndef_read"})
        self.assertTrue(m.json["ok"], m.json)
        self.assertEqual([r.get("uri") or r.get("text") for r in m.json["records"]],
                         ["https://example.org/k", "hello"])
        # After the commands the card is still the one in the field: no removal was seen.
        time.sleep(0.3)
        self.assertEqual([e["event"] for e in self.events("r0")], ["arrived"])

    def test_example_subscriber_waits_for_a_card_and_beeps(self):
        example = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                               "examples", "gateway", "wait_and_beep.py")
        p = subprocess.Popen([sys.executable, example, "--port", str(self.broker.port),
                              "--site", SITE, "--timeout", "20", "r0"],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.addCleanup(lambda: p.poll() is None and p.kill())
        time.sleep(0.5)
        self.readers[0].insert("mfc1k:uid=0EADBEEF")
        out, _ = p.communicate(timeout=30)
        self.assertEqual(p.returncode, 0, out)
        self.assertIn("card 0EADBEEF (MIFARE Classic 1K) on r0", out)
        self.assertIn('"ok": true', out)

    def test_bad_payloads_each_get_an_error_reply(self):
        cases = [
            (b"not json", "bad_request"),
            (b"[1, 2]", "bad_request"),
            ({"no": "command"}, "bad_request"),
            ({"command": "format_disk"}, "unknown_command"),
            ({"command": "led", "values": [1, 2]}, "bad_argument"),
            ({"command": "led", "values": [1, 2, 3, 4, 300]}, "bad_argument"),
            ({"command": "display", "text": "x" * 17}, "bad_argument"),
            ({"command": "display", "text": "ok", "align": "up"}, "bad_argument"),
            ({"command": "antenna", "on": "yes"}, "bad_argument"),
            ({"command": "beep", "timeout_ms": 0}, "bad_argument"),
            ({"command": "apdu", "apdu": "00A4"}, "no_card"),
            ({"command": "info", "reader": "elsewhere"}, "unknown_reader"),
            # A key on a connection without TLS: refused before it reaches the reader.
            ({"command": "mifare_read", "block": 4, "key": "FFFFFFFFFFFF"}, "needs_tls"),
            ({"command": "apdu", "apdu": "002000010431323334"}, "needs_tls"),
        ]
        for payload, code in cases:
            with self.subTest(payload=payload):
                topic = (f"kreader/{SITE}/gateway/gw-a/cmd"
                         if isinstance(payload, dict) and "reader" in payload else self.topic)
                m = self.ask(payload, topic=topic)
                self.assertFalse(m.json["ok"])
                self.assertEqual(m.json["code"], code, m.json)
                self.assertTrue(m.json["error"])
        # A command for a reader no gateway serves gets no answer from this one: it does not
        # listen there. The gateway still answers after all of these.
        self.assertTrue(self.ask({"command": "info"}).json["ok"])

    def test_reply_topics_that_are_refused(self):
        for reply in ("replies/+", f"kreader/{SITE}/r0/card", "$SYS/x"):
            self.client.clear()
            self.client.command(self.topic, {"command": "info"}, reply)
        time.sleep(0.5)
        self.assertEqual(self.client.take(f"kreader/{SITE}/r0/card"), [])


class KeysWithoutTlsTest(GatewayCase):
    hosts = ("127.0.0.2",)

    def test_allowed_by_the_config_and_never_logged(self):
        g = self.gateway(readers=self.reader_list(), extra="allow_keys_without_tls = true")
        self.wait_online(["r0"])
        self.readers[0].insert("mfc1k:keya=A0A1A2A3A4A5")
        self.client.wait("/r0/card", ARRIVED)
        self.client.command(f"kreader/{SITE}/r0/cmd",
                            {"command": "mifare_read", "block": 4, "key": "A0A1A2A3A4A5"},
                            "replies/k")
        m = self.client.wait("replies/k")[0]
        self.assertTrue(m.json["ok"], m.json)
        self.assertEqual(m.json["data"], "00" * 16)
        self.client.command(f"kreader/{SITE}/r0/cmd",
                            {"command": "mifare_write", "block": 5, "key": "A0A1A2A3A4A5",
                             "data": "11" * 16}, "replies/w")
        self.assertTrue(self.client.wait("replies/w")[0].json["ok"])
        self.client.command(f"kreader/{SITE}/r0/cmd",
                            {"command": "mifare_read", "block": 4, "key": "010203040506"},
                            "replies/bad")
        self.assertEqual(self.client.wait("replies/bad")[0].json["code"], "auth_failed")
        g.stop()
        self.assertNotIn("A0A1A2A3A4A5", g.stderr().upper())
        self.assertNotIn("010203040506", g.stderr())


class FaultsTest(GatewayCase):
    def test_broker_restarted_while_cards_come_and_go(self):
        g = self.gateway()
        self.wait_online()
        a, b = self.readers
        self.broker.stop()
        for i in range(3):
            a.insert(f"mfc1k:uid=0000000{i}")
            b.insert(f"ntag213:uid=04000000000{i:03d}")
            time.sleep(0.3)
            a.remove()
            b.remove()
            time.sleep(0.3)
        # Stopped meanwhile and started again: what it queued survives the restart.
        g.stop()
        g.start()
        time.sleep(0.5)
        self.broker.start()
        self.client = self.make_client(["kreader/#"])
        got = self.client.wait("/card", count=12, timeout=20)
        seqs = [m.json["seq"] for m in got]
        self.assertEqual(sorted(set(seqs)), list(range(1, 13)))
        for r in ("r0", "r1"):
            evs = [e["event"] for e in self.events(r)]
            self.assertEqual(evs, ["arrived", "left"] * 3)
        status = self.client.wait("/gateway/gw-a/status",
                                  lambda m: ONLINE(m) and m.json["counters"]["queued"] == 0)
        self.assertEqual(status[-1].json["counters"]["dropped"], 0)

    def test_queue_bound_drops_the_oldest_and_counts_them(self):
        self.gateway(readers=self.reader_list()[:1], extra="queue_limit = 2")
        self.wait_online(["r0"])
        self.broker.stop()
        a = self.readers[0]
        for i in range(3):
            a.insert(f"mfc1k:uid=0000000{i}")
            time.sleep(0.25)
            a.remove()
            time.sleep(0.3)
        self.broker.start()
        self.client = self.make_client(["kreader/#"])
        got = self.client.wait("/card", count=2, timeout=20)
        self.assertEqual([m.json["seq"] for m in got], [5, 6])
        self.client.wait("/gateway/gw-a/status",
                         lambda m: ONLINE(m) and m.json["counters"]["dropped"] == 4)

    def test_killed_gateway_leaves_its_last_will_and_resumes(self):
        g = self.gateway()
        self.wait_online()
        self.client.wait("/gateway/gw-a/status", ONLINE)
        g.kill()
        will = self.client.wait("/gateway/gw-a/status", OFFLINE, timeout=30)[-1]
        self.assertEqual(will.json["gateway"], "gw-a")
        self.client.clear()
        g.start()
        self.wait_online()
        self.readers[0].insert("mfc1k")
        e = self.client.wait("/r0/card", ARRIVED)[0].json
        self.assertGreater(e["seq"], 0)

    def test_lost_reader_goes_offline_and_comes_back(self):
        self.gateway()
        self.wait_online()
        a, b = self.readers
        self.client.clear()
        a.kill()
        off = self.client.wait("/r0/status", OFFLINE, timeout=5)[0]
        self.assertTrue(off.json["error"])
        # The other reader goes on meanwhile.
        b.insert("ntag215")
        self.client.wait("/r1/card", ARRIVED)
        # A command for the lost reader is answered: offline.
        self.client.command(f"kreader/{SITE}/r0/cmd", {"command": "beep"}, "replies/off")
        self.assertEqual(self.client.wait("replies/off")[0].json["code"], "offline")
        a.restart()
        a.insert("mfc1k:uid=CAFEBABE")
        self.client.wait("/r0/status", ONLINE, timeout=10)
        self.assertEqual(self.client.wait("/r0/card", ARRIVED)[0].json["uid"], "CAFEBABE")
        self.assertEqual(len(self.events("r1", ARRIVED)), 1)

    def test_standby_takes_over_and_gives_back(self):
        active = self.gateway("gw-a")
        self.wait_online()
        standby = self.gateway("gw-b", extra='standby = true\nactive = "gw-a"\ntakeover_ms = 1000')
        self.client.wait("/gateway/gw-b/status", lambda m: m.json and m.json["state"] == "standby")
        active.kill()
        t0 = time.monotonic()
        self.client.wait("/gateway/gw-b/status",
                         lambda m: ONLINE(m) and m.json["serving"], timeout=30)
        self.wait_online(gateway="gw-b")
        self.readers[0].insert("mfc1k:uid=0B0B0B0B")
        e = self.client.wait("/r0/card", ARRIVED)[-1].json
        self.assertEqual((e["gateway"], e["uid"]), ("gw-b", "0B0B0B0B"))
        self.readers[0].remove()
        self.client.wait("/r0/card", LEFT)
        self.assertLess(time.monotonic() - t0, 30)
        self.client.clear()
        active.start()
        self.client.wait("/gateway/gw-b/status", lambda m: m.json and m.json["state"] == "standby")
        self.wait_online(gateway="gw-a")
        time.sleep(0.5)
        self.readers[1].insert("mfc1k:uid=0A0A0A0A")
        got = self.client.wait("/r1/card", ARRIVED)
        time.sleep(0.5)
        got = self.client.take("/r1/card", ARRIVED)
        self.assertEqual([m.json["gateway"] for m in got], ["gw-a"])
        standby.stop()


class AclTest(GatewayCase):
    """A broker whose ACL refuses one reader's events."""

    def make_broker(self):
        acl = os.path.join(self.work.path, "acl")
        with open(acl, "w") as out:
            out.write(f"topic readwrite kreader/{SITE}/gateway/#\n"
                      f"topic readwrite kreader/{SITE}/+/status\n"
                      f"topic readwrite kreader/{SITE}/+/cmd\n"
                      f"topic readwrite kreader/{SITE}/r0/card\n"
                      f"topic read kreader/{SITE}/r1/card\n"
                      "topic readwrite replies/#\n")
        return f.Broker(self.work.path, extra=[f"acl_file {acl}"])

    def test_refused_events_are_dropped_and_counted_and_the_others_go_on(self):
        g = self.gateway()
        self.wait_online()
        a, b = self.readers
        b.insert("mfc1k:uid=0B000001")
        time.sleep(0.3)
        a.insert("mfc1k:uid=0A000001")
        self.client.wait("/r0/card", ARRIVED)
        self.client.wait("/gateway/gw-a/status",
                         lambda m: ONLINE(m) and m.json["counters"]["dropped"] == 1 and
                         m.json["counters"]["queued"] == 0 and
                         m.json["counters"]["events_sent"] == 1)
        self.assertEqual(self.client.take("/r1/card"), [])
        g.stop()
        self.assertEqual(g.stderr().count("the broker refused a card event"), 1)

    def test_the_example_acl_is_one_mosquitto_takes(self):
        example = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                               "examples", "gateway", "mosquitto-acl.conf")
        broker = f.Broker(self.work.path, extra=[f"acl_file {os.path.abspath(example)}"])
        broker.close()


class TlsTest(GatewayCase):
    hosts = ("127.0.0.2",)

    def make_broker(self):
        self.tls = f.make_tls(self.work.path, {"gw": "gateway-secret", "app": "app-secret"})
        return f.Broker(self.work.path, tls=self.tls)

    def client_args(self):
        return {"tls": self.tls, "user": ("app", "app-secret")}

    def test_tls_and_password_file(self):
        secret = os.path.join(self.work.path, "gw.password")
        with open(secret, "w") as out:
            out.write("gateway-secret\n")
        url = f"mqtts://127.0.0.1:{self.broker.port}"
        extra = f'[broker_tls]\n'
        text = f.gateway_config("gw-a", SITE, self.broker.port, self.reader_list(),
                                os.path.join(self.work.path, "state"), url=url)
        text = text.replace(f'url = "{url}"\n',
                            f'url = "{url}"\nca_file = "{self.tls["ca"]}"\nuser = "gw"\n'
                            f'password_file = "{secret}"\n')
        del extra
        g = f.Gateway(self.work.path, "gw-a", text)
        self.addCleanup(g.stop)
        self.wait_online(["r0"])
        self.readers[0].insert("mfc1k")
        self.client.wait("/r0/card", ARRIVED)
        # Over TLS a command with a key is taken.
        self.client.command(f"kreader/{SITE}/r0/cmd",
                            {"command": "mifare_read", "block": 1, "key": "FFFFFFFFFFFF"},
                            "replies/tls")
        m = self.client.wait("replies/tls")[0]
        self.assertTrue(m.json["ok"], m.json)
        self.assertNotIn("gateway-secret", g.stderr())


class SerialTest(GatewayCase):
    """A serial gateway: the readers of one port, by bus address (a simulator on a pty)."""

    hosts = ()

    def test_events_on_a_serial_reader(self):
        ctl = os.path.join(self.work.path, "pty.ctl")
        sim = f.Simulator(f.SIM, ["--pty", "--address", "7", "--control", ctl])
        self.addCleanup(sim.stop)
        pty = f.Control(ctl)
        text = (f'site = "{SITE}"\nname = "gw-s"\nlink = "serial"\nserial_port = "{sim.pty}"\n'
                f'state_dir = "{self.work.path}/state-s"\n'
                f'[broker]\nurl = "mqtt://127.0.0.1:{self.broker.port}"\n'
                f'[[readers]]\nname = "s7"\naddress = 7\npoll_ms = 50\n')
        g = f.Gateway(self.work.path, "gw-s", text)
        self.addCleanup(g.stop)
        self.wait_online(["s7"], gateway="gw-s")
        pty.insert("ntag216:uid=04010203040506")
        e = self.client.wait("/s7/card", ARRIVED)[0].json
        self.assertEqual((e["uid"], e["kind"]), ("04010203040506", "NTAG216"))
        pty.remove()
        self.client.wait("/s7/card", LEFT)


class ConfigTest(unittest.TestCase):
    """Bad files: one line naming the key, exit status 2, nothing started."""

    GOOD = ('site = "hq"\nname = "gw"\n[broker]\nurl = "mqtt://127.0.0.1:1883"\n'
            '[[readers]]\nname = "door"\naddress = "127.0.0.2:4001"\n')

    def run_with(self, text):
        work = f.Workdir()
        self.addCleanup(work.close)
        path = os.path.join(work.path, "gw.toml")
        with open(path, "w") as out:
            out.write(text)
        r = subprocess.run([f.GATEWAY, "--config", path, "--check"], capture_output=True,
                           text=True, timeout=10)
        return r, path

    def test_good_file(self):
        r, _ = self.run_with(self.GOOD)
        self.assertEqual((r.returncode, r.stderr), (0, ""))

    def test_bad_files(self):
        g = self.GOOD
        cases = [
            (g.replace('site = "hq"\n', ""), "site: missing"),
            (g.replace('"hq"', '"h/q"'), "site:"),
            (g.replace('name = "gw"', 'name = 5'), "name: needs a string"),
            (g.replace("mqtt://", "http://"), "broker.url:"),
            (g.replace(":1883", ":99999"), "broker.url: the port"),
            (g + "", None),
            (g.replace("[broker]\n", '[broker]\npassword = "x"\n'), "broker.password:"),
            (g.replace("[broker]\n", '[broker]\npassword_file = "/p"\n'), "broker.user:"),
            (g.replace("mqtt://", "mqtts://"), "broker.ca_file:"),
            (g.replace('[broker]\n', '[broker]\ncolour = "red"\n'), "broker.colour: unknown key"),
            (g.replace('"127.0.0.2:4001"', '"127.0.0.2"'), "readers[0].address:"),
            (g.replace('"127.0.0.2:4001"', '"localhost:4001"'), "readers[0].address:"),
            (g + 'technologies = ["type_z"]\n', "readers[0].technologies:"),
            (g + "poll_ms = 1\n", "readers[0].poll_ms:"),
            (g + '[[readers]]\nname = "door"\naddress = "127.0.0.3:4001"\n', "readers[1].name:"),
            (g + '[[readers]]\nname = "gate"\naddress = "127.1.0.2:4001"\n',
             "readers[1].address: 127.1.0.2 gets the ReaderID"),
            (g.replace('site = "hq"', 'site = "hq"\nlink = "carrier-pigeon"'), "link:"),
            (g.replace('site = "hq"', 'site = "hq"\nlink = "serial"'), "serial_port:"),
            (g.replace('site = "hq"', 'site = "hq"\nlink = "serial"\nserial_port = "/dev/x"'),
             "readers[0].address: needs the reader's bus address"),
            (g.replace('site = "hq"', 'site = "hq"\nstandby = true'), "active:"),
            (g.replace('site = "hq"', 'site = "hq"\nqueue_limit = 0'), "queue_limit:"),
            (g.replace('[[readers]]\nname = "door"\naddress = "127.0.0.2:4001"\n', ""),
             "readers: missing"),
            ('site = "hq"\nname = \n', "line 2:"),
        ]
        for text, key in cases:
            if key is None:
                continue
            with self.subTest(key=key):
                r, path = self.run_with(text)
                self.assertEqual(r.returncode, 2, r.stderr)
                lines = r.stderr.strip().splitlines()
                self.assertEqual(len(lines), 1, r.stderr)
                self.assertTrue(lines[0].startswith(f"kreader-gateway: {path}: {key}"), lines[0])

    def test_password_in_the_clear_only_to_this_host(self):
        def broker(url, extra=""):
            return self.GOOD.replace('url = "mqtt://127.0.0.1:1883"\n',
                                     f'url = "{url}"\nuser = "gw"\npassword_file = "/p"\n{extra}')
        for url, extra, refused in [
            ("mqtt://broker.example:1883", "", True),
            ("mqtt://[2001:db8::1]:1883", "", True),
            ("mqtt://broker.example:1883", "allow_password_without_tls = true\n", False),
            ("mqtt://localhost:1883", "", False),
            ("mqtt://127.8.0.1:1883", "", False),
            ("mqtt://[::1]:1883", "", False),
        ]:
            with self.subTest(url=url, extra=extra):
                r, path = self.run_with(broker(url, extra))
                if refused:
                    self.assertEqual(r.returncode, 2, r.stderr)
                    self.assertTrue(r.stderr.startswith(
                        f"kreader-gateway: {path}: broker.password_file: mqtt:// would send the "
                        "password in the clear"), r.stderr)
                else:
                    self.assertEqual((r.returncode, r.stderr), (0, ""))

    def test_missing_file_and_arguments(self):
        for args in ([], ["--config", "/nonexistent/gw.toml"], ["--frobnicate"]):
            with self.subTest(args=args):
                r = subprocess.run([f.GATEWAY, *args], capture_output=True, text=True, timeout=10)
                self.assertEqual(r.returncode, 2)
                self.assertEqual(len(r.stderr.strip().splitlines()), 1, r.stderr)


if __name__ == "__main__":
    f.GATEWAY, f.SIM = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0], *sys.argv[3:]])
