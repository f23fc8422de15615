#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The simulator as the kreader tool meets it, end to end: kreader-sim's refused options, its
version and firmware word, and the faults it injects, on the tool's commands and byte for byte on
the link.

usage: tool_sim_test.py KREADER KREADER_SIM PROJECT_VERSION [unittest options]
"""
import re
import subprocess

import tool_base
from tool_base import TcpSimulator, ToolTestCase, kreader, sim


class SimulatorTest(ToolTestCase):
    """kreader-sim's options, its version and the faults it injects, as the tool meets them."""

    def test_simulator_names_the_bad_option_and_value(self):
        cases = [
            (["--pty", "--card", "mfc1k:uid=12"], "--card mfc1k:uid=12: option uid=12 needs 4 or 7 bytes"),
            (["--pty", "--card", "mfc1k:foo=1"], "unknown option foo"),
            (["--pty", "--card", "ulc:auth0=300"], "option auth0=300 needs a number from 0 to 255"),
            (["--pty", "--card", "mfc2k"], "unknown card kind 'mfc2k'"),
            (["--pty", "--frob"], "unknown option --frob"),
            (["--pty", "extra"], "unexpected argument 'extra'"),
            (["--pty", "--address", "70000"], "--address needs a number from 0 to 65535, not '70000'"),
            (["--pty", "--line-rate", "fast"],
             "--line-rate needs a number of bits per second from 0 to 4000000, not 'fast'"),
            (["--tcp", "127.0.0.1:0", "--line-rate", "9600"], "--line-rate paces the pseudo-terminal"),
            (["--pty", "--fault", "frob"], "--fault frob: unknown fault kind 'frob' (see --help)"),
            (["--pty", "--fault", "trickle:fast"],
             "--fault trickle:fast: MS needs a number from 0 to 60000, not 'fast'"),
            (["--pty", "--fault=split:0"],
             "--fault split:0: N needs a number from 1 to 65535, not '0'"),
            (["--pty", "--fault", "late:"], "MS needs a number from 0 to 60000, not ''"),
            (["--pty", "--fault", "noise:0G"], "--fault noise:0G: HEX needs 1 to 64 bytes in hex"),
            (["--pty", "--fault", "silence:3"], "--fault silence:3: silence takes no argument"),
            (["--pty", "--fault", "status"], "--fault status: status needs :N"),
            (["--pty", "--fault", "bad-check@0"],
             "--fault bad-check@0: @N needs a number from 1 to 65535, not '0'"),
            (["--pty", "--fault"], "--fault needs a value"),
            (["--pty", "--firmware-version", "70000"],
             "--firmware-version needs a number from 0 to 65535, not '70000'"),
            (["--pty", "--firmware-version"], "--firmware-version needs a value"),
            (["--pty", "--version=new"], "--version needs a number from 0 to 65535, not 'new' "
                                          "(--version alone prints the program's version)"),
            (["--pty", "--version", "70000"], "--version needs a number from 0 to 65535"),
        ]
        for args, fragment in cases:
            with self.subTest(args=args):
                r = sim(*args)
                self.assertEqual(r.returncode, 2)
                self.assertIn(fragment, r.stderr)
                self.assertEqual(r.stdout, "")

    def test_simulator_version_and_firmware_word(self):
        for program, args in (("kreader-sim", [tool_base.SIM]),
                              ("kreader sim", [tool_base.TOOL, "sim"])):
            for extra in ([], ["--pty"], ["--json"]):
                with self.subTest(program=program, extra=extra):
                    r = subprocess.run([*args, "--version", *extra], capture_output=True,
                                       text=True, timeout=10)
                    self.assertEqual((r.returncode, r.stdout, r.stderr),
                                     (0, "%s %s\n" % (program, tool_base.VERSION), ""))
        # The firmware word, by its name and by the old spelling (a number after --version).
        for option in (["--firmware-version", "0x0203"], ["--firmware-version=0x0203"],
                       ["--version", "0x0203"], ["--version=515"]):
            with self.subTest(option=option):
                with TcpSimulator(*option) as s:
                    r = kreader("--tcp", s.address, "version")
                    self.assertEqual((r.returncode, r.stdout), (0, "firmware version 0x0203\n"))
        r = sim("--help")
        self.assertIn("  --firmware-version N  ", r.stdout)
        self.assertRegex(r.stdout, r"\n  --version +print the program's version\n")

    def test_simulator_help_lists_the_fault_kinds(self):
        r = sim("--help")
        kinds = ["silence", "bad-check", "wrong-length", "noise[:HEX]", "split[:N]",
                 "trickle[:MS]", "late[:MS]", "stale[:CMD]", "status:N", "hang-up"]
        for kind in kinds:
            self.assertRegex(r.stdout, r"\n  " + re.escape(kind) + "  ", kind)

    def test_simulator_faults_fail_the_commands_they_hit(self):
        cases = [
            # --fault values; what three version commands in a row come to: None for success,
            # else a fragment of the error ({at}: the simulator's address)
            (["silence"], ["no reply from the reader at {at} within"] * 3),
            (["bad-check"], ["malformed reply from {at}: its check byte is wrong"] * 3),
            (["wrong-length"], ["malformed reply from {at}: its length field does not match"] * 3),
            (["status:0x10"], ["reader status 0x10"] * 3),
            (["hang-up"], ["no reply: the link to {at} is closed or failed"] * 3),
            (["silence@2"], [None, "no reply from the reader", None]),
            (["bad-check@3", "split:2"], [None, None, "its check byte is wrong"]),
            (["stale", "trickle:1"], [None] * 3),
        ]
        for faults, outcomes in cases:
            with self.subTest(faults=faults):
                with TcpSimulator(*[a for f in faults for a in ("--fault", f)]) as s:
                    for outcome in outcomes:
                        r = kreader("--tcp", s.address, "version")
                        if outcome is None:
                            self.assertEqual(r.returncode, 0, r.stderr)
                            self.assertEqual(r.stdout, "firmware version 0x0107\n")
                        else:
                            self.assertErrorLine(r, 1, outcome.format(at=s.address))
                            # The command is named once: "version: WHY".
                            self.assertTrue(r.stderr.startswith("kreader: version: "), r.stderr)
                            self.assertNotIn("version: version", r.stderr)

    def test_simulator_faults_shape_the_reply_on_the_link(self):
        request = bytes.fromhex("0200060000040203")  # version, address 0
        reply = bytes.fromhex("020009000004000107" "0B03")
        cases = [
            # --fault, the bytes back, the least time they take (s)
            ("noise", bytes.fromhex("FF00AA55") + reply, 0),
            ("noise:0A0B", bytes.fromhex("0A0B") + reply, 0),
            ("stale", bytes.fromhex("020007 0000FB00 FC03") + reply, 0),
            ("stale:0x42", bytes.fromhex("020007 00004200 4503") + reply, 0),
            ("bad-check", bytes.fromhex("020009000004000107" "5103"), 0),
            ("wrong-length", bytes.fromhex("02000A000004000107" "0803"), 0),
            ("late:300", reply, 0.3),
            ("trickle:20", reply, 0.2),  # 10 gaps
            ("split:4", reply, 0.01),  # 2 gaps of 5 ms
            ("hang-up", b"", 0),  # the connection ends
        ]
        for fault, want, least in cases:
            with self.subTest(fault=fault):
                with TcpSimulator("--fault", fault) as s:
                    got, seconds = s.exchange(request, len(want))
                    self.assertEqual(got.hex(" "), want.hex(" "))
                    self.assertGreaterEqual(seconds, least)


if __name__ == "__main__":
    tool_base.main()
