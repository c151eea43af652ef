"""End to end: the built agent keeps a user's Evolution in step with quillary-devserver, through
the real evolution-data-server registry on a private session bus.

Usage: agent_with_evolution_test.py AGENT DEVSERVER EXAMPLES_DIR SCRIPT_OBJECT
"""

import hashlib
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

import evolution as evo

AGENT = DEVSERVER = EXAMPLES = SCRIPT_OBJECT = None
ROOT = None
ADDRESS = "alice@example.com"
STAMP = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d  ")
OWN_UID, OWN_TEXT = "5ca1ab1e0f0f", "<i>Alice's own</i>"


def agent_uid(name):
    return "corvane-quillary-" + hashlib.sha1(name.encode()).hexdigest()


class AgentWithEvolutionTest(unittest.TestCase):
    def setUp(self):
        self.home = ROOT / "home"
        self.data = ROOT / "data"
        self.reports = ROOT / "reports"
        self.reports.mkdir(parents=True, exist_ok=True)
        shutil.copytree(EXAMPLES / "alice@example.com", self.data / "alice@example.com",
                        dirs_exist_ok=True)
        self.server_out = open(ROOT / "devserver.out", "wb+")
        self.server = subprocess.Popen(
            [DEVSERVER, "--port", "0", "--data", self.data, "--reports", self.reports],
            stdin=subprocess.DEVNULL, stdout=self.server_out, stderr=subprocess.STDOUT)
        port = self.wait_for_port()
        settings = self.home / "Library" / "Application Support" / "Corvane" / "Quillary Agent"
        settings.mkdir(parents=True, exist_ok=True)
        # MailClient stays at auto: Evolution's identities, and no Thunderbird, make it Evolution.
        (settings / "Corvane Quillary Agent.txt").write_text(
            f"SignatureServerAddress=127.0.0.1\nSignatureServerPort={port}\n")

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

    def script(self, selector, *arguments):
        env = dict(os.environ, QUILLARY_MAILCLIENT="evolution")
        status, _, notes = evo.call_script_object([SCRIPT_OBJECT], selector, arguments, env)
        self.assertEqual(status, 0, notes)
        return notes

    def admin(self, *options):
        env = dict(os.environ, QUILLARY_MACHINE_LIBRARY=str(ROOT / "MachineLibrary"))
        return subprocess.run([AGENT, *options], env=env, capture_output=True, text=True,
                              timeout=60)

    def test_check_config_and_dry_run_know_evolution(self):
        registry = evo.Registry()
        done = self.admin("--check-config")
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIn("  identities of the default account's address:\n"
                      "    id-private (alice.private@example.org): signature Mine\n"
                      "    id-work (alice@example.com): signature Work\n", done.stdout)
        report = json.loads(self.admin("--check-config", "--json").stdout)["mailClient"]
        self.assertEqual(report["identities"],
                         [{"identity": "id-private", "address": "alice.private@example.org",
                           "signature": "Mine"},
                          {"identity": "id-work", "address": ADDRESS, "signature": "Work"}])

        done = self.admin("--dry-run")
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        text = done.stdout
        self.assertIn("Identities of alice@example.com:\n"
                      "  id-work (alice@example.com): signature Work\n"
                      "Identities the update would change: none\n", text)
        self.assertIn("would then change:\n  id-work (alice@example.com): signature Work -> "
                      "Default New Email Signature\n", text)
        self.assertIn("\u201cInclude signature in new messages only\u201d: off (replies and "
                      "forwards get the signature), unchanged\n", text)
        self.assertIn("  Warning: Evolution has one signature per identity: replies and forwards "
                      f"from {ADDRESS} get Default New Email Signature instead of Default Reply "
                      "Forward Email Signature\n", text)
        plan = json.loads(self.admin("--dry-run", "--json").stdout)["evolution"]
        self.assertEqual(plan["identities"],
                         [{"identity": "id-work", "address": ADDRESS, "signature": "Work"}])
        self.assertEqual(plan["configure"],
                         [{"identity": "id-work", "address": ADDRESS, "before": "Work",
                           "after": "Default New Email Signature"}])
        self.assertEqual(plan["signatureInNewOnly"], {"before": False, "after": False})
        self.assertTrue(any("instead of Default Reply" in w for w in plan["warnings"]))
        # Nothing was written to Evolution.
        self.assertEqual(registry.identity_signature("id-work"), "work-own")
        self.assertEqual(set(registry.signatures()), {"Mine", "Work"})
        self.assertFalse((self.home / ".config" / "evolution" / "Corvane Quillary Agent").exists())

    def test_the_agent_keeps_evolution_in_step_with_the_server(self):
        registry = evo.Registry()
        sources = self.home / ".config" / "evolution" / "sources"
        own_identity = (sources / "id-private.source").read_text()

        self.run_agent()
        log = self.log()
        version = subprocess.run(["evolution", "--version"], capture_output=True,
                                 text=True).stdout.split()[1]
        self.assertEqual(log.count("Using Evolution's mail identities"), 1)
        self.assertIn(f"Evolution {version} is installed", log)
        self.assertIn(f"Update signatures: using default account: {ADDRESS}", log)
        self.assertEqual(log[-1], "Exiting")

        # The extras and both defaults are the agent's sources, seen by the running registry.
        registry.wait_for(lambda: "Alice Banner" in registry.signatures())
        signatures = registry.signatures()
        for name in ("Default New Email Signature", "Default Reply Forward Email Signature",
                     "Alice Sales", "Alice Banner"):
            with self.subTest(name=name):
                self.assertEqual(signatures.get(name), agent_uid(name))
        self.assertIn("Sales", registry.content(agent_uid("Alice Sales")))
        self.assertEqual(signatures["Mine"], OWN_UID)

        # The apply dialog's button for the default account, which the headless agent lacks.
        notes = self.script("applySignaturesFor:", ADDRESS.upper())
        self.assertIn("Warning: Evolution has one signature per identity: replies and forwards "
                      f"from {ADDRESS.upper()} get Default New Email Signature instead of Default "
                      "Reply Forward Email Signature", notes)
        new_uid = agent_uid("Default New Email Signature")
        waited = registry.wait_for(lambda: registry.identity_signature("id-work") == new_uid)
        self.assertIsNotNone(waited, "the registry never saw the identity point at it")
        self.assertIn("Kind regards", registry.content(new_uid))
        self.assertEqual(registry.identity_signature("id-private"), OWN_UID)
        self.assertEqual((sources / "id-private.source").read_text(), own_identity)
        self.assertEqual(registry.content(OWN_UID), OWN_TEXT)

        # The server's signature changes: the next update reaches the running registry at once.
        standard = self.data / "alice@example.com" / "standard.html"
        standard.write_text(standard.read_text().replace("Kind regards", "Best wishes"))
        self.run_agent()
        self.assertEqual(self.log().count("Using Evolution's mail identities"), 2)
        self.assertIn("Best wishes", registry.content(new_uid))
        self.assertEqual(registry.identity_signature("id-work"), new_uid)

        # Letting go: the identity gets its own signature back, the agent's sources and their
        # files go, the user's stay.
        self.script("deleteSignatures")
        waited = registry.wait_for(lambda: registry.identity_signature("id-work") == "work-own")
        self.assertIsNotNone(waited, "the identity did not get its own signature back")
        self.assertLess(waited, 1.0)
        registry.wait_for(lambda: "Alice Sales" not in registry.signatures())
        self.assertEqual(set(registry.signatures()), {"Mine", "Work"})
        self.assertEqual(sorted(p.name for p in (sources.parent / "signatures").iterdir()),
                         sorted([OWN_UID, "work-own"]))
        self.assertEqual(registry.identity_signature("id-private"), OWN_UID)


