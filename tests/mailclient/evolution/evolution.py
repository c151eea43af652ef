"""Evolution for tests: a scratch HOME with accounts written as source files, a private session
bus with GSettings in a key file, and evolution-data-server's registry read through GObject
introspection. Every tool the tests need must be there: a missing one fails the test."""

import io
import pathlib
import subprocess
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent))
import harness  # noqa: E402

REGISTRY = "/usr/libexec/evolution-source-registry"
TYPELIBS = [("EDataServer", "1.2", "python3-gi with gir1.2-edataserver-1.2")]
# GSettings in a key file that every process of the session shares.
SESSION = {"drop": ("GIO_", "GSETTINGS_"), "extra_env": {"GSETTINGS_BACKEND": "keyfile"}}


def require(*programs, typelibs=()):
    """Exits with a failure naming what is missing (scripts/install-deps.sh installs them)."""
    harness.require(programs, TYPELIBS + list(typelibs))


def write_source(home, uid, text):
    folder = home / ".config" / "evolution" / "sources"
    folder.mkdir(parents=True, exist_ok=True)
    (folder / f"{uid}.source").write_text(text)


def add_account(home, uid, identity, address, name="Alice Example", signature="none"):
    """A local mail account (no server) with one identity and a sendmail transport, as files:
    Evolution starts with it without a wizard."""
    write_source(home, uid, f"[Data Source]\nDisplayName={address}\nEnabled=true\nParent=\n\n"
                            f"[Mail Account]\nBackendName=none\nIdentityUid={identity}\n"
                            f"ArchiveFolder=\nNeedsInitialSetup=false\n")
    write_source(home, identity,
                 f"[Data Source]\nDisplayName={address}\nEnabled=true\nParent={uid}\n\n"
                 f"[Mail Identity]\nAddress={address}\nName={name}\nSignatureUid={signature}\n\n"
                 f"[Mail Submission]\nTransportUid={uid}-transport\n")
    write_source(home, f"{uid}-transport",
                 f"[Data Source]\nDisplayName={address}\nEnabled=true\nParent={uid}\n\n"
                 f"[Mail Transport]\nBackendName=sendmail\n")


def add_own_signature(home, uid, name, content):
    """A signature the user made in Evolution."""
    write_source(home, uid, f"[Data Source]\nDisplayName={name}\nEnabled=true\nParent=\n\n"
                            f"[Mail Signature]\nMimeType=text/html\n")
    folder = home / ".config" / "evolution" / "signatures"
    folder.mkdir(parents=True, exist_ok=True)
    (folder / uid).write_text(content)


def write_settings(home, groups):
    """GSettings values for the key file backend: {"org/gnome/evolution/mail": {key: gvariant}}."""
    folder = home / ".config" / "glib-2.0" / "settings"
    folder.mkdir(parents=True, exist_ok=True)
    text = "".join(f"[{group}]\n" + "".join(f"{k}={v}\n" for k, v in keys.items()) + "\n"
                   for group, keys in groups.items())
    (folder / "keyfile").write_text(text)


class Registry:
    """A client of the running evolution-source-registry, as Evolution itself is one."""

    def __init__(self):
        import gi
        gi.require_version("EDataServer", "1.2")
        from gi.repository import EDataServer, GLib
        self.E, self.GLib = EDataServer, GLib
        self.registry = EDataServer.SourceRegistry.new_sync(None)

    def pump(self):
        context = self.GLib.MainContext.default()
        while context.iteration(False):
            pass

    def wait_for(self, condition, seconds=5):
        """Pumps the registry's signals until `condition()` holds; how long that took."""
        start = time.monotonic()
        while time.monotonic() - start < seconds:
            self.pump()
            if condition():
                return time.monotonic() - start
            time.sleep(0.01)
        return None

    def identity_signature(self, uid):
        source = self.registry.ref_source(uid)
        return source.get_extension(self.E.SOURCE_EXTENSION_MAIL_IDENTITY).get_signature_uid()

    def signatures(self):
        """Display name -> UID of every signature source."""
        return {s.get_display_name(): s.get_uid()
                for s in self.registry.list_sources(self.E.SOURCE_EXTENSION_MAIL_SIGNATURE)}

    def content(self, uid):
        source = self.registry.ref_source(uid)
        if source is None:
            return None
        ok, contents, _length = source.mail_signature_load_sync(None)
        return contents if ok else None


