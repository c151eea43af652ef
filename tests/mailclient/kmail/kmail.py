"""KMail for tests: a scratch HOME that KMail starts in without a wizard (Akonadi on SQLite), a
private session bus under Xvfb, and the real KMail driven over D-Bus and read through AT-SPI.
Every tool the tests need must be there: a missing one fails the test."""

import os
import pathlib
import subprocess
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent))
import harness  # noqa: E402

# Without -noreset Xvfb resets when its first client leaves, and KMail drops off the
# accessibility bus.
XVFB = ["xvfb-run", "-a", "-s", "-screen 0 1280x1000x24 -nolisten tcp -noreset"]
# KMail's session under Xvfb, without the Qt and KDE settings of the caller's.
SESSION = {"wrapper": XVFB, "drop": ("QT_", "KDE")}
KMAIL_ENV = {"QT_ACCESSIBILITY": "1", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
             "KDE_DEBUG": "1",  # no crash handler that restarts it
             "QTWEBENGINE_DISABLE_SANDBOX": "1"}


def require(*programs):
    """Exits with a failure naming what is missing (scripts/install-deps.sh installs them)."""
    harness.require(programs, [("Atspi", "2.0", "python3-pyatspi")])


def prepare_home(home, identities):
    """A HOME in which KMail starts without its first-start wizard and Akonadi uses SQLite, with
    `identities` as the KMail identities file."""
    config = home / ".config"
    (config / "akonadi").mkdir(parents=True, exist_ok=True)
    (config / "akonadi" / "akonadiserverrc").write_text("[%General]\nDriver=QSQLITE\n")
    (config / "kmail2rc").write_text("[General]\nfirst-start=false\n")
    (config / "akonadi-firstrunrc").write_text(
        "[ProcessedDefaults]\nbirthdaycalendar=none\ndefaultaddressbook=none\n"
        "defaultcalendar=none\ndefaultnotebook=none\n")
    (config / "emailidentities").write_text(identities)
    return home


def read_identities(home):
    """The identities file as KConfig reads it: {group: {key: value}}, escapes undone."""
    escapes = {"s": " ", "t": "\t", "n": "\n", "r": "\r", "\\": "\\"}
    groups, group = {}, None
    text = (home / ".config" / "emailidentities").read_text(encoding="utf-8")
    for line in text.splitlines():
        line = line.strip()
        if line.startswith("[") and line.endswith("]"):
            group = groups.setdefault(line[1:-1], {})
        elif "=" in line and group is not None:
            key, value = line.split("=", 1)
            out, i = "", 0
            value = value.strip()
            while i < len(value):
                if value[i] == "\\" and i + 1 < len(value) and value[i + 1] in escapes:
                    out += escapes[value[i + 1]]
                    i += 2
                else:
                    out += value[i]
                    i += 1
            group[key.strip()] = out
    return groups


class SignalListener:
    """Hears org.kde.pim.IdentityManager.identitiesChanged on the session bus, from any sender
    and path, as every running KMail does."""

    def __init__(self):
        import gi
        gi.require_version("Gio", "2.0")
        from gi.repository import Gio, GLib
        self.GLib = GLib
        self.heard = []
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        self.bus.signal_subscribe(None, "org.kde.pim.IdentityManager", "identitiesChanged",
                                  None, None, Gio.DBusSignalFlags.NONE, self._heard)
        # The match rule is in place once the bus has answered a call after it.
        self.bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "GetId", None, None,
                           Gio.DBusCallFlags.NONE, -1, None)

    def _heard(self, _bus, _sender, path, _interface, _member, parameters):
        self.heard.append((path, parameters.unpack()[0]))

    def wait(self, count, seconds=10):
        """The signals heard, once there are `count` of them or `seconds` have passed."""
        deadline = time.monotonic() + seconds
        context = self.GLib.MainContext.default()
        while len(self.heard) < count and time.monotonic() < deadline:
            if not context.iteration(False):
                time.sleep(0.01)
        return list(self.heard)


class NotStarted(Exception):
    """KMail could not be started; the text says why."""


class Client(harness.AccessibleClient):
    """The real KMail: started with Akonadi, asked for composers on D-Bus, and read through the
    accessibility bus. Only the composers' own frames are walked: walking KMail's main window
    through AT-SPI crashed it in some starts."""

    APP = "kmail2"

    def __init__(self, log_file, seconds=90):
        super().__init__()
        self.log_file = log_file
        self.log = open(log_file, "ab")
        self.env = dict(os.environ, **KMAIL_ENV)
        self.composers = 0
        self.process = None
        # The accessibility bus first, so that KMail finds it when it starts.
        self.run(["gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path",
                  "/org/a11y/bus", "--method", "org.a11y.Bus.GetAddress"])
        if self.run(["akonadictl", "start"]) != 0:
            raise NotStarted(f"akonadictl start failed (see {log_file})")
        self.process = subprocess.Popen(["kmail"], stdout=self.log, stderr=subprocess.STDOUT,
                                        env=self.env)
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise NotStarted(f"kmail ended with status {self.process.returncode} at its "
                                 f"start (see {log_file})")
            if self.app() is not None and self.qdbus("/KMail") == 0:
                return
            time.sleep(0.1)
        raise NotStarted(f"KMail did not show on the accessibility bus and answer on D-Bus "
                         f"within {seconds} s (see {log_file})")

    def run(self, command, timeout=60):
        return subprocess.run(command, stdout=self.log, stderr=subprocess.STDOUT,
                              env=self.env, timeout=timeout).returncode

    def qdbus(self, path, *call):
        return self.run(["qdbus", "org.kde.kmail", path] + list(call), timeout=30)

    def frame(self, title, seconds=30):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            for frame in self.frames():
                if frame is not None and title in (frame.get_name() or ""):
                    return frame
            time.sleep(0.1)
        return None

    def compose(self, subject):
        """Opens a new-message composer with `subject` and returns its body once it has
        settled: a list of (text, attributes) runs of the body's rich text."""
        # It hands the request to the running KMail and ends.
        self.run(["kmail", "--composer", "-s", subject])
        frame = self.frame(subject)
        if frame is None:
            return None
        self.composers += 1
        runs = harness.settled(lambda: self.body_runs(frame), 15, 1.0)
        # Closed at once: a composer left open would keep KMail from quitting.
        self.qdbus(f"/kmail2/kmail_composer_{self.composers}/actions/file_close", "trigger")
        return runs

    def body_runs(self, frame):
        """The runs of the first rich text editor in `frame` that is not a header field."""
        for node in self.walk(frame):
            try:
                if node.get_role_name() != "text" or node.get_name():
                    continue
                text = node.get_text_iface()
                content = text.get_text(0, -1) if text else ""
                if not content or "\n" not in content:
                    continue
                runs, offset = [], 0
                while offset < len(content):
                    attributes, start, end = self.Atspi.Text.get_attribute_run(node, offset,
                                                                                False)
                    if end <= offset:
                        break
                    runs.append((content[start:end], dict(attributes)))
                    offset = end
                return runs
            except Exception:
                continue
        return None

    def quit(self):
        if self.process is not None and self.process.poll() is None:
            self.qdbus("/kmail2/kmail_mainwindow_1/actions/file_quit", "trigger")
            harness.stop(self.process, 30)
        self.run(["akonadictl", "stop"])
        self.log.close()


def text_of(runs):
    return "".join(text for text, _ in runs or [])


def bold_text(runs):
    return "".join(text for text, attributes in runs or []
                   if attributes.get("weight") in ("bold", "700"))
