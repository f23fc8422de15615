#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The kreader tool's links end to end: links that cannot be opened, TCP host names, the trace,
and the log and trace files of the library and the simulator.

usage: tool_link_test.py KREADER KREADER_SIM PROJECT_VERSION [unittest options]
"""
import json
import os
import socket
import stat
import tempfile

import tool_base
from tool_base import CLASSIC_KEY, TcpSimulator, ToolTestCase, kreader, sim


class LinkTest(ToolTestCase):
    """Opening links, and the files the library and the simulator write."""

    SIMULATORS = {
        "classic": ("mfc1k:keya=" + CLASSIC_KEY,),
    }

    def test_link_that_cannot_be_opened_is_named(self):
        missing = os.path.join(tempfile.gettempdir(), "kreader-no-such-tty")
        r = kreader("version", device=missing)
        self.assertErrorLine(r, 1, missing)
        self.assertEqual(len(r.stderr.splitlines()), 1)
        r = kreader("--tcp", "127.0.0.1:1", "version")
        self.assertErrorLine(r, 1, "127.0.0.1")

    def test_tcp_host_names_are_resolved_to_ipv4_by_the_tool(self):
        # The resolver is asked once, quickly, where a name would go to DNS.
        env = dict(os.environ, RES_OPTIONS="timeout:1 attempts:1")
        with TcpSimulator() as s:
            port = s.address.rsplit(":", 1)[1]
            r = kreader("--tcp", "localhost:" + port, "version", env=env)
            self.assertEqual((r.returncode, r.stdout, r.stderr),
                             (0, "firmware version 0x0107\n", ""))
            r = kreader("version", "--tcp=localhost:" + port, "--json", env=env)
            self.assertEqual(json.loads(r.stdout)["version"], 0x0107)
        # Nothing listens on port 1: the library's reason, exit 1, with the address it was given.
        r = kreader("--tcp", "localhost:1", "scan", env=env)
        self.assertErrorLine(r, 1, "127.0.0.1:1")
        self.assertNotIn("four numbers", r.stderr)
        for host in ("[::1]", "::1", "[::ffff:127.0.0.1]"):
            with self.subTest(host=host):
                r = kreader("--tcp", host + ":4001", "scan", env=env)
                self.assertErrorLine(r, 2, "--tcp: %s is an IPv6 address; the library reaches "
                                           "readers over IPv4 only" % host.strip("[]"))
                self.assertEqual(r.stdout, "")
        # A name with only IPv6 addresses, where the system has one.
        for name in ("ip6-localhost", "ip6-loopback", "localhost6"):
            try:
                families = {a[0] for a in socket.getaddrinfo(name, None)}
            except socket.gaierror:
                continue
            if families != {socket.AF_INET6}:
                continue
            with self.subTest(name=name):
                r = kreader("--tcp", name + ":4001", "scan", env=env)
                self.assertErrorLine(r, 2, "--tcp: %s has only IPv6 addresses; the library "
                                           "reaches readers over IPv4 only" % name)
        # A name that does not resolve: the resolver's own words.
        name = "kreader-no-such-host.invalid"
        try:
            socket.getaddrinfo(name, None, socket.AF_INET)
            self.skipTest(name + " resolves here")
        except socket.gaierror as e:
            reason = e.strerror
        r = kreader("--tcp", name + ":4001", "scan", env=env)
        self.assertErrorLine(r, 2, "--tcp: cannot resolve %s: %s" % (name, reason))
        self.assertEqual(r.stdout, "")

    def test_trace_opens_before_the_link_and_keeps_stdout_clean(self):
        with tempfile.TemporaryDirectory() as d:
            trace = os.path.join(d, "frames")
            for option in (["--trace-file", trace], ["--trace=" + trace], ["--trace"]):
                with self.subTest(option=option):
                    r = kreader(*option, "--json", "version", device=self.classic.device)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertEqual(json.loads(r.stdout)["version"], 0x0107)
            self.assertTrue(os.path.exists(trace))
            r = kreader("--trace-file", os.path.join(d, "no", "dir"), "version",
                        device=self.classic.device)
            self.assertErrorLine(r, 1, "cannot open the trace file")

    def test_log_and_trace_files_are_private_and_never_followed(self):
        with tempfile.TemporaryDirectory() as d:
            def mode(path):
                return stat.S_IMODE(os.lstat(path).st_mode)

            def text(path):
                with open(path) as f:
                    return f.read()

            def log_and_trace(paths):
                """The simulator's log at paths[0] and the library's trace at paths[1], while the
                tool asks for the version."""
                with TcpSimulator("--log", paths[0]) as s:
                    env = dict(os.environ, KREADER_TRACE=paths[1])
                    r = kreader("--tcp", s.address, "version", env=env)
                    self.assertEqual(r.returncode, 0, r.stderr)

            new = [os.path.join(d, "new.log"), os.path.join(d, "new.trace")]
            log_and_trace(new)
            self.assertEqual([mode(p) for p in new], [0o600, 0o600])
            self.assertIn("command 0x04", text(new[0]))
            self.assertIn(" recv tcp ", text(new[1]))

            kept = [os.path.join(d, "kept.log"), os.path.join(d, "kept.trace")]
            for p in kept:
                with open(p, "w") as f:
                    f.write("before\n")
                os.chmod(p, 0o644)
            log_and_trace(kept)
            for p in kept:
                self.assertEqual(mode(p), 0o644, p)
                self.assertTrue(text(p).startswith("before\n"), p)

            # A link to a file that exists, and one to a file it would create.
            target = os.path.join(d, "target")
            with open(target, "w") as f:
                f.write("keep\n")
            for name, to in (("link", target), ("dangling", os.path.join(d, "absent"))):
                link = os.path.join(d, name)
                os.symlink(to, link)
                with self.subTest(link=name):
                    r = sim("--pty", "--log", link)
                    self.assertEqual(r.returncode, 2)
                    self.assertEqual(r.stderr, "kreader-sim: cannot open the log %s: it is a "
                                     "symbolic link\n" % link)
                    self.assertEqual(r.stdout, "")
                    # The library leaves the trace off and the command runs.
                    r = kreader("version", device=self.classic.device,
                                env=dict(os.environ, KREADER_TRACE=link))
                    self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(text(target), "keep\n")
            self.assertFalse(os.path.lexists(os.path.join(d, "absent")))


if __name__ == "__main__":
    tool_base.main()
