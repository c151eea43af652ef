"""The bundle's script object on Evolution through the real evolution-data-server registry on a
private session bus: one connection for a whole update, letting go as it found the reply switch
(an administrator's default in a GSettings override), and the files it writes without a bus,
beside files it must leave out, as a registry started later reads them.

Usage: registry_store_test.py SCRIPT_OBJECT
"""

import hashlib
import os
import pathlib
import shutil
import subprocess
import sys
import unittest

import evolution as evo
import harness

ROOT = None
ADDRESS = harness.ADDRESS
NEW = "Default New Email Signature"
SWITCH = ("org.gnome.evolution.mail", "composer-signature-in-new-only")


def agent_uid(name):
    return "corvane-quillary-" + hashlib.sha1(name.encode()).hexdigest()


def script_env(**extra):
    return dict(os.environ, QUILLARY_MAILCLIENT="evolution", **extra)


class RegistryStoreTest(harness.ScriptObjectTest):
    MAIL_CLIENT = "evolution"

    @classmethod
    def setUpClass(cls):
        cls.registry = evo.Registry()

    def test_one_connection_serves_a_whole_update(self):
        from gi.repository import Gio
        bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        connected = []
        bus.signal_subscribe("org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                             "/org/freedesktop/DBus", None, Gio.DBusSignalFlags.NONE,
                             lambda *signal: connected.append(signal[5].unpack()))
        self.registry.pump()
        connected.clear()
        served = evo.ServedScriptObject(self.SCRIPT_OBJECT, script_env())
        self.assertEqual(served.ask("getDefaultAccount")[:2], (0, ADDRESS))
        for i in range(200):
            status, _, notes = served.ask("createSignature:content:", f"Signature {i}",
                                          f"<p>Signature {i}</p>" + "x" * 1000)
            self.assertEqual(status, 0, notes)
        status, digests, _ = served.ask("signatureDigests")
        self.assertEqual(status, 0)
        self.assertEqual(served.close(), 0)
        self.registry.wait_for(lambda: False, 0.5)  # the bus's signals of the connections
        # A unique name appears for every connection to the bus.
        new = [name for name, old, owner in connected if name.startswith(":") and owner == name]
        self.assertEqual(len(new), 1, f"{len(new)} connections for 200 signatures")
        names = self.registry.signatures()
        self.assertEqual(sum(1 for i in range(200) if f"Signature {i}" in names), 200)
        self.assertIn("Signature 199", digests)
        self.script("deleteSignatures")

    def test_letting_go_leaves_an_unset_reply_switch_to_the_default(self):
        from gi.repository import Gio
        gsettings = ["gsettings", "get", *SWITCH]
        self.assertEqual(subprocess.check_output(gsettings, text=True).strip(), "true",
                         "the administrator's default, from the override")
        self.script("createSignature:content:", NEW, "<p>Alice</p>")
        self.script("createSignature:content:", "Default Reply Forward Email Signature",
                    "<p>Alice</p>")
        self.script("applySignaturesFor:", ADDRESS)  # replies get it: the switch goes off
        self.assertEqual(subprocess.check_output(gsettings, text=True).strip(), "false")
        agent_folder = ROOT / "home" / ".config" / "evolution" / "Corvane Quillary Agent"
        self.assertTrue(agent_folder.exists())

        self.script("deleteSignatures")
        self.assertEqual(subprocess.check_output(gsettings, text=True).strip(), "true")
        settings = Gio.Settings.new(SWITCH[0])
        self.assertIsNone(settings.get_user_value(SWITCH[1]), "unset again, not set to true")
        self.assertFalse(agent_folder.exists(), "nothing of the agent's is left")
        self.assertEqual(self.registry.identity_signature("id-work"), "work-own")

    def test_a_switch_an_administrator_locked_is_left_and_nothing_is_lost(self):
        # Settings in dconf, as GNOME keeps them, under a site database that turns the switch
        # on (no signature on replies) and may lock it; the schemas' own default is off.
        sites = {}
        for name, locked in (("open", False), ("locked", True)):
            keys = ROOT / f"site-{name}.d"
            (keys / "locks").mkdir(parents=True)
            (keys / "00-site").write_text(f"[{SWITCH[0].replace('.', '/')}]\n{SWITCH[1]}=true\n")
            if locked:
                (keys / "locks" / "00-lock").write_text(
                    f"/{SWITCH[0].replace('.', '/')}/{SWITCH[1]}\n")
            subprocess.run(["dconf", "compile", str(ROOT / f"site-{name}.db"), str(keys)],
                           check=True)
        site = ROOT / "site.db"
        (ROOT / "dconf-profile").write_text(f"user-db:user\nfile-db:{site}\n")
        env = {k: v for k, v in script_env().items() if not k.startswith("GSETTINGS_")}
        env.update(GSETTINGS_BACKEND="dconf", DCONF_PROFILE=str(ROOT / "dconf-profile"))

        def lock(locked):
            shutil.copy(ROOT / f"site-{'locked' if locked else 'open'}.db", site)

        def switch():
            # What Evolution gets, and the user's own value (none: the site's default applies).
            read = ("import sys; from gi.repository import Gio; s = Gio.Settings.new(sys.argv[1]);"
                    "own = s.get_user_value(sys.argv[2]);"
                    "print(s.get_boolean(sys.argv[2]), None if own is None else own.get_boolean())")
            got = subprocess.check_output([sys.executable, "-c", read, *SWITCH], env=env,
                                          text=True)
            return tuple(got.split())

        agent_folder = ROOT / "home" / ".config" / "evolution" / "Corvane Quillary Agent"
        self.script("createSignature:content:", NEW, "<p>Alice</p>", env=env)
        self.script("createSignature:content:", "Default Reply Forward Email Signature",
                    "<p>Alice replies</p>", env=env)

        # Locked on: the identity gets the signature, the switch stays as the site set it.
        lock(True)
        notes = self.script("applySignaturesFor:", ADDRESS, env=env)
        self.assertTrue(any(n.startswith("Warning: ") and "locked" in n for n in notes), notes)
        self.assertFalse(any("instead of" in n for n in notes), "replies get no signature at all")
        self.assertEqual(self.registry.identity_signature("id-work"), agent_uid(NEW))
        self.assertEqual(switch(), ("True", "None"))
        self.script("deleteSignatures", env=env)
        self.assertEqual(self.registry.identity_signature("id-work"), "work-own")
        self.assertEqual(switch(), ("True", "None"))
        self.assertFalse(agent_folder.exists(), "nothing of the agent's is left")

        # Locked after the agent turned it off: letting go keeps the user's own value to give
        # back once the lock is lifted, and then leaves the site's default to apply.
        lock(False)
        self.script("createSignature:content:", NEW, "<p>Alice</p>", env=env)
        self.script("createSignature:content:", "Default Reply Forward Email Signature",
                    "<p>Alice replies</p>", env=env)
        self.script("applySignaturesFor:", ADDRESS, env=env)
        self.assertEqual(switch(), ("False", "False"))
        lock(True)
        notes = self.script("deleteSignatures", env=env)
        self.assertTrue(any(n.startswith("Warning: ") and "locked" in n for n in notes), notes)
        self.assertEqual(self.registry.identity_signature("id-work"), "work-own")
        lock(False)
        self.script("deleteSignatures", env=env)
        self.assertEqual(switch(), ("True", "None"))
        self.assertFalse(agent_folder.exists(), "nothing of the agent's is left")

    def test_files_written_without_a_bus_are_what_a_registry_reads_later(self):
        # Another user's Evolution, never started: the store writes its files, beside files the
        # registry leaves out, and replaces a linked content file instead of writing through it.
        home = ROOT / "bus-less"
        evo.add_account(home, "acc", "id", ADDRESS)
        sources = home / ".config" / "evolution" / "sources"
        os.mkfifo(sources / "fifo.source")
        (sources / "binary.source").write_bytes(b"\x7fELF\x02\x01\x01\x00\xff\xfe\n\x03")
        (sources / "folder.source").mkdir()
        outside = ROOT / "important.txt"
        outside.write_text("the user's own file")
        env = {k: v for k, v in script_env().items() if not k.startswith("DBUS_")}
        env.update(HOME=str(home), XDG_RUNTIME_DIR=str(home))
        self.script("createSignature:content:", NEW, "<p>first</p>", env=env)
        content = home / ".config" / "evolution" / "signatures" / agent_uid(NEW)
        content.unlink()
        content.symlink_to(outside)
        self.script("createSignature:content:", NEW, "<p>Alice, from the files</p>", env=env)
        notes = self.script("applyDefaultNewSignatureFor:", ADDRESS, env=env)
        for name in ("fifo.source", "binary.source", "folder.source"):
            self.assertEqual(sum(str(sources / name) in note and note.startswith("Warning: ")
                                 for note in notes), 1, (name, notes))
        self.assertEqual(outside.read_text(), "the user's own file")
        self.assertFalse(content.is_symlink())

        # A registry started later for that home, in a bus session of its own (a FIFO would hang
        # its start).
        (sources / "fifo.source").unlink()
        reader = ("import gi; gi.require_version('EDataServer', '1.2');"
                  "from gi.repository import EDataServer as E;"
                  "r = E.SourceRegistry.new_sync(None);"
                  "i = r.ref_source('id').get_extension(E.SOURCE_EXTENSION_MAIL_IDENTITY);"
                  f"s = r.ref_source('{agent_uid(NEW)}');"
                  "print(i.get_signature_uid()); print(s.get_display_name());"
                  "print(s.mail_signature_load_sync(None)[1])")
        later = {k: v for k, v in env.items() if k != "QUILLARY_MAILCLIENT"}
        (home / "run").mkdir()
        later["XDG_RUNTIME_DIR"] = str(home / "run")
        read = subprocess.run(["dbus-run-session", "--", "/usr/bin/python3", "-c", reader],
                              env=later, capture_output=True, text=True, timeout=30)
        self.assertEqual(read.returncode, 0, read.stderr)
        self.assertEqual(read.stdout.splitlines(),
                         [agent_uid(NEW), NEW, "<p>Alice, from the files</p>"])


