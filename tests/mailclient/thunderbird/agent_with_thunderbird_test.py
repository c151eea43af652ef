"""End to end: the built agent updates a user's Thunderbird profile from quillary-devserver, and
the real Thunderbird shows the assigned signatures in its compose windows.

Usage: agent_with_thunderbird_test.py AGENT DEVSERVER EXAMPLES_DIR SCRIPT_OBJECT
Everything runs in a network namespace of its own that has only loopback.
"""

import pathlib
import re
import sys
import time
import unittest

import thunderbird as tb

SCRIPT_OBJECT = None
OWN_TEXT = "<b>Alice's own</b> signature"


class AgentWithThunderbirdTest(tb.AgentTestCase):
    PREFIX = "quillary-agent-thunderbird-"

    def setUp(self):
        super().setUp()
        # The user's own Thunderbird: one profile, the default of its installation.
        thunderbird_home = self.home / ".thunderbird"
        self.profile = thunderbird_home / "x1y2z3.default-esr"
        prefs = tb.account_prefs(pop3_port=1110)
        prefs["mail.identity.id1.htmlSigText"] = OWN_TEXT
        prefs["mail.identity.id1.htmlSigFormat"] = True
        prefs["quillary.test.users.own"] = "kept"
        tb.make_profile(self.profile, prefs_js=prefs, user_js=tb.QUIET_PREFS)
        (thunderbird_home / "profiles.ini").write_text(
            "[Install4F96D1932A9F858E]\nDefault=x1y2z3.default-esr\nLocked=1\n\n"
            "[Profile0]\nName=default-esr\nIsRelative=1\nPath=x1y2z3.default-esr\nDefault=1\n\n"
            "[General]\nStartWithLastProfile=1\nVersion=2\n")
        settings = self.home / "Library" / "Application Support" / "Corvane" / "Quillary Agent"
        settings.mkdir(parents=True)
        # MailClient stays at its default, auto: the profiles.ini makes it Thunderbird.
        (settings / "Corvane Quillary Agent.txt").write_text(
            f"SignatureServerAddress=127.0.0.1\nSignatureServerPort={self.port}\n")

    def run_agent(self):
        done = self.agent("--headless", "--once")
        self.assertEqual(done.returncode, 0, done.stderr)

    def press_apply_button(self):
        # What the apply dialog's button sends for the default account when both defaults
        # change; the headless agent has no user to press it.
        env = dict(self.environment(), QUILLARY_MAILCLIENT="thunderbird",
                   QUILLARY_THUNDERBIRD_PROFILE=str(self.profile))
        status, _, notes = tb.call_script_object([SCRIPT_OBJECT], "applySignaturesFor:",
                                                 [tb.ADDRESS], env)
        self.assertEqual(status, 0, notes)
        return notes

    def signature(self, kind):
        return self.thunderbird.compose(kind)["signature"] or ""

    def test_the_agent_keeps_thunderbird_in_step_with_the_server(self):
        self.run_agent()
        log = self.log()
        version = re.search(r"^Version=(.+)$",
                            pathlib.Path("/usr/lib/thunderbird/application.ini").read_text(),
                            re.M).group(1)
        self.assertEqual(log.count(f"Using the Thunderbird profile {self.profile}"), 1)
        self.assertIn(f"Thunderbird {version} is installed", log)
        self.assertIn("Update signatures: using default account: alice@example.com", log)
        self.assertEqual(log[-1], "Exiting")
        signatures = self.profile / "Corvane Quillary Agent" / "Signatures"
        self.assertTrue((signatures / "^alice+^sales.html").exists())
        self.assertTrue((self.profile / "user.js").read_text().startswith(
            "".join(tb.pref_line(n, v) for n, v in tb.QUIET_PREFS.items())))

        self.assertEqual(self.press_apply_button(), [
            "Warning: Thunderbird has one signature per identity: replies and forwards from "
            "alice@example.com get Default New Email Signature instead of Default Reply Forward "
            "Email Signature"])

        self.thunderbird = tb.Thunderbird(self.profile, self.root / "thunderbird.log")
        for kind in ("new", "reply", "forward"):
            with self.subTest(kind=kind):
                signature = self.signature(kind)
                self.assertIn("Kind regards", signature)
                self.assertIn("Alice Example", signature)

        # The server's signature changes; an update while Thunderbird runs brings it to the
        # next compose window.
        standard = self.data / "alice@example.com" / "standard.html"
        standard.write_text(standard.read_text().replace("Kind regards", "Best wishes"))
        self.run_agent()
        self.assertEqual(self.log().count(f"Using the Thunderbird profile {self.profile}"), 2)
        self.assertIn("Best wishes", self.signature("new"))

        self.assertEqual(self.thunderbird.quit(), 0)
        self.thunderbird = None
        prefs = tb.read_prefs(self.profile / "prefs.js")
        self.assertEqual(prefs.get("quillary.test.users.own"), "kept")
        self.assertEqual(prefs.get("mail.identity.id1.htmlSigText"), OWN_TEXT)
        self.assertEqual(prefs.get("mail.identity.id1.attach_signature"), True)
        self.assertEqual(prefs.get("mail.identity.id1.sig_file"),
                         str(signatures / "^default+^new+^email+^signature.html"))
        deadline = time.monotonic() + 10
        while len(list(self.reports.glob("*.xml"))) < 2 and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(len(list(self.reports.glob("*.xml"))), 2, "both updates reported")


if __name__ == "__main__":
    tb.run_in_own_network_namespace()
    tb.AgentTestCase.AGENT, tb.AgentTestCase.DEVSERVER, tb.AgentTestCase.EXAMPLES = sys.argv[1:4]
    SCRIPT_OBJECT = sys.argv[4]
    unittest.main(argv=[sys.argv[0]], verbosity=2)
