#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""kreader serve in a real browser: headless Chromium through chromium-driver and selenium,
against the simulator on loopback TCP, its cards placed and taken through its control socket.

    console_browser_test.py KREADER KREADER_SIM SHOT_DIR [unittest options]

Exits 77 (ctest: skipped) when Chromium, its driver or selenium is missing, or when the tool was
built without the console. Saves a screenshot of each view into SHOT_DIR.
"""
import http.client
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse

SKIP = 77


def find_selenium():
    """selenium, from Debian's python3 when the interpreter running this has none."""
    try:
        import selenium  # noqa: F401
        return True
    except ImportError:
        system = "/usr/bin/python3"
        if os.path.exists(system) and os.path.realpath(sys.executable) != os.path.realpath(system) \
                and not os.environ.get("KREADER_CONSOLE_REEXEC"):
            os.environ["KREADER_CONSOLE_REEXEC"] = "1"
            os.execv(system, [system, *sys.argv])
        return False


if len(sys.argv) < 4:
    sys.exit("usage: console_browser_test.py KREADER KREADER_SIM SHOT_DIR [unittest options]")
TOOL, SIM, SHOTS = sys.argv[1:4]
CHROMIUM = shutil.which("chromium") or shutil.which("chromium-browser")
DRIVER = shutil.which("chromedriver")
missing = [name for name, ok in (("chromium", CHROMIUM), ("chromium-driver", DRIVER),
                                 ("python3-selenium", find_selenium())) if not ok]
if missing:
    print("skipped: the browser tests need " + ", ".join(missing) +
          " (scripts/install-deps --console)")
    sys.exit(SKIP)
probe = subprocess.run([TOOL, "--tcp", "127.0.0.1:1", "serve", "--listen", "127.0.0.1:0"],
                       capture_output=True, text=True, timeout=30)
if "without the web console" in probe.stderr:
    print("skipped: " + probe.stderr.strip())
    sys.exit(SKIP)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "tests"))
import simlaunch  # noqa: E402
from selenium import webdriver  # noqa: E402
from selenium.webdriver.chrome.service import Service  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support.ui import Select, WebDriverWait  # noqa: E402

TEXT = "hello from the console"
URI = "https://example.org/kreader"


