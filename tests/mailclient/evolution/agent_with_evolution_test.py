"""End to end: the built agent keeps a user's Evolution in step with quillary-devserver, through
the real evolution-data-server registry on a private session bus.

Usage: agent_with_evolution_test.py AGENT DEVSERVER EXAMPLES_DIR SCRIPT_OBJECT
"""

import hashlib
import json
import os
import subprocess

import evolution as evo
import harness

ADDRESS = harness.ADDRESS
OWN_UID, OWN_TEXT = "5ca1ab1e0f0f", "<i>Alice's own</i>"


def agent_uid(name):
    return "corvane-quillary-" + hashlib.sha1(name.encode()).hexdigest()


class AgentWithEvolutionTest(harness.AgentTest):
    # MailClient stays at auto: Evolution's identities, and no Thunderbird, make it Evolution.
    MAIL_CLIENT = "evolution"

    def test_check_config_and_dry_run_know_evolution(self):
        registry = evo.Registry()
        version = subprocess.run(["evolution", "--version"], capture_output=True,
                                 text=True).stdout.split()[1]
        sources = self.home / ".config" / "evolution" / "sources"
        done = self.admin("--check-config")
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIn(f"Mail client: Evolution, mail identities in {sources} (version {version})\n",
                      done.stdout)
        self.assertIn("  identities of the default account's address:\n"
                      "    id-private (alice.private@example.org): signature Mine\n"
                      "    id-work (alice@example.com): signature Work\n", done.stdout)
        report = json.loads(self.admin("--check-config", "--json").stdout)["mailClient"]
        self.assertEqual(report["version"], version)
        self.assertEqual(report["identities"],
                         [{"identity": "id-private", "address": "alice.private@example.org",
                           "signature": "Mine"},
                          {"identity": "id-work", "address": ADDRESS, "signature": "Work"}])

        done = self.admin("--dry-run")
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        text = done.stdout
        self.assertIn(f"Evolution: mail identities in {sources} (version {version})\n"
                      "Identities of alice@example.com:\n"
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
        self.assertEqual(plan["version"], version)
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

    def test_the_reports_give_the_reason_evolution_refuses(self):
        evo.Registry()  # the registry runs for this HOME; a login without a bus cannot reach it
        env = {k: v for k, v in os.environ.items() if not k.startswith("DBUS_")}
        env.update(XDG_RUNTIME_DIR=str(self.ROOT / "no-bus"),
                   QUILLARY_MACHINE_LIBRARY=str(self.ROOT / "MachineLibrary"))
        (self.ROOT / "no-bus").mkdir(mode=0o700, exist_ok=True)
        reason = (f"Evolution: Evolution's data server runs for {self.home}/.config/evolution but "
                  "this session has no bus to reach it, and its files must not be changed while "
                  "it runs")
        for options in ((), ("--json",)):
            done = subprocess.run([self.AGENT, "--dry-run", *options], env=env,
                                  capture_output=True, text=True, timeout=60)
            self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
            if options:
                self.assertEqual(json.loads(done.stdout)["refusal"], reason)
            else:
                self.assertIn("An update would fail: No email account available: the mail "
                              f"client refused ({reason}).\n", done.stdout)
        warning = (f"Warning: Evolution's data server runs for {self.home}/.config/evolution but "
                   "this session has no bus to reach it: an update from this session is refused")
        done = subprocess.run([self.AGENT, "--check-config"], env=env, capture_output=True,
                              text=True, timeout=60)
        self.assertIn(f"\n  {warning}\n", done.stdout)
        done = subprocess.run([self.AGENT, "--check-config", "--json"], env=env,
                              capture_output=True, text=True, timeout=60)
        self.assertEqual(json.loads(done.stdout)["mailClient"]["notes"], [warning])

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
    AgentWithEvolutionTest.main("quillary-agent-evolution-", prepare, **evo.SESSION)
