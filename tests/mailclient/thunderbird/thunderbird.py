"""The real Thunderbird for tests: a fresh profile, a headless start with Marionette in a network
namespace that has only loopback, and compose windows whose bodies are read back."""

import os
import re
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from marionette import Marionette, MarionetteError, wait_for_port_file

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent))
# What every real client's tests share, used here and by the tests through this module.
from harness import (ADDRESS, NAMESPACE_MARK, STAMP, call_script_object, frame,  # noqa: E402,F401
                     run_in_own_network_namespace, start_devserver)


def pref_line(name, value):
    """One user_pref line as Thunderbird writes it."""
    if isinstance(value, bool):
        text = "true" if value else "false"
    elif isinstance(value, int):
        text = str(value)
    else:
        escaped = value.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n")
        text = '"' + escaped + '"'
    return f'user_pref("{name}", {text});\n'


# A quiet test Thunderbird: no start page, no network checks, no telemetry, no updates.
QUIET_PREFS = {
    "mailnews.start_page.enabled": False,
    "mail.shell.checkDefaultClient": False,
    "mail.rights.version": 1,
    "mail.provider.enabled": False,
    "mail.cloud_files.enabled": False,
    "app.update.enabled": False,
    "app.update.auto": False,
    "app.update.disabledForTesting": True,
    "extensions.update.enabled": False,
    "datareporting.policy.dataSubmissionEnabled": False,
    "datareporting.healthreport.uploadEnabled": False,
    "toolkit.telemetry.enabled": False,
    "network.captive-portal-service.enabled": False,
    "network.connectivity-service.enabled": False,
    "browser.safebrowsing.malware.enabled": False,
    "browser.safebrowsing.phishing.enabled": False,
    "marionette.port": 0,
}


def account_prefs(pop3_port, address=ADDRESS):
    """One POP3 account on 127.0.0.1 with one identity: no first-run wizard, no mail check."""
    return {
        "mail.accountmanager.accounts": "account1",
        "mail.accountmanager.defaultaccount": "account1",
        "mail.account.account1.identities": "id1",
        "mail.account.account1.server": "server1",
        "mail.server.server1.type": "pop3",
        "mail.server.server1.hostname": "127.0.0.1",
        "mail.server.server1.port": pop3_port,
        "mail.server.server1.userName": "alice",
        "mail.server.server1.name": address,
        "mail.server.server1.login_at_startup": False,
        "mail.server.server1.check_new_mail": False,
        "mail.server.server1.download_on_biff": False,
        "mail.identity.id1.useremail": address,
        "mail.identity.id1.fullName": "Alice",
        "mail.identity.id1.compose_html": True,
        "mail.identity.id1.valid": True,
    }


def write_prefs(file, prefs, header=""):
    file.write_text(header + "".join(pref_line(name, value) for name, value in prefs.items()))


def make_profile(folder, prefs_js=None, user_js=None):
    """A fresh profile folder with the given prefs.js and user.js preferences."""
    folder.mkdir(parents=True, exist_ok=True)
    if prefs_js is not None:
        write_prefs(folder / "prefs.js", prefs_js, "// Mozilla User Preferences\n\n")
    if user_js is not None:
        write_prefs(folder / "user.js", user_js)
    return folder


# Runs in the chrome context: the default identity's signature settings as Thunderbird sees them.
IDENTITY_SCRIPT = """
const { MailServices } = ChromeUtils.importESModule("resource:///modules/MailServices.sys.mjs");
const identity = MailServices.accounts.defaultAccount.defaultIdentity;
return {
  email: identity.email,
  attachSignature: identity.attachSignature,
  signature: identity.signature ? identity.signature.path : null,
  htmlSigText: identity.htmlSigText,
  sigOnReply: identity.sigOnReply,
  sigOnForward: identity.sigOnForward,
};
"""

