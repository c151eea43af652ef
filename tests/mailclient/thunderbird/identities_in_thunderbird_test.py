"""The agent against the real Thunderbird where identities, administrators and packagings make it
hard: the address the signatures were fetched for is not the default account's, identities are
deleted, reused and readdressed, the user changes her own settings, administrators lock
preferences, and profiles.ini is fresh or there are two packagings.

Usage: identities_in_thunderbird_test.py AGENT DEVSERVER EXAMPLES_DIR SCRIPT_OBJECT
Everything runs in network and mount namespaces of its own (loopback only; the administrators'
files go into copies of the installation and /etc/thunderbird on a tmpfs that only this process
sees, and the test checks that the machine's folders stay as they were).
"""

import itertools
import os
import pathlib
import re
import shutil
import subprocess
import sys
import time
import unittest

import thunderbird as tb

SCRIPT_OBJECT = None
COMPANY = "Kind regards"  # in Alice's default signature for new messages
INSTALLATION = pathlib.Path("/usr/lib/thunderbird")
ADMIN = pathlib.Path("/etc/thunderbird")
HOST_ROOT = "QUILLARY_TEST_HOST_ROOT"  # a descriptor of the machine's root folder
# Where the administrators' files of the lock cases would go on the machine.
HOST_FOLDERS = (INSTALLATION, INSTALLATION / "defaults" / "pref", ADMIN, ADMIN / "pref")

# Compose windows and settings of one identity, by its key.
COMPOSE_FOR = tb.COMPOSE_SCRIPT.replace(
    "const [kind, resolve] = arguments;", "const [kind, key, resolve] = arguments;").replace(
    "const identity = MailServices.accounts.defaultAccount.defaultIdentity;",
    "const identity = MailServices.accounts.getIdentity(key);")
IDENTITY_FOR = tb.IDENTITY_SCRIPT.replace(
    "const identity = MailServices.accounts.defaultAccount.defaultIdentity;",
    "const identity = MailServices.accounts.getIdentity(arguments[0]);")

# What the user does in Account Settings: unticks "attach" for id2, deletes id3 and adds a
# personal identity (Thunderbird gives it the first free key), gives id4 another address.
EDIT_IDENTITIES = """
const { MailServices } = ChromeUtils.importESModule("resource:///modules/MailServices.sys.mjs");
const accounts = MailServices.accounts;
accounts.getIdentity("id2").attachSignature = false;
const work = accounts.getAccount("account2");
work.removeIdentity(accounts.getIdentity("id3"));
const added = accounts.createIdentity();
added.email = "carol@personal.test";
added.fullName = "Carol";
work.addIdentity(added);
accounts.getIdentity("id4").email = "alice@old.example";
return added.key;
"""

COMPOSES_HTML = """
const { MailServices } = ChromeUtils.importESModule("resource:///modules/MailServices.sys.mjs");
return MailServices.accounts.getIdentity(arguments[0]).composeHtml;
"""

ADD_IDENTITY = """
const { MailServices } = ChromeUtils.importESModule("resource:///modules/MailServices.sys.mjs");
const added = MailServices.accounts.createIdentity();
added.email = "dave@personal.test";
MailServices.accounts.getAccount("account2").addIdentity(added);
return added.key;
"""

UNTICK = """
const { MailServices } = ChromeUtils.importESModule("resource:///modules/MailServices.sys.mjs");
MailServices.accounts.getIdentity("id2").attachSignature = false;
"""


def identities_profile(folder):
    """A personal default account (Bob) and a work account with three identities of Alice: one
    in HTML, one in plain text, one with a signature text of her own."""
    prefs = tb.account_prefs(pop3_port=1110, address="bob@personal.test")
    prefs.update({
        "mail.accountmanager.accounts": "account1,account2",
        "mail.identity.id1.htmlSigText": "Bob's own",
        "mail.server.server1.userName": "bob",
        "mail.account.account2.identities": "id2,id3,id4",
        "mail.account.account2.server": "server2",
        "mail.server.server2.type": "pop3",
        "mail.server.server2.hostname": "127.0.0.1",
        "mail.server.server2.port": 1111,
        "mail.server.server2.userName": "alice",
        "mail.server.server2.name": tb.ADDRESS,
        "mail.server.server2.login_at_startup": False,
        "mail.server.server2.check_new_mail": False,
        "mail.server.server2.download_on_biff": False,
    })
    for key, own in (("id2", None), ("id3", None), ("id4", "Alice's other own")):
        prefs[f"mail.identity.{key}.useremail"] = tb.ADDRESS
        prefs[f"mail.identity.{key}.fullName"] = "Alice"
        prefs[f"mail.identity.{key}.compose_html"] = key != "id3"
        prefs[f"mail.identity.{key}.valid"] = True
        if own:
            prefs[f"mail.identity.{key}.htmlSigText"] = own
    return tb.make_profile(folder, prefs_js=prefs, user_js=tb.QUIET_PREFS)


