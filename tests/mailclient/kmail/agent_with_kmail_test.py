"""End to end: the built agent keeps a user's KMail in step with quillary-devserver. With
ConfigureDefaultSignaturesAutomatically=1 an update gives the identity of the fetched address the
new-message signature, and a listener on the private session bus hears the signal a running
KMail reloads its identities on.

Usage: agent_with_kmail_test.py AGENT DEVSERVER EXAMPLES_DIR SCRIPT_OBJECT
"""

import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import kmail as km

AGENT = DEVSERVER = EXAMPLES = SCRIPT_OBJECT = None
ROOT = None
ADDRESS = "alice@example.com"
STAMP = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d  ")
OWN = "<p>Alice <i>at home</i></p>"
# Alice's KMail: her work identity (the default) with her own signature, and a private one.
IDENTITIES = ("[General]\nDefault Identity=1234\n\n"
              "[Identity #0]\nEmail Address=Alice@Example.com\nIdentity=Alice at work\n"
              f"Inline Signature={OWN}\nInlined Html=true\nSignature Enabled=true\n"
              "Signature Type=inline\nX-Not-KMails=kept\nuoid=1234\n\n"
              "[Identity #1]\nEmail Address=alice.private@example.org\nIdentity=Alice\n"
              "Inline Signature=private\\nAlice\nSignature Type=inline\nuoid=99\n")


