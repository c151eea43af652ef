"""An administrator's lock in the real KMail: a signature key that a system copy of the
identities file makes immutable ("[$i]") keeps KMail on the locked value whatever the user's file
says, so the store refuses to set it and names the key, and KMail's composer still shows the
locked signature. KMail runs as in kmail_client_test.py.

Usage: kmail_locks_test.py SCRIPT_OBJECT
"""

import os
import sys
import unittest

import kmail as km
import harness

ROOT = None
ADDRESS = harness.ADDRESS
NEW = "Default New Email Signature"
IDENTITIES = ("[General]\nDefault Identity=1234\n\n"
              "[Identity #0]\nEmail Address=alice@example.com\nIdentity=Alice\n"
              "Inline Signature=<p>Alice at home</p>\nInlined Html=true\n"
              "Signature Enabled=true\nSignature Type=inline\nuoid=1234\n")
LOCKED = "[Identity #0]\nInline Signature[$i]=<p>Alice of the <b>company</b></p>\n"


class KMailLocksTest(harness.ScriptObjectTest):
    MAIL_CLIENT = "kmail"

    def test_a_locked_signature_is_not_set_and_kmail_keeps_it(self):
        identities = ROOT / "home" / ".config" / "emailidentities"
        self.script("createSignature:content:", NEW, "<p>From the agent</p>")
        env = dict(os.environ, QUILLARY_MAILCLIENT=self.MAIL_CLIENT)
        status, _, notes = harness.call_script_object(
            [self.SCRIPT_OBJECT], "applyDefaultNewSignatureFor:", [ADDRESS], env)
        self.assertNotEqual(status, 0, notes)
        self.assertTrue(any("the key Inline Signature of KMail's identity \"Alice\" is locked to "
                            "\"<p>Alice of the <b>company</b></p>\" in "
                            f"{ROOT / 'xdg' / 'emailidentities'}" in line for line in notes),
                        notes)
        self.assertEqual(identities.read_text(), IDENTITIES)
        try:
            client = km.Client(ROOT / "kmail.log")
        except km.NotStarted as error:
            self.fail(f"KMail cannot start: {error}")
        try:
            # What KMail shows: the locked signature, not the user's and not the agent's.
            body = client.compose("Locked")
            self.assertIsNotNone(body, "no composer window")
            self.assertIn("Alice of the company", km.text_of(body))
            self.assertEqual(km.bold_text(body), "company", body)
            # Written all the same (as without the check), KMail would not show it.
            identities.write_text(IDENTITIES.replace("<p>Alice at home</p>",
                                                     "<p>From the agent</p>"))
            client.run(["gdbus", "emit", "--session", "--object-path", "/QuillaryAgent",
                        "--signal", "org.kde.pim.IdentityManager.identitiesChanged",
                        "'quillary-agent'"])
            body = client.compose("Written anyway")
            self.assertIsNotNone(body, "no second composer")
            self.assertIn("Alice of the company", km.text_of(body))
            self.assertNotIn("From the agent", km.text_of(body))
        finally:
            client.quit()


def prepare(root):
    (root / "xdg").mkdir()
    (root / "xdg" / "emailidentities").write_text(LOCKED)
    return km.prepare_home(root / "home", IDENTITIES), {"XDG_CONFIG_DIRS": str(root / "xdg")}


if __name__ == "__main__":
    km.require("dbus-run-session", "xvfb-run", "xauth", "unshare", "ip", "kmail", "akonadictl",
               "qdbus", "gdbus", "/usr/libexec/at-spi-bus-launcher")
    harness.run_in_own_network_namespace()
    ROOT = harness.run_in_scratch_session("quillary-kmail-locks-", prepare, **km.SESSION)
    KMailLocksTest.SCRIPT_OBJECT = sys.argv[1]
    unittest.main(argv=[sys.argv[0]], verbosity=2)
