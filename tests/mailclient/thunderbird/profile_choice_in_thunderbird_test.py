"""Which profile the agent takes, seen by the real Thunderbird: a named profile that is missing
leaves every profile alone and fails the update; with two installations' sections in
profiles.ini the agent takes the one Thunderbird itself starts with.

Usage: profile_choice_in_thunderbird_test.py AGENT DEVSERVER EXAMPLES_DIR SCRIPT_OBJECT
Everything runs in a network namespace of its own that has only loopback.
"""

import pathlib
import sys
import unittest

import thunderbird as tb

SCRIPT_OBJECT = None
OWN_TEXT = "<b>Alice's own</b> signature"
# profiles.ini's section of Debian's Thunderbird in /usr/lib/thunderbird, and of another
# installation (a Mozilla archive in /opt) beside it.
DEBIAN_SECTION = "InstallFDC34C9F024745EB"
ARCHIVE_SECTION = "Install6F193CCC56814779"


def snapshot(root):
    """Every file under `root` (but the agent's own Library) with its bytes."""
    files = {}
    for path in sorted(pathlib.Path(root).rglob("*")):
        if path.is_file() and "Library" not in path.relative_to(root).parts[:1]:
            files[str(path)] = path.read_bytes()
    return files


class ProfileChoiceTest(tb.AgentTestCase):
    PREFIX = "quillary-profile-choice-"

    def setUp(self):
        super().setUp()
        self.thunderbird_home = self.home / ".thunderbird"

    def make_profile(self, name):
        prefs = tb.account_prefs(pop3_port=1110)
        prefs["mail.identity.id1.htmlSigText"] = OWN_TEXT
        prefs["mail.identity.id1.htmlSigFormat"] = True
        return tb.make_profile(self.thunderbird_home / name, prefs_js=prefs,
                               user_js=tb.QUIET_PREFS)

    def start(self, profile=None):
        """Thunderbird on `profile`, or on the one it picks itself for this HOME."""
        log = self.root / "thunderbird.log"
        if profile is not None:
            self.thunderbird = tb.Thunderbird(profile, log)
        else:
            profiles = [p for p in self.thunderbird_home.iterdir() if p.is_dir()]
            self.thunderbird = tb.Thunderbird(profiles, log, home=self.home)
        return self.thunderbird

    def test_a_missing_profile_fails_the_update_and_writes_nothing(self):
        profile = self.make_profile("a1b2c3.default-esr")
        (self.thunderbird_home / "profiles.ini").write_text(
            f"[{DEBIAN_SECTION}]\nDefault=a1b2c3.default-esr\nLocked=1\n\n"
            "[Profile0]\nName=default-esr\nIsRelative=1\nPath=a1b2c3.default-esr\nDefault=1\n\n"
            "[General]\nStartWithLastProfile=1\nVersion=2\n")
        self.settings("ThunderbirdProfile=work\n")
        before = snapshot(self.home)

        done = self.agent("--headless", "--once")
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertEqual(snapshot(self.home), before, "no profile and no other file changed")
        self.assertFalse(list((self.home / "Library").rglob("MailStore*")),
                         "no quiet fallback to the sandbox store")
        problem = f"{self.thunderbird_home / 'work'}: the Thunderbird profile does not exist"
        log = self.log()
        self.assertEqual(log.count(f"Error: cannot find the Thunderbird profile: {problem}"), 1)
        self.assertIn("Error: Cannot get Thunderbird version", log)
        self.assertIn(f"Error: Thunderbird: {problem}", log)
        self.assertIn("Error: failed to create default new email signature", log)
        self.assertNotIn(f"Using the Thunderbird profile {profile}", log)

        check = self.agent("--check-config")
        self.assertEqual(check.returncode, 1, check.stdout)
        self.assertIn(f"Mail client: Thunderbird, no profile: {problem}\n", check.stdout)
        self.assertTrue(check.stdout.endswith(
            f"An update would fail: it cannot reach the mail client:\n  {problem}\n"))

        # Thunderbird's own profile still gives the user's own signature.
        self.start(profile)
        self.assertIn("Alice's own", self.thunderbird.compose("new")["signature"] or "")
        self.quit()

    def test_with_two_installations_the_agent_takes_thunderbirds_own_profile(self):
        archive = self.make_profile("x9y8z7.default-release")
        (archive / "compatibility.ini").write_text(
            "[Compatibility]\nLastVersion=140.0_20250601000000/20250601000000\n"
            "LastOSABI=Linux_x86_64-gcc3\nLastPlatformDir=/opt/thunderbird\n"
            "LastAppDir=/opt/thunderbird\n")
        debian = self.make_profile("a1b2c3.default-esr")
        # The archive's section comes first and its profile is marked Default=1: the two
        # choices that are not Thunderbird's.
        sections = (f"[{ARCHIVE_SECTION}]\nDefault=x9y8z7.default-release\nLocked=1\n\n"
                    f"[{DEBIAN_SECTION}]\nDefault=a1b2c3.default-esr\nLocked=1\n\n")
        (self.thunderbird_home / "profiles.ini").write_text(
            sections +
            "[Profile1]\nName=default-esr\nIsRelative=1\nPath=a1b2c3.default-esr\n\n"
            "[Profile0]\nName=default-release\nIsRelative=1\nPath=x9y8z7.default-release\n"
            "Default=1\n\n[General]\nStartWithLastProfile=1\nVersion=2\n")
        (self.thunderbird_home / "installs.ini").write_text(sections.replace("[Install", "["))

        # Thunderbird picks its own profile (and records itself in it).
        self.start()
        self.assertEqual(self.thunderbird.profile, debian, "Thunderbird's own choice")
        self.quit()
        self.assertIn("LastAppDir=/usr/lib/thunderbird",
                      (debian / "compatibility.ini").read_text())

        self.settings()
        check = self.agent("--check-config")
        self.assertEqual(check.returncode, 0, check.stdout)
        self.assertIn(f"Mail client: Thunderbird, profile {debian} (", check.stdout)
        done = self.agent("--headless", "--once")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(self.log().count(f"Using the Thunderbird profile {debian}"), 1)
        agent_folder = "Corvane Quillary Agent"
        self.assertTrue((debian / agent_folder / "Signatures" / "^alice+^sales.html").exists())
        self.assertFalse((archive / agent_folder).exists(), "the archive's profile is left alone")

        # The apply dialog's button, sent by the script object as it finds the profile itself.
        env = dict(self.environment(), QUILLARY_MAILCLIENT="thunderbird")
        status, _, notes = tb.call_script_object([SCRIPT_OBJECT], "applySignaturesFor:",
                                                 [tb.ADDRESS], env)
        self.assertEqual(status, 0, notes)
        self.start()
        self.assertEqual(self.thunderbird.profile, debian)
        self.assertIn("Kind regards", self.thunderbird.compose("new")["signature"] or "")
        self.quit()


if __name__ == "__main__":
    tb.run_in_own_network_namespace()
    tb.AgentTestCase.AGENT, tb.AgentTestCase.DEVSERVER, tb.AgentTestCase.EXAMPLES = sys.argv[1:4]
    SCRIPT_OBJECT = sys.argv[4]
    unittest.main(argv=[sys.argv[0]], verbosity=2)
