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
EDITED_TEXT = "<b>Alice's own</b> signature, edited in Thunderbird"
AGENT_FOLDER = "Corvane Quillary Agent"
SCRIPT_OBJECT = []

# Runs in the chrome context: the user changes her signature text in the account settings.
EDIT_SCRIPT = """
const { MailServices } = ChromeUtils.importESModule("resource:///modules/MailServices.sys.mjs");
MailServices.accounts.defaultAccount.defaultIdentity.htmlSigText = arguments[0];
"""


def snapshot(folder):
    """Every file (its bytes), link (its target) and folder under `folder`, by relative path."""
    def content(path):
        if path.is_symlink():
            return ("link", os.readlink(path))
        return ("folder",) if path.is_dir() else path.read_bytes()
    return {str(path.relative_to(folder)): content(path) for path in sorted(folder.rglob("*"))}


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

        # Second start: user.js has brought the user's own signature back, and she edits it.
        self.start()
        self.assertFalse(self.thunderbird.identity()["attachSignature"])
        self.assertIn("Alice's own", self.signature("new"))
        self.thunderbird.marionette.execute(EDIT_SCRIPT, [EDITED_TEXT])
        self.quit()

        # Third start: the block does not take her edit back.
        self.start()
        self.assertIn("edited in Thunderbird", self.signature("new"))
        self.quit()

        # The next change with Thunderbird stopped drops the block and keeps her edit.
        self.send("deleteSignature:", "nothing")
        prefs = tb.read_prefs(self.profile / "prefs.js")
        self.assertEqual(prefs.get("mail.identity.id1.htmlSigText"), EDITED_TEXT)
        for name in ("attach_signature", "sig_file", "sig_file-rel", "sig_on_reply", "sig_on_fwd"):
            self.assertNotIn("mail.identity.id1." + name, prefs, "no built-in default stays set")
        self.assertEqual((self.profile / "user.js").read_text(), self.user_js)

    def test_remove_all_while_thunderbird_runs_keeps_a_signature_until_the_restart(self):
        self.send("createSignature:content:", NEW, "<p>Alice Example, Sales</p>")
        self.send("applyDefaultNewSignatureFor:", tb.ADDRESS)
        self.start()
        self.assertIn("Alice Example, Sales", self.signature("new"))
        _, notes = self.send("deleteSignatures")
        self.assertEqual(notes, ["Warning: Thunderbird is running: the changed default signatures "
                                 "take effect when Thunderbird next starts"])
        self.assertEqual(self.send("getSignature:", NEW)[0], "")
        self.assertIn("Alice Example, Sales", self.signature("new"),
                      "compose windows keep the signature until the restart")
        self.quit()

        self.start()
        self.assertIn("Alice's own", self.signature("new"))
        self.quit()
        self.send("deleteSignature:", "nothing")
        self.assertFalse((self.profile / AGENT_FOLDER).exists(), "the files went with the rest")
        self.assertEqual((self.profile / "user.js").read_text(), self.user_js)

    def test_a_user_js_managed_by_root_is_left_as_it_is(self):
        # The profile belongs to nobody, user.js to root with mode 0444; the script object runs
        # as nobody. With Thunderbird stopped prefs.js alone takes the change; while it runs the
        # block would be needed, and user.js is refused.
        self.root.chmod(0o755)
        shutil.chown(self.root, "nobody", "nogroup")
        for path in [self.profile, *self.profile.rglob("*")]:
            shutil.chown(path, "nobody", "nogroup")
        user_js = self.profile / "user.js"
        shutil.chown(user_js, "root", "root")
        user_js.chmod(0o444)
        before = {name: (self.profile / name).read_bytes() for name in ("user.js", "prefs.js")}
        as_nobody = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"]
        env = dict(self.env, HOME=str(self.root))
        status, _, errors = tb.call_script_object(
            as_nobody + SCRIPT_OBJECT, "createSignature:content:", (NEW, "<p>Sales</p>"), env)
        self.assertEqual(status, 0, errors)
        status, _, errors = tb.call_script_object(
            as_nobody + SCRIPT_OBJECT, "applySignaturesFor:", (tb.ADDRESS,), env)
        self.assertEqual(status, 0, errors)
        self.assertEqual(user_js.read_bytes(), before["user.js"])
        self.assertEqual(tb.read_prefs(self.profile / "prefs.js")
                         .get("mail.identity.id1.attach_signature"), True)
        (self.profile / "prefs.js").write_bytes(before["prefs.js"])

        self.start()
        status, _, errors = tb.call_script_object(
            as_nobody + SCRIPT_OBJECT, "applySignaturesFor:", (tb.ADDRESS,), env)
        self.assertEqual(status, 1)
        self.assertTrue(any(str(user_js) in line and "another user" in line for line in errors),
                        errors)
        self.assertEqual(user_js.read_bytes(), before["user.js"])
        info = user_js.stat()
        self.assertEqual((info.st_uid, info.st_mode & 0o777), (0, 0o444))

    def test_letting_go_leaves_the_profile_as_it_was_byte_for_byte(self):
        # A user.js without a final line end, in a profile Thunderbird has used.
        (self.profile / "user.js").write_text(self.user_js.rstrip("\n"))
        self.start()
        self.quit()
        before = snapshot(self.profile)
        self.send("createSignature:content:", NEW, "<p>Sales</p>")
        self.send("createSignature:content:", REPLY, "<p>Sales replies</p>")
        self.send("createSignature:content:", "Additional", "<p>Extra</p>")
        self.send("applySignaturesFor:", tb.ADDRESS)
        self.assertNotEqual(snapshot(self.profile), before)
        self.send("deleteSignatures")
        self.assertEqual(snapshot(self.profile), before)


if __name__ == "__main__":
    tb.run_in_own_network_namespace()
    SCRIPT_OBJECT.extend(sys.argv[1:])
    unittest.main(argv=[sys.argv[0]], verbosity=2)