# Opens a compose window of the given kind and resolves with its body's HTML once the editor is
# ready. Reply and forward answer a message added to the default account's Inbox.
COMPOSE_SCRIPT = """
const [kind, resolve] = arguments;
const { MailServices } = ChromeUtils.importESModule("resource:///modules/MailServices.sys.mjs");
const identity = MailServices.accounts.defaultAccount.defaultIdentity;
const before = new Set(Services.wm.getEnumerator("msgcompose"));
if (kind == "new") {
  const params = Cc["@mozilla.org/messengercompose/composeparams;1"]
      .createInstance(Ci.nsIMsgComposeParams);
  params.type = Ci.nsIMsgCompType.New;
  params.format = Ci.nsIMsgCompFormat.HTML;
  params.identity = identity;
  params.composeFields = Cc["@mozilla.org/messengercompose/composefields;1"]
      .createInstance(Ci.nsIMsgCompFields);
  MailServices.compose.OpenComposeWindowWithParams(null, params);
} else {
  const inbox = MailServices.accounts.defaultAccount.incomingServer.rootFolder
      .getFolderWithFlags(Ci.nsMsgFolderFlags.Inbox);
  let header = null;
  for (const h of inbox.messages) header = h;
  if (!header) {
    const message = "From: Bob <bob@example.com>\\r\\nTo: alice@example.com\\r\\n" +
        "Subject: Hello\\r\\nDate: Mon, 1 Jan 2024 10:00:00 +0000\\r\\n" +
        "Message-ID: <hello@example.com>\\r\\nMIME-Version: 1.0\\r\\n" +
        "Content-Type: text/plain; charset=UTF-8\\r\\n\\r\\nHello Alice\\r\\n";
    header = inbox.QueryInterface(Ci.nsIMsgLocalMailFolder).addMessage("From \\r\\n" + message);
  }
  const type = kind == "reply" ? Ci.nsIMsgCompType.Reply : Ci.nsIMsgCompType.ForwardInline;
  MailServices.compose.OpenComposeWindow(null, header, inbox.getUriForMsg(header), type,
      Ci.nsIMsgCompFormat.HTML, identity, null, null);
}
const started = Date.now();
function poll() {
  let win = null;
  for (const w of Services.wm.getEnumerator("msgcompose")) if (!before.has(w)) win = w;
  const editor = win && win.document.getElementById("messageEditor");
  const body = editor && editor.contentDocument && editor.contentDocument.body;
  if (win && win.gMsgCompose && win.gLoadingComplete && body && body.childNodes.length > 0) {
    // The signature goes in while the editor becomes ready; give it a moment to settle.
    win.setTimeout(() => {
      const html = body.innerHTML;
      const signature = body.querySelector(".moz-signature");
      const answer = { body: html, signature: signature ? signature.innerHTML : null };
      win.gMsgCompose.bodyModified = false;
      win.gContentChanged = false;
      win.close();
      resolve(answer);
    }, 300);
    return;
  }
  if (Date.now() - started > 20000) { resolve({ error: "no compose window" }); return; }
  Services.tm.dispatchToMainThread(() => setTimeout(poll, 50));
}
poll();
"""


class Thunderbird:
    """One headless Thunderbird on a profile, reached through Marionette."""

    def __init__(self, profile, log_file, home=None):
        """Starts on `profile`; with `home`, Thunderbird runs with that HOME and picks its profile
        itself, as a user's start does: `profile` is then the list of the profiles it may pick,
        and `self.profile` becomes the one it took."""
        candidates = [pathlib.Path(p) for p in (profile if home is not None else [profile])]
        for candidate in candidates:
            (candidate / "MarionetteActivePort").unlink(missing_ok=True)
        command = ["thunderbird", "--headless", "--marionette", "-remote-allow-system-access",
                   "--no-remote"]
        env = dict(os.environ, MOZ_CRASHREPORTER_DISABLE="1")
        if home is None:
            command += ["--profile", str(candidates[0])]
        else:
            env["HOME"] = str(home)
        self._log = open(log_file, "ab")
        self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=self._log,
                                        stderr=self._log, env=env)
        try:
            self.profile, port = self._wait_for_port(candidates)
            self.marionette = self._connect(port)
            self.marionette.start_chrome_session()
            self._wait_for_accounts()
        except BaseException:
            self.kill()
            raise

    def _wait_for_port(self, candidates, limit=30.0):
        """The profile Thunderbird started on and its Marionette port."""
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            for candidate in candidates:
                try:
                    return candidate, wait_for_port_file(candidate / "MarionetteActivePort",
                                                         limit=0.05, process=self.process)
                except MarionetteError:
                    if self.process.poll() is not None:
                        raise
        raise MarionetteError(f"no Marionette port in any of {candidates} after {limit} s")

    def _connect(self, port):
        deadline = time.monotonic() + 30
        while True:
            try:
                return Marionette(port)
            except (OSError, MarionetteError):
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)

    def _wait_for_accounts(self):
        deadline = time.monotonic() + 30
        script = """
            const { MailServices } =
                ChromeUtils.importESModule("resource:///modules/MailServices.sys.mjs");
            return !!(MailServices.accounts.defaultAccount &&
                      Services.wm.getMostRecentWindow("mail:3pane"));"""
        while not self.marionette.execute(script):
            if time.monotonic() > deadline:
                raise MarionetteError("the default account never appeared")
            time.sleep(0.1)

    def identity(self):
        """The default identity's signature settings as Thunderbird holds them in memory."""
        return self.marionette.execute(IDENTITY_SCRIPT)

    def compose(self, kind):
        """Opens a "new", "reply" or "forward" compose window and returns its body and the HTML
        of its signature (None when there is none), then closes it."""
        answer = self.marionette.execute(COMPOSE_SCRIPT, [kind], asynchronous=True)
        if "error" in answer:
            raise MarionetteError(answer["error"])
        return answer

    def quit(self, limit=30):
        """Quits cleanly (Thunderbird writes prefs.js on the way out) and waits for the end."""
        self.marionette.quit()
        self.marionette.close()
        try:
            self.process.wait(limit)
        except subprocess.TimeoutExpired:
            self.kill()
            raise
        finally:
            self._log.close()
        return self.process.returncode

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self._log.close()


