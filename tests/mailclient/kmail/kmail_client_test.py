"""The real KMail shows what the store set: a new-message composer has the agent's signature as
rich text, a change while KMail runs shows in its next composer (the store tells it on the
session bus), and letting go gives the user's own signature back. KMail runs under Xvfb on a
private session bus, in a network namespace with only loopback; composers are read through
AT-SPI.

Usage: kmail_client_test.py SCRIPT_OBJECT
"""

import sys
import unittest

import kmail as km
import harness

ROOT = None
ADDRESS = harness.ADDRESS
NEW = "Default New Email Signature"
IDENTITIES = ("[General]\nDefault Identity=1234\n\n"
              "[Identity #0]\nEmail Address=alice@example.com\nIdentity=Alice\n"
              "Inline Signature=<p>Alice <i>at home</i></p>\nInlined Html=true\n"
              "Signature Enabled=true\nSignature Type=inline\nuoid=1234\n")


class KMailClientTest(harness.ScriptObjectTest):
    MAIL_CLIENT = "kmail"

    def test_composers_show_the_signatures_the_store_set(self):
        self.script("createSignature:content:", NEW,
                    "<p>Kind regards,<br><b>Alice Example</b> of the agent</p>")
        self.assertEqual(self.script("applyDefaultNewSignatureFor:", ADDRESS), [])
        try:
            client = km.Client(ROOT / "kmail.log")
        except km.NotStarted as error:
            self.fail(f"KMail cannot start: {error}")
        try:
            body = client.compose("First message")
            self.assertIsNotNone(body, "no composer window")
            self.assertIn("Kind regards,", km.text_of(body))
            self.assertNotIn("at home", km.text_of(body))
            self.assertEqual(km.bold_text(body), "Alice Example", body)

            # A new content while KMail runs: its next composer has it.
            self.assertEqual(self.script("createSignature:content:", NEW,
                                         "<p>Best, <b>Alice</b> (second)</p>"), [])
            body = client.compose("Second message")
            self.assertIsNotNone(body, "no second composer")
            self.assertIn("Best, Alice (second)", km.text_of(body))
            self.assertNotIn("Kind regards", km.text_of(body))

            # Letting go: the user's own signature, as rich text, again.
            self.assertEqual(self.script("applyNoneDefaultNewSignatureFor:", ADDRESS), [])
            body = client.compose("Third message")
            self.assertIsNotNone(body, "no third composer")
            self.assertIn("Alice at home", km.text_of(body))
            self.assertNotIn("Alice (second)", km.text_of(body))
            self.assertTrue(any(attributes.get("style") == "italic" and "at home" in text
                                for text, attributes in body), body)
        finally:
            client.quit()


if __name__ == "__main__":
    km.require("dbus-run-session", "xvfb-run", "xauth", "unshare", "ip", "kmail", "akonadictl",
               "qdbus", "gdbus", "/usr/libexec/at-spi-bus-launcher")
    harness.run_in_own_network_namespace()
    ROOT = harness.run_in_scratch_session(
        "quillary-kmail-client-", lambda root: km.prepare_home(root / "home", IDENTITIES),
        **km.SESSION)
    KMailClientTest.SCRIPT_OBJECT = sys.argv[1]
    unittest.main(argv=[sys.argv[0]], verbosity=2)