def private_copy(test, target, scratch):
    """Gives this mount namespace its own copy of the folder `target`, on a tmpfs mounted over
    it, so that nothing written there reaches the machine's folder. Symbolic links to folders
    at its top (Debian's installation keeps `defaults` in /usr/share) are copied as folders."""
    scratch.mkdir(parents=True)
    subprocess.run(["mount", "-t", "tmpfs", "tmpfs", str(scratch)], check=True)
    copy = scratch / target.name
    copy.mkdir()
    for entry in target.iterdir():
        if entry.is_dir() and (not entry.is_symlink() or entry.name in ("defaults", "distribution")):
            shutil.copytree(entry, copy / entry.name, symlinks=True)
        else:
            shutil.copy2(entry, copy / entry.name, follow_symlinks=False)
    subprocess.run(["mount", "--bind", str(copy), str(target)], check=True)
    test.addCleanup(subprocess.run, ["umount", str(scratch)], check=True)
    test.addCleanup(subprocess.run, ["umount", str(target)], check=True)


def host_entries(folder):
    """The names in `folder` as the machine outside this test's mount namespace sees it, through
    the root folder held open from before the namespace was made."""
    descriptor = os.open(str(folder.relative_to("/")), os.O_RDONLY | os.O_DIRECTORY,
                         dir_fd=int(os.environ[HOST_ROOT]))
    try:
        return sorted(os.listdir(descriptor))
    finally:
        os.close(descriptor)