_ESCAPES = {"n": "\n", "r": "\r", "t": "\t", '"': '"', "'": "'", "\\": "\\"}


def read_prefs(file):
    """The user_pref values of a prefs file as Thunderbird writes it (one per line)."""
    prefs = {}
    pattern = re.compile(r'^user_pref\("((?:[^"\\]|\\.)*)",\s*(.*)\);\s*$')
    for line in pathlib.Path(file).read_text(encoding="utf-8").splitlines():
        match = pattern.match(line.strip())
        if not match:
            continue
        value = match.group(2)
        if value in ("true", "false"):
            value = value == "true"
        elif value.startswith('"'):
            value = re.sub(r"\\(.)", lambda m: _ESCAPES.get(m.group(1), m.group(1)), value[1:-1])
        else:
            value = int(value)
        prefs[match.group(1)] = value
    return prefs


class AgentTestCase(unittest.TestCase):
    """The built agent in a scratch HOME against quillary-devserver on loopback, which serves
    Alice's example assignment; Thunderbird started by `start` is killed at the end. The runner
    sets AGENT, DEVSERVER and EXAMPLES."""

    AGENT = DEVSERVER = EXAMPLES = None
    PREFIX = "quillary-agent-"

    def setUp(self):
        self.root = pathlib.Path(tempfile.mkdtemp(prefix=self.PREFIX))
        self.home = self.root / "home"
        self.data = self.root / "data"
        self.reports = self.root / "reports"
        self.reports.mkdir(parents=True)
        shutil.copytree(pathlib.Path(self.EXAMPLES) / ADDRESS, self.data / ADDRESS)
        self.server, self.server_out, self.port = start_devserver(
            self.DEVSERVER, self.data, self.reports, self.root / "devserver.out")
        self.thunderbird = None

    def tearDown(self):
        if self.thunderbird is not None:
            self.thunderbird.kill()
        self.server.terminate()
        self.server.wait(10)
        self.server_out.close()
        shutil.rmtree(self.root, ignore_errors=True)

    def settings(self, extra=""):
        """The user's settings file: the development server, Alice's address and `extra`."""
        folder = self.home / "Library" / "Application Support" / "Corvane" / "Quillary Agent"
        folder.mkdir(parents=True, exist_ok=True)
        (folder / "Corvane Quillary Agent.txt").write_text(
            f"SignatureServerAddress=127.0.0.1\nSignatureServerPort={self.port}\n"
            f"UserEmailAddress={ADDRESS}\n{extra}")

    def environment(self):
        return {"HOME": str(self.home), "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
                "QUILLARY_MACHINE_LIBRARY": str(self.root / "MachineLibrary")}

    def agent(self, *arguments):
        return subprocess.run([self.AGENT, *arguments], env=self.environment(),
                              capture_output=True, text=True, timeout=60)

    def log(self):
        """The agent's log entries without their time stamps."""
        text = (self.home / "Library" / "Logs" / "Corvane Quillary Agent.log").read_text()
        return [STAMP.sub("", line) for line in text.splitlines() if STAMP.match(line)]

    def quit(self):
        self.assertEqual(self.thunderbird.quit(), 0)
        self.thunderbird = None
