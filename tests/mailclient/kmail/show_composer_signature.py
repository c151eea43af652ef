"""Starts the real KMail of a HOME (under Xvfb on a private session bus, in a network namespace
with only loopback), opens a new-message composer, prints its body with the bold and italic
parts marked, and quits.

Usage: show_composer_signature.py HOME
"""

import pathlib
import re
import sys

import kmail as km
import harness


def marked(runs):
    out = ""
    for text, attributes in runs or []:
        if attributes.get("weight") in ("bold", "700"):
            text = f"*{text}*"
        if attributes.get("style") == "italic":
            text = f"_{text}_"
        out += text
    return re.sub(r"\s+", " ", out.replace("\u2028", " ")).strip()


def main():
    km.require("dbus-run-session", "xvfb-run", "xauth", "unshare", "ip", "kmail", "akonadictl",
               "qdbus", "gdbus")
    home = pathlib.Path(sys.argv[1])
    harness.run_in_own_network_namespace()
    harness.run_in_private_session(home, **km.SESSION)
    try:
        client = km.Client(home / "kmail.log")
    except km.NotStarted as error:
        sys.exit(f"  KMail cannot start: {error}")
    try:
        print("  new message: " + marked(client.compose("Hello Bob")))
    finally:
        client.quit()


if __name__ == "__main__":
    main()
