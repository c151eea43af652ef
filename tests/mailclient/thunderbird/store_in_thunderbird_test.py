"""The Thunderbird store seen by the real Thunderbird: selectors sent to the bundle's script
object change a profile, and Thunderbird's compose windows show the result.

Usage: store_in_thunderbird_test.py SCRIPT_OBJECT
(its environment chooses the Thunderbird store and names the profile)
"""

import os
import pathlib
import shutil
import sys
import tempfile
import unittest

import thunderbird as tb

NEW = "Default New Email Signature"
REPLY = "Default Reply Forward Email Signature"
OWN_TEXT = "<b>Alice's own</b> signature"
SCRIPT_OBJECT = []


class StoreInThunderbirdTest(unittest.TestCase):
    def setUp(self):
        self.root = pathlib.Path(tempfile.mkdtemp(prefix="quillary-thunderbird-"))
        self.profile = self.root / "profile"
        prefs = tb.account_prefs(pop3_port=1110)
        prefs["mail.identity.id1.htmlSigText"] = OWN_TEXT
        prefs["mail.identity.id1.htmlSigFormat"] = True
        prefs["quillary.test.users.own"] = "kept"
        tb.make_profile(self.profile, prefs_js=prefs, user_js=tb.QUIET_PREFS)
        self.user_js = (self.profile / "user.js").read_text()
        self.env = dict(os.environ, QUILLARY_MAILCLIENT="thunderbird",
                        QUILLARY_THUNDERBIRD_PROFILE=str(self.profile))
        self.thunderbird = None

    def tearDown(self):
        if self.thunderbird is not None:
            self.thunderbird.kill()
        shutil.rmtree(self.root, ignore_errors=True)

    def send(self, selector, *arguments):
        status, output, errors = tb.call_script_object(SCRIPT_OBJECT, selector, arguments, self.env)
        self.assertEqual(status, 0, f"{selector}: {errors}")
        return output, errors

    def start(self):
        self.thunderbird = tb.Thunderbird(self.profile, self.root / "thunderbird.log")
        return self.thunderbird

    def quit(self):
        self.assertEqual(self.thunderbird.quit(), 0)
        self.thunderbird = None

    def signature(self, kind):
        return self.thunderbird.compose(kind)["signature"] or ""

    def test_signatures_reach_compose_windows_and_the_users_own_comes_back(self):
        self.assertEqual(self.send("getDefaultAccount")[0], tb.ADDRESS)
        self.assertRegex(self.send("getVersion")[0], r"^\d+\.\d+")
        self.send("createSignature:content:", NEW, "<p>Alice Example \u00b7 Sales v1</p>")
        self.send("createSignature:content:", REPLY, "<p>Alice replies</p>")
        _, notes = self.send("applySignaturesFor:", tb.ADDRESS)
        self.assertEqual(notes, [
            "Warning: Thunderbird has one signature per identity: replies and forwards from "
            f"{tb.ADDRESS} get {NEW} instead of {REPLY}"])
        self.assertTrue((self.profile / "user.js").read_text().startswith(self.user_js))

        # First start: every kind of compose window carries the new-message signature.
        self.start()
        identity = self.thunderbird.identity()
        self.assertTrue(identity["attachSignature"])
        self.assertTrue(identity["sigOnReply"] and identity["sigOnForward"])
        for kind in ("new", "reply", "forward"):
            with self.subTest(kind=kind):
                self.assertIn("Alice Example \u00b7 Sales v1", self.signature(kind))

        # New content reaches the next compose window at once.
        self.send("createSignature:content:", NEW, "<p>Alice Example \u00b7 Sales v2</p>")
        self.assertIn("Sales v2", self.signature("new"))

        # Letting go while Thunderbird runs: only user.js changes, and the log hears why.
        prefs_js = (self.profile / "prefs.js").read_bytes()
        _, notes = self.send("applyNoneSignaturesFor:", tb.ADDRESS)
        self.assertEqual(notes, ["Warning: Thunderbird is running: the changed default signatures "
                                 "take effect when Thunderbird next starts"])
        self.assertEqual((self.profile / "prefs.js").read_bytes(), prefs_js)
        self.quit()

        # Thunderbird's own prefs.js after a clean quit: the user's preferences and what was
        # in force (the agent's file) are all there.
        prefs = tb.read_prefs(self.profile / "prefs.js")
        self.assertEqual(prefs.get("quillary.test.users.own"), "kept")
        self.assertEqual(prefs.get("mail.identity.id1.htmlSigText"), OWN_TEXT)
        self.assertEqual(prefs.get("mail.accountmanager.defaultaccount"), "account1")
        self.assertEqual(prefs.get("mail.identity.id1.attach_signature"), True)

        # Second start: user.js has brought the user's own signature back.
        self.start()
        self.assertFalse(self.thunderbird.identity()["attachSignature"])
        self.assertIn("Alice's own", self.signature("new"))
        self.quit()

        # The next change with Thunderbird stopped leaves prefs.js as the user had it.
        self.send("deleteSignature:", "nothing")
        prefs = tb.read_prefs(self.profile / "prefs.js")
        self.assertEqual(prefs.get("mail.identity.id1.attach_signature", False), False)
        self.assertEqual(prefs.get("mail.identity.id1.htmlSigText"), OWN_TEXT)
        self.assertEqual((self.profile / "user.js").read_text(), self.user_js)


if __name__ == "__main__":
    tb.run_in_own_network_namespace()
    SCRIPT_OBJECT.extend(sys.argv[1:])
    unittest.main(argv=[sys.argv[0]], verbosity=2)
