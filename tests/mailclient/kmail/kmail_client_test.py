"""The real KMail shows what the store set: a new-message composer has the agent's signature as
rich text, a change while KMail runs shows in its next composer (the store tells it on the
session bus), and letting go gives the user's own signature back. KMail runs under Xvfb on a
private session bus, in a network namespace with only loopback; composers are read through
AT-SPI.

Usage: kmail_client_test.py SCRIPT_OBJECT
"""

import os
import pathlib
import shutil
import sys
import tempfile
import unittest

import kmail as km

SCRIPT_OBJECT = ROOT = None
ADDRESS = "alice@example.com"
NEW = "Default New Email Signature"
IDENTITIES = ("[General]\nDefault Identity=1234\n\n"
              "[Identity #0]\nEmail Address=alice@example.com\nIdentity=Alice\n"
              "Inline Signature=<p>Alice <i>at home</i></p>\nInlined Html=true\n"
              "Signature Enabled=true\nSignature Type=inline\nuoid=1234\n")


class KMailClientTest(unittest.TestCase):
    def script(self, selector, *arguments):
        env = dict(os.environ, QUILLARY_MAILCLIENT="kmail")
        status, _, notes = km.call_script_object([SCRIPT_OBJECT], selector, arguments, env)
        self.assertEqual(status, 0, notes)
        return notes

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
    km.run_in_own_network_namespace()
    if os.environ.get(km.SESSION_MARK) != "1":
        root = pathlib.Path(tempfile.mkdtemp(prefix="quillary-kmail-client-"))
        try:
            os.environ["QUILLARY_TEST_ROOT"] = str(root)
            km.run_in_private_session(km.prepare_home(root / "home", IDENTITIES))
        finally:
            shutil.rmtree(root, ignore_errors=True)
    ROOT = pathlib.Path(os.environ["QUILLARY_TEST_ROOT"])
    SCRIPT_OBJECT = sys.argv[1]
    unittest.main(argv=[sys.argv[0]], verbosity=2)
