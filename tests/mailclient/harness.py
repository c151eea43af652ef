"""What the tests of the real mail clients share: a network namespace with only loopback, a
private session bus in a scratch HOME, the script object and the development server as the agent
runs them, the built agent in that HOME, and a client's windows read through the accessibility
bus as a screen reader would. A missing tool fails the test, naming what to install."""

import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

NAMESPACE_MARK = "QUILLARY_IN_TEST_NETNS"
SESSION_MARK = "QUILLARY_IN_TEST_SESSION"
ADDRESS = "alice@example.com"
STAMP = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d  ")


def require(programs, typelibs=()):
    """Exits with a failure naming every program (a name on PATH or a path) and every GObject
    introspection library (namespace, version, package) that is missing."""
    missing = [p for p in programs if not (shutil.which(p) or os.path.exists(p))]
    for namespace, version, package in typelibs:
        try:
            import gi
            gi.require_version(namespace, version)
            __import__("gi.repository." + namespace)
        except (ImportError, ValueError) as error:
            missing.append(f"{package} ({error})")
    if missing:
        print("FAIL: missing " + ", ".join(missing) + " (run scripts/install-deps.sh)",
              file=sys.stderr)
        sys.exit(1)


def run_in_own_network_namespace():
    """Re-runs this program in a new network namespace whose only interface is loopback (brought
    up), unless it runs in one already. Every program it starts shares that namespace."""
    if os.environ.get(NAMESPACE_MARK) == "1":
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        return
    env = dict(os.environ, **{NAMESPACE_MARK: "1"})
    # As root a plain network namespace; otherwise inside a user namespace that maps us to root.
    unshare = ["unshare", "--net"] if os.geteuid() == 0 else ["unshare", "--net", "--map-root-user"]
    os.execvpe(unshare[0], unshare + ["--", sys.executable] + sys.argv, env)


def run_in_private_session(home, wrapper=(), drop=(), extra_env=None):
    """Re-runs this program inside a bus session of its own (under `wrapper`, such as xvfb-run),
    with HOME at `home`, without the display and the variables that start with one of `drop`
    (beside the session's own), and with `extra_env`, unless it runs in one already. Ending the
    session stops every service the bus started. Exits with the program's status."""
    if os.environ.get(SESSION_MARK) == "1":
        return
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("XDG_", "DBUS_") + tuple(drop)) and k != "DISPLAY"}
    env.update({SESSION_MARK: "1", "HOME": str(home), "XDG_RUNTIME_DIR": str(home / "run")})
    env.update(extra_env or {})
    env.pop("NO_AT_BRIDGE", None)  # windows are read through the accessibility bus
    (home / "run").mkdir(mode=0o700, parents=True, exist_ok=True)
    done = subprocess.run(list(wrapper) + ["dbus-run-session", "--", sys.executable] + sys.argv,
                          env=env)
    sys.exit(done.returncode)


def run_in_scratch_session(prefix, prepare, **session):
    """Re-runs this program in a private session (as run_in_private_session, with `session`)
    over a fresh folder named `prefix`..., removed afterwards, in which `prepare(root)` made the
    HOME; `prepare` returns the HOME, or the HOME and more environment. Inside the session,
    returns that folder."""
    if os.environ.get(SESSION_MARK) != "1":
        root = pathlib.Path(tempfile.mkdtemp(prefix=prefix))
        try:
            os.environ["QUILLARY_TEST_ROOT"] = str(root)
            home = prepare(root)
            if isinstance(home, tuple):
                home, extra = home
                session = dict(session, extra_env={**session.get("extra_env", {}), **extra})
            run_in_private_session(home, **session)
        finally:
            shutil.rmtree(root, ignore_errors=True)
    return pathlib.Path(os.environ["QUILLARY_TEST_ROOT"])


def frame(arguments):
    """The script object's standard input: each argument as its byte count, a line feed, bytes."""
    out = b""
    for argument in arguments:
        data = argument.encode("utf-8") if isinstance(argument, str) else argument
        out += str(len(data)).encode("ascii") + b"\n" + data
    return out


def call_script_object(command, selector, arguments=(), env=None):
    """Runs one selector of the script object `command` (its program and any leading arguments);
    returns its exit status, its standard output and the lines of its standard error."""
    done = subprocess.run(list(command) + [selector], input=frame(arguments),
                          capture_output=True, env=env, timeout=60)
    return done.returncode, done.stdout.decode("utf-8"), done.stderr.decode("utf-8").splitlines()