class IdentitiesInThunderbirdTest(tb.AgentTestCase):
    PREFIX = "quillary-identities-"

    def tearDown(self):
        # Thunderbird ends and the private copies are unmounted before the scratch folder goes,
        # which holds their mount points.
        if self.thunderbird is not None:
            self.thunderbird.kill()
            self.thunderbird = None
        self.doCleanups()
        super().tearDown()

    def use_profile(self, profile):
        (self.home / ".thunderbird" / "profiles.ini").write_text(
            f"[InstallFDC34C9F024745EB]\nDefault={profile.name}\nLocked=1\n\n"
            f"[Profile0]\nName=default-esr\nIsRelative=1\nPath={profile.name}\nDefault=1\n")

    def settings(self, extra=""):
        super().settings("MailClient=thunderbird\n" + extra)

    def update(self, status=0):
        done = self.agent("--headless", "--once")
        self.assertEqual(done.returncode, status, "\n".join(self.log()[-25:]))
        return done

    def start(self, profile):
        self.thunderbird = tb.Thunderbird(profile, self.root / "thunderbird.log")

    def run_script(self, script, *arguments):
        return self.thunderbird.marionette.execute(script, list(arguments))

    def identity(self, key):
        return self.run_script(IDENTITY_FOR, key)

    def new_signature(self, key):
        answer = self.thunderbird.marionette.execute(COMPOSE_FOR, ["new", key], asynchronous=True)
        self.assertNotIn("error", answer)
        return answer["signature"] or ""

    def test_the_fetched_address_gets_the_signature_and_the_users_choice_stands(self):
        profile = identities_profile(self.home / ".thunderbird" / "w1.default-esr")
        self.use_profile(profile)
        user_js = (profile / "user.js").read_text()
        # The default account is Bob's personal one; the signatures are fetched for Alice.
        self.settings("ConfigureDefaultSignaturesAutomatically=1\n")
        self.update()
        self.assertIn("Warning: Thunderbird composes in plain text for alice@example.com "
                      "(identity id3), so it flattens the HTML signature (bold as *…*, an image "
                      "as its alt text); the agent leaves the identity's format as it is",
                      self.log())
        self.assertEqual((profile / "user.js").read_text(), user_js,
                         "with Thunderbird stopped prefs.js alone carries the change")

        self.start(profile)
        self.assertIn(COMPANY, self.new_signature("id2"))
        self.assertTrue(self.identity("id3")["attachSignature"])
        self.assertNotIn(COMPANY, self.new_signature("id1"))
        self.assertIn("Bob's own", self.new_signature("id1"))
        added = self.run_script(EDIT_IDENTITIES)
        # An update that does not apply the defaults again, while Thunderbird still runs and
        # then with it stopped: her choice stands, and the identities that went or changed their
        # address are let go.
        self.settings()
        self.update()
        self.quit()
        self.update()
        self.start(profile)
        self.assertFalse(self.identity("id2")["attachSignature"], "her own choice stands")
        self.assertNotIn(COMPANY, self.new_signature(added),
                         f"the new identity under the key {added} has no company signature")
        self.assertEqual(self.identity("id4")["email"], "alice@old.example")
        self.assertIn("Alice's other own", self.new_signature("id4"),
                      "readdressed, it has its own signature back")
        # After the restart the deleted identity's key is free again.
        reused = self.run_script(ADD_IDENTITY)
        self.assertEqual(reused, "id3")
        self.assertNotIn(COMPANY, self.new_signature(reused),
                         "nothing of the deleted identity's is left for its key")

        # Applied while Thunderbird runs: user.js carries it to the next start, and goes at the
        # agent's first run after that start.
        self.settings("ConfigureDefaultSignaturesAutomatically=1\n")
        self.update()
        self.assertIn("Warning: Thunderbird is running: the changed default signatures take "
                      "effect when Thunderbird next starts", self.log())
        self.assertNotEqual((profile / "user.js").read_text(), user_js)
        self.quit()
        self.start(profile)
        self.assertTrue(self.identity("id2")["attachSignature"])
        self.run_script(UNTICK)
        self.quit()
        self.settings()
        self.update()
        self.assertEqual((profile / "user.js").read_text(), user_js)
        self.assertFalse(tb.read_prefs(profile / "prefs.js")["mail.identity.id2.attach_signature"])

    def test_an_identity_deleted_while_thunderbird_runs_leaves_nothing_for_its_key(self):
        profile = identities_profile(self.home / ".thunderbird" / "w1.default-esr")
        self.use_profile(profile)
        self.start(profile)
        self.settings("ConfigureDefaultSignaturesAutomatically=1\n")
        self.update()  # into user.js's block, for the next start
        self.run_script(EDIT_IDENTITIES)  # id3 goes; the new identity gets another key now
        self.quit()
        self.start(profile)  # the block brings id3's lines back, and Thunderbird keeps them
        self.settings()
        self.update()  # while it runs
        self.quit()
        self.update()  # and with it stopped
        self.start(profile)
        reused = self.run_script(ADD_IDENTITY)
        self.assertEqual(reused, "id3", "after a restart the deleted identity's key is free")
        self.assertNotIn(COMPANY, self.new_signature(reused))
        self.assertFalse(self.identity(reused)["attachSignature"])
        self.quit()

    def check_lock(self, profile, lock, name, where, button):
        """--check-config and --dry-run show `lock`, and applying the defaults fails with an
        Error that names the preference `name` and `where` it is locked."""
        self.settings("" if button else "ConfigureDefaultSignaturesAutomatically=1\n")
        check = self.agent("--check-config")
        self.assertIn(f"  locked by an administrator: {lock}\n", check.stdout)
        dry_run = self.agent("--dry-run")
        self.assertIn(f"  locked by an administrator: {lock}\n", dry_run.stdout)
        self.assertIn(f"  \u201cConfigure default signatures\u201d would fail: the preference {name} "
                      "is locked ",
                      dry_run.stdout)
        if button:
            self.assertEqual(dry_run.returncode, 0, dry_run.stdout)
            self.update()
            # The button asks the script object to apply them, as the automatic path does.
            status, _, errors = tb.call_script_object(
                [SCRIPT_OBJECT], "applySignaturesFor:", [tb.ADDRESS],
                dict(self.environment(), QUILLARY_MAILCLIENT="thunderbird",
                     QUILLARY_THUNDERBIRD_PROFILE=str(profile)))
            self.assertEqual(status, 1)
        else:
            self.assertEqual(dry_run.returncode, 1, dry_run.stdout)
            self.assertIn("An update would fail: the default signatures cannot be configured: ",
                          dry_run.stdout)
            self.update(status=1)
            errors = [line for line in self.log() if line.startswith("Error: ")]
            self.assertNotIn("Applied default signatures successfully", self.log())
        self.assertTrue(any(name in line and where in line for line in errors), errors)
        self.assertNotIn(name, tb.read_prefs(profile / "prefs.js"))

    def test_administrators_locks_fail_the_update_and_are_shown(self):
        # The administrators' files would change every Thunderbird on the machine (an autoconfig
        # file it cannot read hangs its start): they go into private copies only.
        # Named after this run, so that what other runs on the machine leave cannot mislead.
        tag = self.root.name
        private_copy(self, INSTALLATION, self.root / "installation")
        private_copy(self, ADMIN, self.root / "admin")
        profile = self.home / ".thunderbird" / "l1.default-esr"
        policies = ADMIN / "policies" / "policies.json"
        shipped = INSTALLATION / "distribution" / "policies.json"
        locked_default = INSTALLATION / "defaults" / "pref" / f"{tag}-locks.js"
        autoconfig = INSTALLATION / "defaults" / "pref" / f"{tag}-autoconfig.js"
        config = INSTALLATION / f"{tag}.cfg"

        def policy(name):
            return ('{"policies": {"Preferences": {"%s": {"Value": false, "Status": "locked"}}}}'
                    % name)

        # Each lock on its own: the files it needs, the preference, where the agent says it is.
        pref = "mail.identity.id1."
        cases = (
            ("policies.json of /etc/thunderbird", {policies: policy(pref + "attach_signature")},
             pref + "attach_signature", str(policies)),
            ("the installation's policies.json", {shipped: policy(pref + "sig_on_fwd")},
             pref + "sig_on_fwd", str(shipped)),
            ("lockPref in the autoconfig file",
             {autoconfig: f'pref("general.config.filename", "{config.name}");\n'
                          'pref("general.config.obscure_value", 0);\n',
              config: '// the first line is not read\n'
                      'lockPref("mail.identity.id1.sig_on_reply", false);\n'},
             pref + "sig_on_reply", f"lockPref in {config}"),
            ("a locked default", {locked_default: f'pref("{pref}sig_on_fwd", false, locked);\n'},
             pref + "sig_on_fwd", str(locked_default)),
        )
        for (what, files, name, where), button in itertools.product(cases, (False, True)):
            # Applied automatically by --once, or by the apply dialog's button after an update.
            with self.subTest(what, button=button):
                shutil.rmtree(profile, ignore_errors=True)
                tb.make_profile(profile, prefs_js=tb.account_prefs(pop3_port=1110),
                                user_js=tb.QUIET_PREFS)
                self.use_profile(profile)
                log = self.home / "Library" / "Logs" / "Corvane Quillary Agent.log"
                log.unlink(missing_ok=True)
                for file, text in files.items():
                    file.parent.mkdir(parents=True, exist_ok=True)
                    file.write_text(text)
                try:
                    self.check_lock(profile, f"{name} = false ({where})", name, where, button)
                finally:
                    for file in files:
                        file.unlink()

        # A lock put in after the agent applied: an update that changes the signature the
        # identity shows fails as well, though it sets no default.
        shutil.rmtree(profile)
        tb.make_profile(profile, prefs_js=tb.account_prefs(pop3_port=1110), user_js=tb.QUIET_PREFS)
        self.settings("ConfigureDefaultSignaturesAutomatically=1\n")
        self.update()
        for file, text in cases[2][1].items():
            file.write_text(text)
        standard = self.data / tb.ADDRESS / "standard.html"
        standard.write_text(standard.read_text().replace(COMPANY, "Best wishes"))
        self.settings()
        dry_run = self.agent("--dry-run")
        self.assertEqual(dry_run.returncode, 1, dry_run.stdout)
        self.assertIn(f"An update would fail: the preference {pref}sig_on_reply is locked ",
                      dry_run.stdout)
        self.assertIn(f"  the update would fail: the preference {pref}sig_on_reply is locked ",
                      dry_run.stdout)
        self.update(status=1)
        self.assertTrue(any(line.startswith("Error: ") and f"{pref}sig_on_reply" in line and
                            f"lockPref in {config}" in line for line in self.log()), self.log())

        # Thunderbird takes the file from sig_file-rel first: a lock on sig_file alone only warns.
        for file in cases[2][1]:
            file.unlink()
        sig_file_lock = INSTALLATION / "defaults" / "pref" / f"{tag}-sig-file.js"
        sig_file_lock.write_text(f'pref("{pref}sig_file", "/srv/company.html", locked);\n')
        self.settings("ConfigureDefaultSignaturesAutomatically=1\n")
        self.update()
        self.assertTrue(any(line.startswith(f"Warning: {pref}sig_file is locked in ")
                            for line in self.log()), self.log())

        # Thunderbird itself keeps the locked values over what user.js says; it reads the
        # installation's policies.json only where /etc/thunderbird has none, and an autoconfig
        # file plain where general.config.obscure_value is not set. So does the agent.
        for file, text in ((policies, policy(pref + "attach_signature")),
                           (shipped, policy(pref + "sig_on_reply")),
                           (autoconfig, f'pref("general.config.filename", "{config.name}");\n'),
                           (config, f'// the first line is not read\nlockPref("{pref}sig_on_fwd", '
                                    'false);\n')):
            file.write_text(text)
        check = self.agent("--check-config")
        self.assertIn(f"  locked by an administrator: {pref}attach_signature = false ({policies})\n",
                      check.stdout)
        self.assertIn(f"  locked by an administrator: {pref}sig_on_fwd = false (lockPref in "
                      f"{config})\n", check.stdout)
        self.assertNotIn(f"{pref}sig_on_reply", check.stdout)
        with open(profile / "user.js", "a") as user_js:
            for name in ("attach_signature", "sig_on_reply", "sig_on_fwd"):
                user_js.write(tb.pref_line(pref + name, True))
        self.start(profile)
        identity = self.thunderbird.identity()
        self.assertFalse(identity["attachSignature"])
        self.assertTrue(identity["sigOnReply"], "the installation's policies.json is not read")
        self.assertFalse(identity["sigOnForward"])
        self.assertIn("/Corvane Quillary Agent/Signatures/", identity["signature"],
                      "sig_file's lock does not keep the agent's file back")
        self.quit()

        # An administrator's default makes an identity without a choice of its own compose in
        # plain text: it is warned about as well.
        for file in (policies, shipped, autoconfig, config, sig_file_lock):
            file.unlink()
        (ADMIN / "pref" / f"{tag}-plain.js").write_text(
            'pref("mail.identity.default.compose_html", false);\n')
        prefs = tb.account_prefs(pop3_port=1110)
        del prefs["mail.identity.id1.compose_html"]
        shutil.rmtree(profile)
        tb.make_profile(profile, prefs_js=prefs, user_js=tb.QUIET_PREFS)
        self.settings("ConfigureDefaultSignaturesAutomatically=1\n")
        self.update()
        self.assertIn(f"Warning: Thunderbird composes in plain text for {tb.ADDRESS} (identity "
                      "id1), so it flattens the HTML signature (bold as *…*, an image as its alt "
                      "text); the agent leaves the identity's format as it is", self.log())
        self.start(profile)
        self.assertFalse(self.run_script(COMPOSES_HTML, "id1"))
        self.assertEqual([name for folder in HOST_FOLDERS for name in host_entries(folder)
                          if tag in name], [], "nothing reached the machine's folders")
        self.quit()

    def test_a_user_pref_wins_over_a_pref_in_either_order(self):
        # Hand-edited: a pref() after the user_pref() in prefs.js, another one in user.js.
        profile = tb.make_profile(self.home / ".thunderbird" / "p1.default-esr",
                                  prefs_js=tb.account_prefs(pop3_port=1110),
                                  user_js=tb.QUIET_PREFS)
        with open(profile / "prefs.js", "a") as prefs_js:
            prefs_js.write('pref("mail.identity.id1.useremail", "bob@personal.test");\n')
        with open(profile / "user.js", "a") as user_js:
            user_js.write('pref("mail.identity.id1.useremail", "carol@personal.test");\n')
        self.use_profile(profile)
        self.settings()
        dry_run = self.agent("--dry-run")
        self.assertEqual(dry_run.returncode, 0, dry_run.stdout)
        self.assertIn(f"  id1 ({tb.ADDRESS}):\n", dry_run.stdout)
        self.start(profile)
        self.assertEqual(self.thunderbird.identity()["email"], tb.ADDRESS)
        self.quit()

    def test_a_fresh_profiles_ini_and_two_packagings(self):
        # Thunderbird on a fresh HOME makes its profile and names its installation's section.
        self.home.mkdir(parents=True, exist_ok=True)
        log = open(self.root / "first-start.log", "wb")
        first = subprocess.Popen(["thunderbird", "--headless", "--no-remote"],
                                 stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                 env=dict(os.environ, HOME=str(self.home),
                                          MOZ_CRASHREPORTER_DISABLE="1"))
        profiles_ini = self.home / ".thunderbird" / "profiles.ini"
        try:
            deadline = time.monotonic() + 30
            while not (profiles_ini.exists() and "[Install" in profiles_ini.read_text()):
                self.assertLess(time.monotonic(), deadline, "no profiles.ini")
                time.sleep(0.1)
        finally:
            first.kill()
            first.wait()
            log.close()
        sections = re.findall(r"^\[Install(\w+)\]\nDefault=(.+)$", profiles_ini.read_text(), re.M)
        self.assertEqual(len(sections), 1, profiles_ini.read_text())
        hash_, own = sections[0]
        self.assertEqual(hash_, "FDC34C9F024745EB", "Thunderbird's hash of /usr/lib/thunderbird")

        # Another installation's section first; neither profile records who used it.
        own = self.home / ".thunderbird" / own
        tb.make_profile(own, prefs_js=tb.account_prefs(pop3_port=1110))
        (own / "compatibility.ini").unlink(missing_ok=True)
        other = tb.make_profile(self.home / ".thunderbird" / "o1.default-release",
                                prefs_js=tb.account_prefs(pop3_port=1110))
        profiles_ini.write_text("[Install6F193CCC56814779]\nDefault=o1.default-release\n\n" +
                                profiles_ini.read_text() +
                                "\n[Profile9]\nName=release\nIsRelative=1\n"
                                "Path=o1.default-release\n")
        self.settings()
        check = self.agent("--check-config")
        self.assertIn(f"Mail client: Thunderbird, profile {own} (", check.stdout)
        self.assertNotIn(str(other), check.stdout)

        # The flatpak used today beside the Debian package's profile, last used 30 days ago.
        flatpak_program = (self.home / ".local" / "share" / "flatpak" / "app" /
                           "org.mozilla.Thunderbird" / "current" / "active" / "files" / "lib" /
                           "thunderbird")
        flatpak_program.mkdir(parents=True)
        shutil.copy(INSTALLATION / "application.ini", flatpak_program)
        flatpak_home = self.home / ".var" / "app" / "org.mozilla.Thunderbird" / ".thunderbird"
        flatpak = tb.make_profile(flatpak_home / "f1.default-release",
                                  prefs_js=tb.account_prefs(pop3_port=1110))
        (flatpak_home / "profiles.ini").write_text(
            "[Profile0]\nName=release\nIsRelative=1\nPath=f1.default-release\nDefault=1\n")
        month_ago = time.time() - 30 * 24 * 3600
        os.utime(own / "prefs.js", (month_ago, month_ago))
        check = self.agent("--check-config")
        self.assertIn(f"Mail client: Thunderbird, profile {flatpak} (", check.stdout)
        self.assertIn(f"  profiles.ini: {profiles_ini} (system)\n", check.stdout)
        self.assertIn(f"  profiles.ini: {flatpak_home / 'profiles.ini'} (flatpak)\n", check.stdout)


if __name__ == "__main__":
    if os.environ.get(tb.NAMESPACE_MARK) != "1" and os.geteuid() == 0:
        host_root = os.open("/", os.O_RDONLY | os.O_DIRECTORY)
        os.set_inheritable(host_root, True)
        env = dict(os.environ, **{tb.NAMESPACE_MARK: "1", HOST_ROOT: str(host_root)})
        command = ["unshare", "--net", "--mount", "--", sys.executable] + sys.argv
        os.execvpe(command[0], command, env)
    tb.run_in_own_network_namespace()
    tb.AgentTestCase.AGENT, tb.AgentTestCase.DEVSERVER, tb.AgentTestCase.EXAMPLES = sys.argv[1:4]
    SCRIPT_OBJECT = sys.argv[4]
    unittest.main(argv=[sys.argv[0]], verbosity=2)