class Console:
    """kreader serve on a free loopback port for the simulator's reader."""

    def __init__(self, *sims):
        links = [a for sim in sims for a in ("--tcp", sim)]
        self.process = subprocess.Popen([TOOL, *links, "--json", "serve", "--listen",
                                         "127.0.0.1:0"], stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        if not line:
            raise AssertionError("kreader serve said nothing: " + self.process.stderr.read())
        started = json.loads(line)
        self.url = started["url"]
        self.listen = started["listen"]
        self.token = urllib.parse.parse_qs(urllib.parse.urlparse(self.url).query)["token"][0]

    def request(self, method, path, headers=None, body=None):
        host, port = self.listen.rsplit(":", 1)
        c = http.client.HTTPConnection(host, int(port), timeout=10)
        c.putrequest(method, path, skip_host=True)
        for k, v in {"Host": self.listen, **(headers or {})}.items():
            c.putheader(k, v)
        data = body.encode() if body else b""
        if body is not None:
            c.putheader("Content-Type", "application/x-www-form-urlencoded")
            c.putheader("Content-Length", str(len(data)))
        c.endheaders(data)
        r = c.getresponse()
        out = (r.status, dict(r.getheaders()), r.read().decode(errors="replace"))
        c.close()
        return out

    def stop(self):
        self.process.terminate()
        try:
            _, err = self.process.communicate(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            _, err = self.process.communicate()
        # SIGTERM ends it cleanly (a sanitizer's report would make the status another).
        if self.process.returncode != 0:
            raise AssertionError(f"kreader serve exited {self.process.returncode}: {err}")
        if self.token in err:
            raise AssertionError("kreader serve wrote its token to stderr")


class ConsoleInBrowser(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="kreader-console-test-")
        cls.control = os.path.join(cls.tmp, "sim.ctl")
        cls.control2 = os.path.join(cls.tmp, "sim2.ctl")
        # Two readers, told apart by the library by the last two numbers of their addresses.
        cls.sim = simlaunch.Simulator(SIM, ["--tcp", "127.0.0.2:0", "--control", cls.control])
        cls.sim2 = simlaunch.Simulator(SIM, ["--tcp", "127.0.0.3:0", "--control", cls.control2,
                                             "--firmware-version", "0x0210"])
        cls.console = Console(cls.sim.tcp, cls.sim2.tcp)
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", "--window-size=1100,860",
                     "--user-data-dir=" + os.path.join(cls.tmp, "profile")):
            options.add_argument(flag)
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        cls.downloads = os.path.join(cls.tmp, "downloads")
        os.makedirs(cls.downloads)
        options.add_experimental_option("prefs", {"download.default_directory": cls.downloads,
                                                  "download.prompt_for_download": False})
        cls.driver = webdriver.Chrome(service=Service(DRIVER), options=options)
        os.makedirs(SHOTS, exist_ok=True)

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.console.stop()
        cls.sim.stop()
        cls.sim2.stop()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    # ---- helpers --------------------------------------------------------------------------

    def command(self, line, control=None):
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.connect(control or self.control)
            s.sendall((line + "\n").encode())
            answer = s.makefile().readline().strip()
        self.assertTrue(answer.startswith("ok"), answer)

    def place(self, card):
        self.command("remove")
        self.command("insert " + card)

    def open_page(self):
        self.driver.get(self.console.url)
        self.wait_text("#reader-0 td:nth-child(3)", "online")

    def wait(self, condition, timeout=10.0):
        return WebDriverWait(self.driver, timeout, poll_frequency=0.02).until(
            lambda d: condition())

    def css(self, selector):
        return self.driver.find_element(By.CSS_SELECTOR, selector)

    def all(self, selector):
        return self.driver.find_elements(By.CSS_SELECTOR, selector)

    def texts(self, selector):
        """The text of each element (read in the page: the live parts are redrawn often)."""
        return self.driver.execute_script(
            "return [...document.querySelectorAll(arguments[0])].map((e) => e.innerText)",
            selector)

    def text(self, selector):
        return " ".join(self.texts(selector))

    def wait_text(self, selector, text, timeout=10.0):
        self.wait(lambda: any(text in t for t in self.texts(selector)), timeout)

    def card_shown(self, kind, timeout=5.0):
        self.wait_text("#reader-0-card", kind, timeout)

    def view(self, name):
        self.css(f'#tabs button[data-view="{name}"]').click()

    def shot(self, name):
        self.driver.save_screenshot(os.path.join(SHOTS, name + ".png"))

    def kreader(self, *args):
        r = subprocess.run([TOOL, "--tcp", self.sim.tcp, *args], capture_output=True, text=True,
                           timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout

    def restart_console(self):
        self.console.stop()
        self.__class__.console = Console(self.sim.tcp, self.sim2.tcp)

    # ---- the tests, in order --------------------------------------------------------------

    def test_1_token_host_and_post(self):
        c = self.console
        status, headers, _ = c.request("GET", "/?token=" + c.token)
        self.assertEqual(status, 303)
        cookie = headers["Set-Cookie"]
        for part in ("kreader_console=" + c.token, "HttpOnly", "SameSite=Strict"):
            self.assertIn(part, cookie)
        jar = {"Cookie": "kreader_console=" + c.token}
        self.assertEqual(c.request("GET", "/", jar)[0], 200)
        self.assertEqual(c.request("GET", "/api/readers", jar)[0], 200)
        refused = [
            ("no token", "GET", "/", {}, None),
            ("no cookie on the API", "GET", "/api/readers", {}, None),
            ("a wrong token", "GET", "/?token=" + "0" * 32, {}, None),
            ("a wrong cookie", "GET", "/", {"Cookie": "kreader_console=" + "0" * 32}, None),
            ("a foreign Host", "GET", "/?token=" + c.token, {"Host": "rebound.example:80"}, None),
            ("a foreign Host with the cookie", "GET", "/", {**jar, "Host": "evil.test"}, None),
            ("a POST without the token header", "POST", "/api/mfc/read", jar, "keys="),
            ("a POST from another origin", "POST", "/api/mfc/read",
             {**jar, "X-Kreader-Token": c.token, "Origin": "http://evil.test"}, "keys="),
            ("a PUT", "PUT", "/api/ndef/write", {**jar, "X-Kreader-Token": c.token}, "count=0"),
        ]
        for what, method, path, headers, body in refused:
            with self.subTest(what):
                status, _, text = c.request(method, path, headers, body)
                self.assertEqual(status, 403, text)
        # The page's own POSTs pass, also through the name localhost.
        port = c.listen.rsplit(":", 1)[1]
        for host in (c.listen, "localhost:" + port):
            with self.subTest(post_from=host):
                status, _, text = c.request("POST", "/api/mfc/read", {
                    **jar, "Host": host, "Origin": "http://" + host, "X-Kreader-Token": c.token},
                    "keys=")
                self.assertEqual(status, 200, text)
        # In the browser: refused without the token, served with it.
        self.driver.get("http://" + c.listen + "/")
        self.assertIn("403", self.driver.page_source)
        self.open_page()
        self.assertEqual(self.driver.title, "kreader console")

    def test_2_cards_come_and_go(self):
        self.open_page()
        self.command("remove")
        self.wait_text("#reader-0-card", "—")
        self.command("insert mfc1k")
        start = time.monotonic()
        self.card_shown("MIFARE Classic 1K", timeout=1.0)
        self.assertLess(time.monotonic() - start, 1.0)
        row = self.text("#reader-0")
        for part in ("online", "0x0107", "3A 5C 7E 91"):
            self.assertIn(part, row)
        # The second reader: its own version, its own card.
        self.command("insert iso15693", self.control2)
        self.wait_text("#reader-1-card", "ISO 15693", timeout=1.0)
        self.assertIn("0x0210", self.text("#reader-1"))
        self.assertIn("MIFARE Classic 1K", self.text("#reader-0-card"))
        self.shot("readers")
        self.command("remove", self.control2)
        self.command("remove")
        start = time.monotonic()
        self.wait(lambda: "MIFARE" not in self.text("#reader-0-card"), timeout=1.0)
        self.assertLess(time.monotonic() - start, 1.0)

    def test_3_mifare_sector_map(self):
        self.open_page()
        self.place("mfc1k:keya=A0A1A2A3A4A5")
        self.card_shown("MIFARE Classic 1K")
        self.view("mifare")
        self.css("#mfc-keys").send_keys("A0A1A2A3A4A5")
        self.css("#mfc-read").click()
        self.wait(lambda: len(self.all(".sector")) == 16)
        self.assertEqual(len(self.all(".tile.A")), 16)
        for sector in range(16):
            with self.subTest(sector=sector):
                box = self.css(f"#sector-{sector}")
                self.assertIn("opened with key A (typed key 1)", box.text)
                self.assertNotIn("A0A1A2A3A4A5", box.text)  # a typed key is not echoed back
                rows = box.find_elements(By.CSS_SELECTOR, "table.access tr[data-group]")
                self.assertEqual([r.text.split(" ", 1)[1] for r in rows],
                                 ["0 0 0 A A A A"] * 3)
                trailer = box.find_element(By.CSS_SELECTOR, "table.trailer-access tr[data-group]")
                self.assertEqual(trailer.text, f"{4 * sector + 3} 0 0 1 never A A A A A")
                self.assertIn("FF 07 80", box.text)
        self.shot("mifare")
        # The dump as the page read it: 1,024 bytes of blocks, and the sectors as JSON.
        self.css("#mfc-mfd").click()
        self.css("#mfc-json").click()
        mfd = os.path.join(self.downloads, "3A5C7E91.mfd")
        dump = os.path.join(self.downloads, "3A5C7E91.json")
        self.wait(lambda: os.path.exists(mfd) and os.path.exists(dump))
        self.wait(lambda: os.path.getsize(mfd) == 1024)
        with open(mfd, "rb") as f:
            image = f.read()
        self.assertEqual(image[:4], bytes.fromhex("3A5C7E91"))
        self.assertEqual(image[48 + 6:48 + 10], bytes.fromhex("FF078069"))
        with open(dump) as f:
            sectors = json.load(f)["sectors"]
        self.assertEqual(len(sectors), 16)
        self.assertEqual(sectors[3]["key"], {"type": "A", "source": "typed key 1"})

    def test_3b_key_file_and_refused_sectors(self):
        self.open_page()
        self.place("mfc1k:keya=B0B1B2B3B4B5,keyb=C0C1C2C3C4C5")
        self.card_shown("MIFARE Classic 1K")
        self.view("mifare")
        keys = os.path.join(self.tmp, "keys.txt")
        with open(keys, "w") as f:
            f.write("# keys to try\n112233445566\n\n")
        self.css("#mfc-keyfile").send_keys(keys)
        self.css("#mfc-read").click()
        self.wait(lambda: len(self.all(".sector.refused")) == 16)
        self.assertEqual(len(self.all(".tile.refused")), 16)
        self.assertIn("refused: no key given opens it", self.text("#sector-7"))
        with open(keys, "a") as f:
            f.write("C0C1C2C3C4C5  # key B of the card\n")
        self.css("#mfc-keyfile").clear()
        self.css("#mfc-keyfile").send_keys(keys)
        self.css("#mfc-read").click()
        self.wait(lambda: len(self.all(".tile.B")) == 16)
        self.assertIn("opened with key B (key file line 4)", self.text("#sector-0"))
        self.assertNotIn("C0C1C2C3C4C5", self.driver.page_source)

    def test_4_mifare_write_reads_back(self):
        self.open_page()
        self.place("mfc1k")
        self.card_shown("MIFARE Classic 1K")
        self.view("mifare")
        self.css("#mfc-read").click()
        self.wait(lambda: len(self.all(".sector")) == 16)
        self.css('tr[data-block="5"] button.write').click()
        field = self.css('tr[data-block="5"] input.block-data')
        field.clear()
        field.send_keys("00112233445566778899AABBCCDDEEFF")
        self.css('tr[data-block="5"] button.block-write').click()
        self.wait(lambda: self.css("#mfc-confirm").is_displayed())
        self.shot("mifare-confirm")
        self.css("#mfc-confirm-write").click()
        self.wait_text("#mfc-status", "block 5 written")
        self.assertIn("00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF",
                      self.css('tr[data-block="5"]').text)
        # The tool reads it back, with the console stopped (it would poll the card meanwhile).
        self.console.stop()
        out = self.kreader("mfc", "read", "5")
        self.assertIn("00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF", out)
        self.__class__.console = Console(self.sim.tcp, self.sim2.tcp)

    def test_5_ultralight_pages(self):
        self.open_page()
        self.place("ntag213")
        self.card_shown("NTAG213")
        self.view("type2")
        self.css("#ul-read").click()
        self.wait(lambda: len(self.all("#ul-pages tr[data-page]")) == 45)
        roles = {p: self.css(f'#ul-pages tr[data-page="{p}"] td.role').text
                 for p in (0, 1, 2, 3, 4, 40, 41, 43, 44)}
        self.assertEqual(roles[0], "UID 0–2, BCC0")
        self.assertEqual(roles[2], "BCC1, internal, static lock bytes")
        self.assertEqual(roles[3], "capability container")
        self.assertEqual(roles[4], "user data")
        self.assertEqual(roles[40], "dynamic lock bytes")
        self.assertEqual(roles[41], "CFG0 (AUTH0)")
        self.assertEqual(roles[43], "PWD (write only)")
        self.shot("ultralight")

    def test_6_iso15693_blocks(self):
        self.open_page()
        self.place("iso15693:lock=2")
        self.card_shown("ISO 15693")
        self.view("iso15693")
        self.css("#v-read").click()
        self.wait(lambda: len(self.all("#v-blocks tr[data-block]")) == 28)
        locks = [r.find_elements(By.TAG_NAME, "td")[3].text
                 for r in self.all("#v-blocks tr[data-block]")]
        self.assertEqual(locks[2], "locked")
        self.assertEqual(locks.count("locked"), 1)
        self.shot("iso15693")
        # The second reader's tag, chosen in the page.
        self.command("insert iso15693:uid=11223344556604E0,blocks=8", self.control2)
        self.wait_text("#reader-1-card", "11 22 33 44 55 66 04 E0")
        Select(self.css("#reader")).select_by_value("1")
        self.css("#v-read").click()
        self.wait(lambda: len(self.all("#v-blocks tr[data-block]")) == 8)
        self.assertIn("11 22 33 44 55 66 04 E0", self.text("#v-status"))
        self.command("remove", self.control2)
        Select(self.css("#reader")).select_by_value("0")

    def test_7_felica_services(self):
        self.open_page()
        self.place("felica")
        self.card_shown("FeliCa")
        self.view("felica")
        self.css("#f-read").click()
        self.wait(lambda: self.all("#f-list tr[data-service]"))
        services = {r.get_attribute("data-service"): r.text for r in self.all("#f-list tr[data-service]")}
        self.assertIn("0x0009", services)
        self.assertIn("0x000B", services)
        self.assertIn("needs a key", services["0x1008"])
        self.assertTrue(services["0x0009"].endswith(" 16"), services["0x0009"])
        self.shot("felica")

    def test_8_ndef_edited_reads_back(self):
        self.open_page()
        self.place("ntag215:ndef=0313D1010F540266726669727374207265636F7264FE")
        self.card_shown("NTAG215")
        self.view("ndef")
        self.css("#ndef-read").click()
        self.wait(lambda: len(self.all("#ndef-records li")) == 1)
        # A Text record in French: the language comes from the tag's bytes.
        self.assertIn("Text (language fr), 12 bytes: “first record”",
                      self.css("#ndef-records li").text)
        # Add a Text and a URI record, take the first away, put the URI first.
        for kind, value in (("text", TEXT), ("uri", URI)):
            self.css("#ndef-add").click()
            item = self.all("#ndef-records li")[-1]
            item.find_element(By.CSS_SELECTOR, f'select.r-kind option[value="{kind}"]').click()
            item = self.all("#ndef-records li")[-1]
            value_field = item.find_element(By.CSS_SELECTOR, "input.r-value")
            value_field.send_keys(value)
            self.css("#ndef-status").click()  # the change event
        self.all("#ndef-records li")[0].find_element(By.CSS_SELECTOR, "button.r-remove").click()
        self.all("#ndef-records li")[1].find_element(By.CSS_SELECTOR, "button.r-up").click()
        self.css("#ndef-write").click()
        self.wait_text("#ndef-status", "written")
        items = [li.text for li in self.all("#ndef-records li")]
        self.assertEqual(len(items), 2)
        self.assertIn(URI, items[0])
        self.assertIn(f"Text (language en), {len(TEXT)} bytes: “{TEXT}”", items[1])
        self.assertIn("of 504", self.css("#ndef-size-text").text)
        self.shot("ndef")
        self.console.stop()
        out = self.kreader("ndef", "read")
        self.assertLess(out.index(URI), out.index(TEXT), out)
        self.assertNotIn("first record", out)
        self.__class__.console = Console(self.sim.tcp, self.sim2.tcp)

    def test_9_trace_masks_keys(self):
        self.open_page()
        self.place("mfc1k:keya=A0A1A2A3A4A5")
        self.card_shown("MIFARE Classic 1K")
        self.view("mifare")
        self.css("#mfc-keys").send_keys("A0A1A2A3A4A5")
        self.css("#mfc-read").click()
        self.wait(lambda: len(self.all(".sector")) == 16)
        self.view("trace")
        self.wait(lambda: len(self.all("#trace tbody tr")) > 20)
        self.wait(lambda: len(self.all("#timeline div")) > 10)
        frames = " ".join(r.text for r in self.all("#trace tbody tr"))
        self.assertIn("**", frames)
        self.assertNotIn("A0 A1 A2 A3 A4 A5", frames)
        self.shot("trace")

    def test_a_reader_goes_offline(self):
        # A console of its own, on a reader that then stops answering.
        sim = simlaunch.Simulator(SIM, ["--tcp", "127.0.0.4:0"])
        try:
            console = Console(sim.tcp)
            try:
                self.driver.get(console.url)
                self.wait_text("#reader-0 td:nth-child(3)", "online")
                sim.stop()
                self.wait_text("#reader-0 td:nth-child(3)", "offline")
                self.assertIn("reader offline", self.text("#field"))
            finally:
                console.stop()
        finally:
            sim.stop()


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], *sys.argv[4:]])
