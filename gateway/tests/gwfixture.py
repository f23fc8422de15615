# SPDX-License-Identifier: MIT
"""What the gateway's tests run against: a mosquitto broker of their own on a free loopback port,
kreader-sim readers with a control socket, the gateway as a process, and MQTT clients (paho)
that collect what they receive.

Every process is started here and stopped by its process id.
"""

from __future__ import annotations

import json
import os
import pwd
import queue
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
from typing import Callable, List, Optional

import paho.mqtt.client as mqtt
from paho.mqtt.packettypes import PacketTypes
from paho.mqtt.properties import Properties

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests"))
from simlaunch import Simulator  # noqa: E402,F401

GATEWAY = os.environ.get("KREADER_GATEWAY", "")
SIM = os.environ.get("KREADER_SIM", "")
MOSQUITTO = os.environ.get("MOSQUITTO", "/usr/sbin/mosquitto")


def free_port(host: str = "127.0.0.1") -> int:
    with socket.socket() as s:
        s.bind((host, 0))
        return s.getsockname()[1]


def wait_until(pred: Callable[[], bool], timeout: float, what: str) -> None:
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if pred():
            return
        time.sleep(0.02)
    raise AssertionError(f"timed out after {timeout} s waiting for {what}")


class Broker:
    """mosquitto on 127.0.0.1:port with a configuration written for it; TLS and a password file
    when tls is given (a dict of the certificate files and the users)."""

    def __init__(self, workdir: str, port: Optional[int] = None, tls: Optional[dict] = None,
                 extra: Optional[List[str]] = None):
        self.workdir = workdir
        self.port = port or free_port()
        self.tls = tls
        self.conf = os.path.join(workdir, f"mosquitto-{self.port}.conf")
        # Run as root, mosquitto would change to its own user, which cannot read the test's files.
        lines = [f"listener {self.port} 127.0.0.1", "persistence false", "log_dest stderr",
                 f"user {pwd.getpwuid(os.getuid()).pw_name}",
                 "log_type error", "log_type warning"]
        if tls:
            lines += [f"cafile {tls['ca']}", f"certfile {tls['cert']}", f"keyfile {tls['key']}",
                      "allow_anonymous false", f"password_file {tls['passwords']}"]
        else:
            lines.append("allow_anonymous true")
        lines += extra or []
        with open(self.conf, "w") as f:
            f.write("\n".join(lines) + "\n")
        self.log = open(os.path.join(workdir, f"mosquitto-{self.port}.log"), "a")
        self.process: Optional[subprocess.Popen] = None
        self.start()

    def start(self) -> None:
        self.process = subprocess.Popen([MOSQUITTO, "-c", self.conf], stdout=self.log,
                                        stderr=self.log, stdin=subprocess.DEVNULL)

        def listening() -> bool:
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=0.2):
                    return True
            except OSError:
                return False
        try:
            wait_until(listening, 10, f"mosquitto on port {self.port}")
        except AssertionError:
            self.stop()
            raise

    def stop(self) -> None:
        if self.process and self.process.poll() is None:
            os.kill(self.process.pid, signal.SIGTERM)
            self.process.wait(timeout=10)
        self.process = None

    def close(self) -> None:
        self.stop()
        self.log.close()


