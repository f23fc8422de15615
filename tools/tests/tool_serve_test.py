#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""kreader serve without a browser: its arguments, its start line, the stop on SIGTERM, and the
private directory of its frame trace (in $TMPDIR) removed again (the browser test, in tools/console/tests,
drives the page itself).

usage: tool_serve_test.py KREADER KREADER_SIM PROJECT_VERSION [unittest options]
"""
import glob
import json
import os
import signal
import subprocess
import tempfile
import urllib.error
import urllib.request

import tool_base
from tool_base import ToolTestCase, TcpSimulator, kreader


def built_in():
    r = kreader("--tcp", "127.0.0.1:1", "serve")
    return "without the web console" not in r.stderr


class ServeTest(ToolTestCase):
    def test_refused_arguments(self):
        link = ("--tcp", "127.0.0.1:1")
        self.assertRefusesAll(kreader, [
            ((*link, "serve", "--listen", "127.0.0.1:70000"), "--listen needs a port from 0 to 65535"),
            ((*link, "serve", "--listen", ":80"), "--listen needs a host"),
            ((*link, "serve", "--listen", "::1:80"), "--listen takes an IPv6 address in brackets"),
            ((*link, "serve", "--listen", "[::1"), "--listen needs HOST:PORT"),
            ((*link, "serve", "--listen", "0.0.0.0:8213"), "not the wildcard 0.0.0.0"),
            ((*link, "serve", "--listen", "[::]:8213"), "not the wildcard ::"),
            ((*link, "serve", "--colour"), "unknown option --colour"),
            ((*link, "serve", "extra"), "extra"),
            (("serve",), "needs a link"),
        ])

    def test_starts_serves_and_stops(self):
        if not built_in():
            self.skipTest("kreader was built without the web console")
        with TcpSimulator("--card", "mfc1k") as s, tempfile.TemporaryDirectory() as tmp:
            pattern = os.path.join(tmp, "kreader-console-*")
            p = subprocess.Popen([tool_base.TOOL, "--tcp", s.tcp, "--json", "serve", "--listen",
                                  "127.0.0.1:0"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 text=True, env={**os.environ, "TMPDIR": tmp})
            try:
                started = json.loads(p.stdout.readline())
                self.assertTrue(started["ok"])
                self.assertTrue(started["url"].startswith("http://" + started["listen"] + "/?token="))
                token = started["url"].rsplit("=", 1)[1]
                self.assertRegex(token, "^[0-9a-f]{32}$")
                made = glob.glob(pattern)
                self.assertEqual(len(made), 1)
                self.assertEqual(os.stat(made.pop()).st_mode & 0o777, 0o700)
                with self.assertRaises(urllib.error.HTTPError) as refused:
                    urllib.request.urlopen("http://" + started["listen"] + "/api/readers", timeout=10)
                self.assertEqual(refused.exception.code, 403)
                request = urllib.request.Request("http://" + started["listen"] + "/api/readers",
                                                 headers={"Cookie": "kreader_console=" + token})
                with urllib.request.urlopen(request, timeout=10) as r:
                    readers = json.loads(r.read())["readers"]
                self.assertEqual([x["address"] for x in readers], [s.tcp])
            finally:
                p.send_signal(signal.SIGTERM)
                out, err = p.communicate(timeout=10)
            self.assertEqual(p.returncode, 0, err)
            self.assertEqual(glob.glob(pattern), [])
            self.assertNotIn(token, err)


if __name__ == "__main__":
    tool_base.main()
