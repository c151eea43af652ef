"""End to end: the built agent keeps a user's KMail in step with quillary-devserver. With
ConfigureDefaultSignaturesAutomatically=1 an update gives the identity of the fetched address the
new-message signature, and a listener on the private session bus hears the signal a running
KMail reloads its identities on.

Usage: agent_with_kmail_test.py AGENT DEVSERVER EXAMPLES_DIR SCRIPT_OBJECT
"""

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


class AgentWithKMailTest(harness.AgentTest):
    # MailClient stays at auto: KMail's identities, and no other client, make it KMail.
    MAIL_CLIENT = "kmail"
    SETTINGS = "ConfigureDefaultSignaturesAutomatically=1\n"

    def test_the_agent_keeps_kmail_in_step_with_the_server(self):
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