def make_tls(workdir: str, users: dict) -> dict:
    """A CA, a server certificate for 127.0.0.1 signed by it, and a mosquitto password file."""
    def run(*args: str) -> None:
        subprocess.run(args, check=True, cwd=workdir, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
        "-keyout", "ca.key", "-out", "ca.crt", "-subj", "/CN=kreader test CA")
    run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key",
        "-out", "server.csr", "-subj", "/CN=127.0.0.1")
    with open(os.path.join(workdir, "san.ext"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\n")
    run("openssl", "x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key",
        "-CAcreateserial", "-out", "server.crt", "-days", "2", "-extfile", "san.ext")
    passwords = os.path.join(workdir, "passwords")
    open(passwords, "w").close()
    for user, password in users.items():
        run("mosquitto_passwd", "-b", passwords, user, password)
    os.chmod(passwords, 0o600)
    return {"ca": os.path.join(workdir, "ca.crt"), "cert": os.path.join(workdir, "server.crt"),
            "key": os.path.join(workdir, "server.key"), "passwords": passwords}


class Control:
    """A simulator's control socket: cards in and out of its field."""

    def __init__(self, path: str):
        self.control = path

    def command(self, line: str) -> str:
        with socket.socket(socket.AF_UNIX) as s:
            s.connect(self.control)
            s.sendall(line.encode() + b"\n")
            answer = b""
            while not answer.endswith(b"\n"):
                chunk = s.recv(4096)
                if not chunk:
                    break
                answer += chunk
        return answer.decode().strip()

    def insert(self, card: str) -> None:
        assert self.command(f"insert {card}") == "ok"

    def remove(self) -> None:
        assert self.command("remove").startswith("ok")


class Reader(Control):
    """kreader-sim on host (a loopback address) with a control socket."""

    def __init__(self, workdir: str, host: str, port: int = 0):
        super().__init__(os.path.join(workdir, f"sim-{host}.ctl"))
        self.host = host
        self.sim = Simulator(SIM, ["--tcp", f"{host}:{port}", "--control", self.control])
        self.port = self.sim.port

    @property
    def address(self) -> str:
        return f"{self.host}:{self.port}"

    def kill(self) -> None:
        os.kill(self.sim.process.pid, signal.SIGKILL)
        self.sim.process.wait()
        self.sim.stop()

    def restart(self) -> None:
        self.sim = Simulator(SIM, ["--tcp", f"{self.host}:{self.port}", "--control", self.control])

    def stop(self) -> None:
        self.sim.stop()


class Gateway:
    """kreader-gateway --config FILE, its standard error kept in a file."""

    def __init__(self, workdir: str, name: str, text: str):
        self.name = name
        self.config = os.path.join(workdir, f"{name}.toml")
        with open(self.config, "w") as f:
            f.write(text)
        self.errpath = os.path.join(workdir, f"{name}.stderr")
        self.process: Optional[subprocess.Popen] = None
        self.start()

    def start(self) -> None:
        self.err = open(self.errpath, "a")
        self.process = subprocess.Popen([GATEWAY, "--config", self.config], stdout=self.err,
                                        stderr=self.err, stdin=subprocess.DEVNULL)

    def kill(self) -> None:
        os.kill(self.process.pid, signal.SIGKILL)
        self.process.wait()
        self.err.close()

    def stop(self) -> int:
        """SIGTERM: its exit status, which must be 0 (a sanitizer's report makes it another)."""
        if self.process is None:
            return 0
        if self.process.poll() is not None and self.err.closed:
            return self.process.returncode  # killed, or stopped already
        if self.process.poll() is None:
            os.kill(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(timeout=15)
            except subprocess.TimeoutExpired:
                os.kill(self.process.pid, signal.SIGKILL)
                self.process.wait()
        self.err.close()
        if self.process.returncode != 0:
            raise AssertionError(f"kreader-gateway {self.name} exited with "
                                 f"{self.process.returncode}:\n{self.stderr()[-3000:]}")
        return self.process.returncode

    def stderr(self) -> str:
        with open(self.errpath) as f:
            return f.read()


def gateway_config(name: str, site: str, broker_port: int, readers: List[tuple], state_dir: str,
                   extra: str = "", url: Optional[str] = None, poll_ms: int = 50) -> str:
    """A TOML configuration: readers as (name, "host:port") pairs."""
    url = url or f"mqtt://127.0.0.1:{broker_port}"
    text = (f'site = "{site}"\nname = "{name}"\nstate_dir = "{state_dir}"\n'
            f'reconnect_max_ms = 1000\nstatus_interval_ms = 500\n{extra}\n'
            f'[broker]\nurl = "{url}"\n')
    for rname, address in readers:
        text += (f'\n[[readers]]\nname = "{rname}"\naddress = "{address}"\n'
                 f'technologies = ["type_a", "type_b", "iso15693", "felica"]\npoll_ms = {poll_ms}\n')
    return text


class Message:
    def __init__(self, msg: mqtt.MQTTMessage):
        self.topic = msg.topic
        self.raw = msg.payload
        self.retain = bool(msg.retain)
        self.properties = getattr(msg, "properties", None)
        try:
            self.json = json.loads(msg.payload)
        except ValueError:
            self.json = None


class Client:
    """An MQTT client that keeps every message it receives on the topics it subscribes to."""

    def __init__(self, port: int, topics: List[str], v5: bool = True,
                 tls: Optional[dict] = None, user: Optional[tuple] = None):
        self.messages: List[Message] = []
        self.lock = threading.Lock()
        self.subscribed = threading.Event()
        self.v5 = v5
        self.client = mqtt.Client(client_id="", protocol=mqtt.MQTTv5 if v5 else mqtt.MQTTv311,
                                  **({} if v5 else {"clean_session": True}))
        if tls:
            self.client.tls_set(ca_certs=tls["ca"])
        if user:
            self.client.username_pw_set(*user)
        self.client.on_message = self._on_message
        self.client.on_subscribe = lambda *a: self.subscribed.set()
        self.topics = topics
        self.client.on_connect = self._on_connect
        self.client.connect("127.0.0.1", port)
        self.client.loop_start()
        if not self.subscribed.wait(10):
            raise AssertionError("the test's MQTT client did not subscribe")

    def _on_connect(self, client, userdata, flags, rc, properties=None):
        client.subscribe([(t, 1) for t in self.topics])

    def _on_message(self, client, userdata, msg):
        with self.lock:
            self.messages.append(Message(msg))

    def take(self, topic_end: str = "", pred: Callable[[Message], bool] = lambda m: True):
        with self.lock:
            return [m for m in self.messages if m.topic.endswith(topic_end) and pred(m)]

    def wait(self, topic_end: str, pred: Callable[[Message], bool] = lambda m: True,
             count: int = 1, timeout: float = 10.0) -> List[Message]:
        found: List[Message] = []

        def enough() -> bool:
            nonlocal found
            found = self.take(topic_end, pred)
            return len(found) >= count
        wait_until(enough, timeout, f"{count} message(s) on ...{topic_end}")
        return found

    def clear(self) -> None:
        with self.lock:
            self.messages.clear()

    def command(self, topic: str, payload, reply: str, correlation: bytes = b"",
                use_properties: bool = True) -> None:
        body = payload if isinstance(payload, (bytes, str)) else json.dumps(payload)
        props = None
        if self.v5 and use_properties:
            props = Properties(PacketTypes.PUBLISH)
            props.ResponseTopic = reply
            if correlation:
                props.CorrelationData = correlation
        info = self.client.publish(topic, body, qos=1, properties=props)
        info.wait_for_publish(5)

    def close(self) -> None:
        self.client.loop_stop()
        self.client.disconnect()


class Workdir:
    def __init__(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="kreader-gw-")
        self.path = self.tmp.name

    def close(self):
        self.tmp.cleanup()