def prepare(root):
    home = root / "home"
    evo.add_account(home, "acc-work", "id-work", ADDRESS, signature="work-own")
    evo.add_own_signature(home, "work-own", "Work", "<p>Alice at work</p>")
    evo.write_settings(home, {"org/gnome/evolution": {"default-mail-account": "'acc-work'"}})
    # An administrator's default: no signature on replies, in a GSettings override.
    schemas = root / "schemas"
    schemas.mkdir()
    for schema in pathlib.Path("/usr/share/glib-2.0/schemas").iterdir():
        if schema.suffix in (".xml", ".override"):
            shutil.copy(schema, schemas)
    (schemas / "90_site.gschema.override").write_text(f"[{SWITCH[0]}]\n{SWITCH[1]}=true\n")
    subprocess.run(["glib-compile-schemas", str(schemas)], check=True)
    return home, {"GSETTINGS_SCHEMA_DIR": str(schemas)}


if __name__ == "__main__":
    evo.require("dbus-run-session", evo.REGISTRY, "gsettings", "glib-compile-schemas", "dconf")
    ROOT = harness.run_in_scratch_session("quillary-evolution-registry-", prepare, **evo.SESSION)
    RegistryStoreTest.SCRIPT_OBJECT = sys.argv[1]
    unittest.main(argv=[sys.argv[0]], verbosity=2)