def add_maildir_account(home, uid, identity, address, messages, signature="none"):
    """Like add_account, with the account's mail in a Maildir under HOME holding `messages`
    (RFC 822 texts), so that Evolution has something to reply to."""
    add_account(home, uid, identity, address, signature=signature)
    maildir = home / "Maildir"
    for folder in ("cur", "new", "tmp"):
        (maildir / folder).mkdir(parents=True, exist_ok=True)
    for number, message in enumerate(messages, 1):
        (maildir / "cur" / f"1700000000.{number}.quillary:2,S").write_text(message)
    source = home / ".config" / "evolution" / "sources" / f"{uid}.source"
    source.write_text(source.read_text().replace("BackendName=none", "BackendName=maildir") +
                      f"\n[Maildir Backend]\nPath={maildir}\n")


class Client(harness.AccessibleClient):
    """The real Evolution, driven and read through the accessibility bus as a screen reader
    would: its main window, its composers and their bodies."""

    APP = "evolution"

    def __init__(self, log_file):
        super().__init__()
        self.log = open(log_file, "wb")
        self.process = subprocess.Popen(["evolution"], stdout=self.log, stderr=subprocess.STDOUT)

    def quit(self):
        self.process.terminate()
        harness.stop(self.process, 20)
        self.log.close()

    def find(self, predicate, root=None, seconds=30):
        """The first node under `root` (the application) that satisfies `predicate`, waiting
        for it to appear; None when it does not."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            for node in self.walk(root or self.app()):
                try:
                    if predicate(node):
                        return node
                except Exception:
                    continue
            time.sleep(0.1)
        return None

    def wait_for_new_frame(self, before, title_part, seconds=30):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            for frame in self.frames():
                name = frame.get_name() or ""
                if title_part in name and all(frame != old for old in before):
                    return frame
            time.sleep(0.1)
        return None

    def body(self, composer, seconds=10):
        """The composer's message body as text, once it has settled (the signature is put in
        after the window opens)."""
        def read():
            document = self.find(lambda n: n.get_role_name() == "document web", composer, 5)
            parts = []
            for node in self.walk(document):
                text = node.get_text_iface() if node.get_role_name() in ("section", "paragraph") \
                    else None
                if text is not None:
                    parts.append(text.get_text(0, -1))
            return "\n".join(parts)
        return harness.settled(read, seconds, 1.5) or ""

    def wait_until_running(self, seconds=60):
        """Waits for the main window: a second `evolution` started before the first has taken
        its name on the bus would become the main instance itself and never return."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline and not self.frames():
            time.sleep(0.1)
        time.sleep(0.5)  # the window shows just before the instance answers on the bus

    def compose_new(self, address):
        self.wait_until_running()
        before = self.frames()
        subprocess.run(["evolution", f"mailto:{address}"], stdout=self.log,
                       stderr=subprocess.STDOUT, timeout=90, check=True)
        return self.wait_for_new_frame(before, "Compose Message")

    def open_folder(self, account, folder="Inbox"):
        tree = self.find(lambda n: n.get_role_name() == "tree table"
                         and n.get_name() == "Mail Folder Tree")
        cells = [n for n in self.walk(tree) if n.get_role_name() == "table cell"]
        names = [cell.get_name() for cell in cells]
        cells[names.index(folder, names.index(account))].grab_focus()

    def reply_to(self, subject):
        messages = self.find(lambda n: n.get_role_name() == "tree table"
                             and n.get_name() == "Messages")
        row = self.find(lambda n: subject in (n.get_name() or ""), messages)
        row.grab_focus()
        reply = self.find(lambda n: n.get_role_name() == "menu item"
                          and n.get_name() == "Reply to Sender")
        before = self.frames()
        reply.get_action_iface().do_action(0)
        return self.wait_for_new_frame(before, "Re: " + subject)


class ServedScriptObject:
    """The script object as the agent runs it: one process answering request after request, the
    way one update talks to it."""

    def __init__(self, script_object, env):
        self.process = subprocess.Popen([script_object, "--serve"], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, env=env)

    def _read_frame(self, stream):
        length = b""
        while not length.endswith(b"\n"):
            byte = stream.read(1)
            if not byte:
                raise EOFError("the script object ended")
            length += byte
        return stream.read(int(length))

    def ask(self, selector, *arguments):
        """Sends one request; its status, result text and notes."""
        request = harness.frame([selector, *arguments])
        self.process.stdin.write(str(len(request)).encode() + b"\n" + request)
        self.process.stdin.flush()
        reply = io.BytesIO(self._read_frame(self.process.stdout))
        parts = []
        while reply.tell() < len(reply.getvalue()):
            parts.append(self._read_frame(reply).decode("utf-8"))
        return int(parts[0]), parts[1], parts[2:]

    def close(self):
        """Ends its input, as the agent does at the end of a bridge; its exit status."""
        self.process.stdin.close()
        self.process.stdout.close()
        return self.process.wait(60)
