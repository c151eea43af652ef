"""End to end: the built agent keeps a user's KMail in step with quillary-devserver. With
ConfigureDefaultSignaturesAutomatically=1 an update gives the identity of the fetched address the
new-message signature, and a listener on the private session bus hears the signal a running
KMail reloads its identities on.

Usage: agent_with_kmail_test.py AGENT DEVSERVER EXAMPLES_DIR SCRIPT_OBJECT
"""

import json
import re

import kmail as km
import harness

ADDRESS = harness.ADDRESS
OWN = "<p>Alice <i>at home</i></p>"
# Alice's KMail: her work identity (the default) with her own signature, and a private one.
IDENTITIES = ("[General]\nDefault Identity=1234\n\n"
              "[Identity #0]\nEmail Address=Alice@Example.com\nIdentity=Alice at work\n"
              f"Inline Signature={OWN}\nInlined Html=true\nSignature Enabled=true\n"
              "Signature Type=inline\nX-Not-KMails=kept\nuoid=1234\n\n"
              "[Identity #1]\nEmail Address=alice.private@example.org\nIdentity=Alice\n"
              "Inline Signature=private\\nAlice\nSignature Type=inline\nuoid=99\n")
VERSION = "5.22.3 (22.12.3)"
ONE_SIGNATURE = ("Warning: KMail has one signature per identity: replies and forwards from "
                 "Alice@Example.com get Default New Email Signature instead of Default Reply "
                 "Forward Email Signature")


class AgentWithKMailTest(harness.AgentTest):
    # MailClient stays at auto: KMail's identities, and no other client, make it KMail.
    MAIL_CLIENT = "kmail"
    SETTINGS = "ConfigureDefaultSignaturesAutomatically=1\n"

    def report(self, *options):
        done = self.admin(*options)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        return json.loads(done.stdout) if "--json" in options else done.stdout

    def check_reports_before_the_first_update(self):
        """--check-config and --dry-run show KMail's version, the identities of the address and
        what would change in each, and the warnings, in text and JSON; they write nothing."""
        work = "\u201cAlice at work\u201d (Alice@Example.com)"
        own = f"an inline HTML signature of {len(OWN)} bytes"
        text = self.report("--check-config")
        self.assertIn(
            f"Mail client: KMail, identities in {self.home}/.config/emailidentities (version "
            f"{VERSION})\n"
            "  identities of the default account's address (Alice@Example.com):\n"
            f"    {work}, the default identity: {own}\n"
            "  Warning: KMail has one signature per identity: replies and forwards get the "
            "signature for new messages", text)
        client = self.report("--check-config", "--json")["mailClient"]
        self.assertEqual((client["client"], client["version"], client["address"]),
                         ("kmail", VERSION, "Alice@Example.com"))
        self.assertEqual(client["identities"],
                         [{"name": "Alice at work", "address": "Alice@Example.com",
                           "uoid": "1234", "default": True, "signature": own}])

        text = self.report("--dry-run")
        self.assertIn(
            f"KMail: identities in {self.home}/.config/emailidentities (version {VERSION})\n"
            f"Identities of Alice@Example.com:\n  {work}: {own}\n"
            "Identities the update would change: none\n"
            "Identities \u201cConfigure default signatures\u201d would then change:\n"
            f"  {work}: {own} -> \u201cDefault New Email Signature\u201d (an inline HTML "
            "signature of ", text)
        self.assertIn(f"Warnings it would log:\n  {ONE_SIGNATURE}\nAn update would succeed.\n",
                      text)
        plan = self.report("--dry-run", "--json")["kmail"]
        self.assertEqual((plan["version"], plan["problem"], plan["update"], plan["warnings"]),
                         (VERSION, None, [], [ONE_SIGNATURE]))
        self.assertEqual([(i["name"], i["signature"]) for i in plan["identities"]],
                         [("Alice at work", own)])
        [configure] = plan["configure"]
        self.assertEqual((configure["name"], configure["before"]), ("Alice at work", own))
        self.assertRegex(configure["after"], r"^\u201cDefault New Email Signature\u201d \(an "
                                             r"inline HTML signature of \d+ bytes\)$")
        self.assertEqual((self.home / ".config" / "emailidentities").read_text(), IDENTITIES)
        self.assertFalse((self.home / ".config" / "Corvane Quillary Agent").exists())

    def test_the_agent_keeps_kmail_in_step_with_the_server(self):
        self.check_reports_before_the_first_update()
        listener = km.SignalListener()
        self.run_agent()
        log = self.log()
        self.assertEqual(log.count("Using KMail's identities"), 1, log)
        self.assertIn(f"KMail {VERSION} is installed", log)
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
        # The dry run sees that the update rewrites the identity that carries the signature.
        identities = (self.home / ".config" / "emailidentities").read_text()
        [update] = self.report("--dry-run", "--json")["kmail"]["update"]
        signature = re.compile(r"^\u201cDefault New Email Signature\u201d \(an inline HTML "
                               r"signature of (\d+) bytes\)$")
        before, after = (signature.match(update[key]) for key in ("before", "after"))
        self.assertEqual(update["name"], "Alice at work")
        self.assertTrue(before and after, update)
        self.assertEqual(int(after.group(1)) - int(before.group(1)),
                         len("Best wishes") - len("Kind regards"))
        self.assertEqual((self.home / ".config" / "emailidentities").read_text(), identities)
        heard = len(listener.heard)
        self.run_agent()
        work = km.read_identities(self.home)["Identity #0"]
        self.assertIn("Best wishes", work["Inline Signature"])
        self.assertGreater(len(listener.wait(heard + 1)), heard)

        # Letting go: the identity has its own signature again, and the agent's folder goes.
        self.script("deleteSignatures")
        work = km.read_identities(self.home)["Identity #0"]
        self.assertEqual(work["Inline Signature"], OWN)
        self.assertFalse((self.home / ".config" / "Corvane Quillary Agent").exists())
        self.assertEqual((self.home / ".config" / "emailidentities").read_text(), IDENTITIES)


def prepare(root):
    home = root / "home"
    (home / ".config").mkdir(parents=True)
    (home / ".config" / "emailidentities").write_text(IDENTITIES)
    return home


if __name__ == "__main__":
    km.require("dbus-run-session", "kmail")
    # No KMail runs: the session bus is for the listener, without a display.
    AgentWithKMailTest.main("quillary-agent-kmail-", prepare, **dict(km.SESSION, wrapper=()))