def prepare(root):
    home = root / "home"
    # Two accounts; the user's address is on the second, the default one, whose identity has
    # a signature of the user's own; the first identity has another.
    evo.add_account(home, "acc-private", "id-private", "alice.private@example.org",
                    signature=OWN_UID)
    evo.add_account(home, "acc-work", "id-work", ADDRESS, signature="work-own")
    evo.add_own_signature(home, OWN_UID, "Mine", OWN_TEXT)
    evo.add_own_signature(home, "work-own", "Work", "<p>Alice at work</p>")
    evo.write_settings(home, {"org/gnome/evolution": {"default-mail-account": "'acc-work'"}})
    return home


if __name__ == "__main__":
    evo.require("dbus-run-session", evo.REGISTRY, "evolution")
    if os.environ.get(evo.SESSION_MARK) != "1":
        root = pathlib.Path(tempfile.mkdtemp(prefix="quillary-agent-evolution-"))
        try:
            os.environ["QUILLARY_TEST_ROOT"] = str(root)
            evo.run_in_private_session(prepare(root))
        finally:
            shutil.rmtree(root, ignore_errors=True)
    ROOT = pathlib.Path(os.environ["QUILLARY_TEST_ROOT"])
    AGENT, DEVSERVER = sys.argv[1], sys.argv[2]
    EXAMPLES, SCRIPT_OBJECT = pathlib.Path(sys.argv[3]), sys.argv[4]
    unittest.main(argv=[sys.argv[0]], verbosity=2)