class AgentWithKMailTest(unittest.TestCase):
    def setUp(self):
        self.home = ROOT / "home"
        self.data = ROOT / "data"
        self.reports = ROOT / "reports"
        self.reports.mkdir(parents=True)
        shutil.copytree(EXAMPLES / ADDRESS, self.data / ADDRESS)
        self.server_out = open(ROOT / "devserver.out", "wb+")
        self.server = subprocess.Popen(
            [DEVSERVER, "--port", "0", "--data", self.data, "--reports", self.reports],
            stdin=subprocess.DEVNULL, stdout=self.server_out, stderr=subprocess.STDOUT)
        port = self.wait_for_port()
        settings = self.home / "Library" / "Application Support" / "Corvane" / "Quillary Agent"
        settings.mkdir(parents=True)
        # MailClient stays at auto: KMail's identities, and no other client, make it KMail.
        (settings / "Corvane Quillary Agent.txt").write_text(
            f"SignatureServerAddress=127.0.0.1\nSignatureServerPort={port}\n"
            "ConfigureDefaultSignaturesAutomatically=1\n")

    def tearDown(self):
        self.server.terminate()
        self.server.wait(10)
        self.server_out.close()

    def wait_for_port(self):
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            self.server_out.seek(0)
            match = re.search(rb"listening on 127\.0\.0\.1:(\d+)\n", self.server_out.read())
            if match:
                return int(match.group(1))
            time.sleep(0.02)
        self.fail("the development server did not start")

    def run_agent(self):
        env = dict(os.environ, QUILLARY_MACHINE_LIBRARY=str(ROOT / "MachineLibrary"))
        done = subprocess.run([AGENT, "--headless", "--once"], env=env, capture_output=True,
                              timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr.decode())

    def log(self):
        text = (self.home / "Library" / "Logs" / "Corvane Quillary Agent.log").read_text()
        return [STAMP.sub("", line) for line in text.splitlines() if STAMP.match(line)]

    def agent_json(self, option):
        env = dict(os.environ, QUILLARY_MACHINE_LIBRARY=str(ROOT / "MachineLibrary"))
        done = subprocess.run([AGENT, option, "--json"], env=env, capture_output=True,
                              timeout=60)
        return json.loads(done.stdout)

    def check_reports(self):
        """--check-config and --dry-run show the identities and what would change, and write
        nothing."""
        identities = self.home / ".config" / "emailidentities"
        client = self.agent_json("--check-config")["mailClient"]
        self.assertEqual((client["client"], client["version"]), ("kmail", "5.22.3 (22.12.3)"))
        self.assertEqual([(i["name"], i["address"], i["default"], i["signature"])
                          for i in client["identities"]],
                         [("Alice at work", "Alice@Example.com", True,
                           f"an inline HTML signature of {len(OWN)} bytes"),
                          ("Alice", "alice.private@example.org", False,
                           "an inline plain-text signature of 13 bytes")])
        preview = self.agent_json("--dry-run")["kmail"]
        self.assertEqual([(i["name"], i["changes"]) for i in preview["identities"]],
                         [("Alice at work", True), ("Alice", False)])
        self.assertTrue(preview["identities"][0]["after"].startswith("an inline HTML signature"))
        self.assertEqual(preview["warnings"], [
            "Warning: KMail has one signature per identity: replies and forwards from "
            "Alice@Example.com get Default New Email Signature instead of Default Reply Forward "
            "Email Signature"])
        self.assertIsNone(preview["problem"])
        # A dry run writes nothing.
        self.assertEqual(identities.read_text(), IDENTITIES)
        self.assertFalse((self.home / ".config" / "Corvane Quillary Agent").exists())

    def test_the_agent_keeps_kmail_in_step_with_the_server(self):
        self.check_reports()
        listener = km.SignalListener()
        self.run_agent()
        log = self.log()
        self.assertEqual(log.count("Using KMail's identities"), 1, log)
        self.assertIn("KMail 5.22.3 (22.12.3) is installed", log)
        self.assertIn("Update signatures: using default account: Alice@Example.com", log)
        self.assertEqual([line for line in log if line.startswith("Error: ")], [])
        self.assertEqual(log[-1], "Exiting")

        work = km.read_identities(self.home)["Identity #0"]
        self.assertIn("Kind regards", work["Inline Signature"])
        self.assertEqual((work["Signature Type"], work["Inlined Html"],
                          work["Signature Enabled"]), ("inline", "true", "true"))
        self.assertEqual(work["X-Not-KMails"], "kept")
        # The private identity, of another address, is left as it was.
        self.assertEqual(km.read_identities(self.home)["Identity #1"],
                         {"Email Address": "alice.private@example.org", "Identity": "Alice",
                          "Inline Signature": "private\nAlice", "Signature Type": "inline",
                          "uoid": "99"})
        # KMail has one signature per identity, and the log says what replies get.
        self.assertTrue(any(line.startswith("Warning: KMail has one signature per identity")
                            for line in log), log)
        self.assertIn(("/QuillaryAgent", "quillary-agent"), listener.wait(1))

        # The server's signature changes: the next update writes it into the identity and
        # tells KMail again.
        standard = self.data / ADDRESS / "standard.html"
        standard.write_text(standard.read_text().replace("Kind regards", "Best wishes"))
        heard = len(listener.heard)
        self.run_agent()
        work = km.read_identities(self.home)["Identity #0"]
        self.assertIn("Best wishes", work["Inline Signature"])
        self.assertGreater(len(listener.wait(heard + 1)), heard)

        # Letting go: the identity has its own signature again, and the agent's folder goes.
        env = dict(os.environ, QUILLARY_MAILCLIENT="kmail")
        status, _, notes = km.call_script_object([SCRIPT_OBJECT], "deleteSignatures", (), env)
        self.assertEqual(status, 0, notes)
        work = km.read_identities(self.home)["Identity #0"]
        self.assertEqual(work["Inline Signature"], OWN)
        self.assertFalse((self.home / ".config" / "Corvane Quillary Agent").exists())
        self.assertEqual((self.home / ".config" / "emailidentities").read_text(), IDENTITIES)


if __name__ == "__main__":
    km.require("dbus-run-session", "kmail")
    if os.environ.get(km.SESSION_MARK) != "1":
        root = pathlib.Path(tempfile.mkdtemp(prefix="quillary-agent-kmail-"))
        try:
            os.environ["QUILLARY_TEST_ROOT"] = str(root)
            home = root / "home"
            (home / ".config").mkdir(parents=True)
            (home / ".config" / "emailidentities").write_text(IDENTITIES)
            km.run_in_private_session(home, wrapper=())
        finally:
            shutil.rmtree(root, ignore_errors=True)
    ROOT = pathlib.Path(os.environ["QUILLARY_TEST_ROOT"])
    AGENT, DEVSERVER = sys.argv[1], sys.argv[2]
    EXAMPLES, SCRIPT_OBJECT = pathlib.Path(sys.argv[3]), sys.argv[4]
    unittest.main(argv=[sys.argv[0]], verbosity=2)
