"""The real Evolution shows what the store set: a new message gets the agent's signature, and a
reply gets it or none as Evolution's one switch for replies says, which a running Evolution
follows at once. Evolution runs under xvfb-run on a private session bus, in a network namespace
with only loopback; its composers are read through AT-SPI.

Usage: evolution_client_test.py SCRIPT_OBJECT
"""

import sys
import unittest

import evolution as evo
import harness

ROOT = None
ADDRESS = harness.ADDRESS
SIGNATURE = "<p>Kind regards,<br><b>Alice Example</b> of the agent</p>"
MESSAGE = ("From: Bob <bob@example.com>\nTo: alice@example.com\nSubject: Hello Alice\n"
           "Date: Mon, 14 Dec 2026 10:00:00 +0000\nMessage-ID: <1@example.com>\n\n"
           "Hi Alice, please reply.\n")


class EvolutionClientTest(harness.ScriptObjectTest):
    MAIL_CLIENT = "evolution"

    def test_composers_show_the_signatures_the_store_set(self):
        self.script("createSignature:content:", "Default New Email Signature", SIGNATURE)
        self.script("createSignature:content:", "Default Reply Forward Email Signature", SIGNATURE)
        self.assertEqual(self.script("applyDefaultNewSignatureFor:", ADDRESS), [])
        self.script("applyNoneDefaultReplySignatureFor:", ADDRESS)
        # A name of 2000 characters, created as an update creates them, in the composer's list
        # of signatures: shown whole, it made the composer 16,000 pixels wide.
        self.script("createSignatures", "Sales " + "\u00e9" * 1994, "<p>Sales</p>")

        client = evo.Client(ROOT / "evolution.log")
        try:
            composer = client.compose_new("bob@example.com")
            self.assertIsNotNone(composer, "no composer window")
            body = client.body(composer)
            self.assertIn("Kind regards,", body)
            self.assertIn("Alice Example of the agent", body)
            self.assertNotIn("Alice at work", body)
            self.assertLess(composer.get_component_iface().get_extents(0).width, 1280,
                            "wider than xvfb-run's screen")

            client.open_folder(ADDRESS)
            reply = client.reply_to("Hello Alice")
            self.assertIsNotNone(reply, "no reply composer")
            body = client.body(reply)
            self.assertIn("please reply", body)
            self.assertNotIn("of the agent", body, "the switch says: no signature on replies")

            # Replies get the signature now; the running Evolution follows the switch.
            self.assertEqual(self.script("applyDefaultReplySignatureFor:", ADDRESS), [])
            reply = client.reply_to("Hello Alice")
            self.assertIsNotNone(reply, "no second reply composer")
            body = client.body(reply)
            self.assertIn("please reply", body)
            self.assertIn("Alice Example of the agent", body)
        finally:
            client.quit()


def prepare(root):
    home = root / "home"
    evo.add_maildir_account(home, "acc-work", "id-work", ADDRESS, [MESSAGE], signature="work-own")
    evo.add_own_signature(home, "work-own", "Work", "<p>Alice at work</p>")
    evo.write_settings(home, {
        "org/gnome/evolution": {"default-mail-account": "'acc-work'"},
        "org/gnome/evolution/mail": {"prompt-check-if-default-mailer": "false",
                                     "composer-mode": "'html'"},
        "org/gnome/evolution/shell": {"skip-warning-dialog": "true"},
        "org/gnome/desktop/interface": {"toolkit-accessibility": "true"},
    })
    return home


if __name__ == "__main__":
    evo.require("dbus-run-session", "xvfb-run", "xauth", "unshare", "ip", "evolution",
                evo.REGISTRY, "/usr/libexec/at-spi-bus-launcher",
                typelibs=[("Atspi", "2.0", "python3-pyatspi")])
    harness.run_in_own_network_namespace()
    ROOT = harness.run_in_scratch_session("quillary-evolution-client-", prepare,
                                          wrapper=["xvfb-run", "-a"], **evo.SESSION)
    EvolutionClientTest.SCRIPT_OBJECT = sys.argv[1]
    unittest.main(argv=[sys.argv[0]], verbosity=2)