def start_devserver(devserver, data, reports, out_file):
    """quillary-devserver on a free loopback port over `data`; returns the process, the open
    output file and the port. Raises RuntimeError when it does not start."""
    out = open(out_file, "wb+")
    server = subprocess.Popen([devserver, "--port", "0", "--data", data, "--reports", reports],
                              stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        out.seek(0)
        match = re.search(rb"listening on 127\.0\.0\.1:(\d+)\n", out.read())
        if match:
            return server, out, int(match.group(1))
        time.sleep(0.02)
    server.kill()
    server.wait()
    out.close()
    raise RuntimeError("the development server did not start")


def stop(process, seconds):
    """Waits up to `seconds` for `process` to end, then kills it; its exit status."""
    try:
        return process.wait(seconds)
    except subprocess.TimeoutExpired:
        process.kill()
        return process.wait()


def settled(read, seconds, quiet):
    """Calls `read()` until what it returns has stayed the same, and not empty, for `quiet`
    seconds (a client fills a window in after it opens); the last reading when `seconds` run
    out first."""
    last, stable_since = None, time.monotonic()
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        now = read()
        if now != last:
            last, stable_since = now, time.monotonic()
        elif now and time.monotonic() - stable_since > quiet:
            break
        time.sleep(0.2)
    return last


class ScriptObjectTest(unittest.TestCase):
    """A test that calls the bundle's script object for the mail client MAIL_CLIENT (the runner
    sets SCRIPT_OBJECT)."""

    MAIL_CLIENT = SCRIPT_OBJECT = None

    def script(self, selector, *arguments, env=None):
        """Runs one selector, which must succeed; the lines of its standard error."""
        env = env or dict(os.environ, QUILLARY_MAILCLIENT=self.MAIL_CLIENT)
        status, _, notes = call_script_object([self.SCRIPT_OBJECT], selector, arguments, env)
        self.assertEqual(status, 0, notes)
        return notes


class AgentTest(ScriptObjectTest):
    """The built agent in the session's HOME (ROOT/home) against quillary-devserver on loopback,
    which serves Alice's example assignment; the user's settings name the server, and SETTINGS
    adds lines. The runner sets ROOT, AGENT, DEVSERVER, EXAMPLES and SCRIPT_OBJECT."""

    ROOT = AGENT = DEVSERVER = EXAMPLES = None
    SETTINGS = ""

    def setUp(self):
        self.home = self.ROOT / "home"
        self.data = self.ROOT / "data"
        self.reports = self.ROOT / "reports"
        self.reports.mkdir(parents=True, exist_ok=True)
        shutil.copytree(self.EXAMPLES / ADDRESS, self.data / ADDRESS, dirs_exist_ok=True)
        self.server, self.server_out, port = start_devserver(
            self.DEVSERVER, self.data, self.reports, self.ROOT / "devserver.out")
        settings = self.home / "Library" / "Application Support" / "Corvane" / "Quillary Agent"
        settings.mkdir(parents=True, exist_ok=True)
        (settings / "Corvane Quillary Agent.txt").write_text(
            f"SignatureServerAddress=127.0.0.1\nSignatureServerPort={port}\n{self.SETTINGS}")

    def tearDown(self):
        self.server.terminate()
        self.server.wait(10)
        self.server_out.close()

    def admin(self, *options):
        """Runs the agent with `options`; the finished process, its output as text."""
        env = dict(os.environ, QUILLARY_MACHINE_LIBRARY=str(self.ROOT / "MachineLibrary"))
        return subprocess.run([self.AGENT, *options], env=env, capture_output=True, text=True,
                              timeout=60)

    def run_agent(self):
        """One headless update, which must succeed."""
        done = self.admin("--headless", "--once")
        self.assertEqual(done.returncode, 0, done.stderr)

    def log(self):
        """The agent's log entries without their time stamps."""
        text = (self.home / "Library" / "Logs" / "Corvane Quillary Agent.log").read_text()
        return [STAMP.sub("", line) for line in text.splitlines() if STAMP.match(line)]

    @classmethod
    def main(cls, prefix, prepare, **session):
        """Runs the tests of this class in a scratch session (see run_in_scratch_session), with
        the runner's arguments AGENT DEVSERVER EXAMPLES_DIR SCRIPT_OBJECT."""
        cls.ROOT = run_in_scratch_session(prefix, prepare, **session)
        cls.AGENT, cls.DEVSERVER = sys.argv[1], sys.argv[2]
        cls.EXAMPLES, cls.SCRIPT_OBJECT = pathlib.Path(sys.argv[3]), sys.argv[4]
        unittest.main(argv=[sys.argv[0]], verbosity=2)


class AccessibleClient:
    """A mail client's application on the accessibility bus (named APP there), its frames and
    their nodes. Reading a node that goes away meanwhile is not an error."""

    APP = None

    def __init__(self):
        import gi
        gi.require_version("Atspi", "2.0")
        from gi.repository import Atspi
        self.Atspi = Atspi

    def app(self):
        """The application's node on the desktop; None while it is not there."""
        desktop = self.Atspi.get_desktop(0)
        for index in range(desktop.get_child_count()):
            child = desktop.get_child_at_index(index)
            if child is not None and child.get_name() == self.APP:
                return child
        return None

    def frames(self):
        """The application's top-level frames; none while it is not there."""
        app = self.app()
        return [app.get_child_at_index(i) for i in range(app.get_child_count())] if app else []

    def walk(self, node, depth=0):
        """`node` and everything below it, depth first."""
        if node is None or depth > 40:
            return
        yield node
        try:
            count = node.get_child_count()
        except Exception:  # a node that went away meanwhile
            return
        for index in range(min(count, 400)):
            try:
                yield from self.walk(node.get_child_at_index(index), depth + 1)
            except Exception:
                continue
