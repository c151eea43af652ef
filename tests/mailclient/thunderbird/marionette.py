"""A small Marionette client: the frames and the few commands the Thunderbird tests need.

Marionette sends and receives frames of the form LENGTH ":" JSON, LENGTH being the byte count of
the JSON text in decimal. A command is [0, id, name, parameters]; its answer is
[1, id, error, result], with error null on success.
"""

import json
import socket
import time


class MarionetteError(Exception):
    """A command that Marionette answered with an error, or a broken connection."""


class Marionette:
    def __init__(self, port, host="127.0.0.1", timeout=30.0):
        self._socket = socket.create_connection((host, port), timeout=timeout)
        self._buffer = b""
        self._next_id = 0
        greeting = self._read_frame()
        if greeting.get("marionetteProtocol") != 3:
            raise MarionetteError(f"unexpected greeting {greeting!r}")

    def close(self):
        self._socket.close()

    def _read_frame(self):
        while b":" not in self._buffer:
            self._receive()
        length_text, _, rest = self._buffer.partition(b":")
        length = int(length_text)
        while len(rest) < length:
            self._receive()
            length_text, _, rest = self._buffer.partition(b":")
        self._buffer = rest[length:]
        return json.loads(rest[:length].decode("utf-8"))

    def _receive(self):
        chunk = self._socket.recv(65536)
        if not chunk:
            raise MarionetteError("Marionette closed the connection")
        self._buffer += chunk

    def command(self, name, parameters=None):
        """Sends one command and returns its result; raises MarionetteError on an error answer."""
        self._next_id += 1
        body = json.dumps([0, self._next_id, name, parameters or {}]).encode("utf-8")
        self._socket.sendall(str(len(body)).encode("ascii") + b":" + body)
        while True:
            answer = self._read_frame()
            if isinstance(answer, list) and len(answer) == 4 and answer[1] == self._next_id:
                break
        _, _, error, result = answer
        if error is not None:
            raise MarionetteError(f"{name}: {error.get('error')}: {error.get('message')}")
        return result

    def start_chrome_session(self):
        """Opens a session and switches to the chrome context, where the mail APIs live."""
        self.command("WebDriver:NewSession", {"capabilities": {}})
        self.command("Marionette:SetContext", {"value": "chrome"})

    def execute(self, script, args=None, asynchronous=False, timeout_ms=30000):
        """Runs `script` in the chrome context and returns its value. An asynchronous script gets
        a resolve callback as its last argument."""
        self.command("WebDriver:SetTimeouts", {"script": timeout_ms})
        name = "WebDriver:ExecuteAsyncScript" if asynchronous else "WebDriver:ExecuteScript"
        result = self.command(name, {"script": script, "args": args or []})
        return result.get("value") if isinstance(result, dict) else result

    def quit(self):
        """Asks the application to quit cleanly (it writes its preferences on the way out)."""
        try:
            self.command("Marionette:Quit", {"flags": ["eForceQuit"]})
        except (MarionetteError, OSError):
            pass  # the application may close the connection before it answers


def wait_for_port_file(path, limit=30.0, process=None):
    """The port Thunderbird wrote to MarionetteActivePort, waiting up to `limit` seconds."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if process is not None and process.poll() is not None:
            raise MarionetteError(f"Thunderbird ended with status {process.returncode}")
        try:
            text = path.read_text().strip()
            if text:
                return int(text)
        except (FileNotFoundError, ValueError):
            pass
        time.sleep(0.05)
    raise MarionetteError(f"no Marionette port in {path} after {limit} s")
