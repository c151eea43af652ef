"""Starts the real Evolution of a HOME (under xvfb-run on a private session bus, in a network
namespace with only loopback), opens a new message and a reply to the first message of the
account's Inbox, prints the body of each, and quits.

Usage: show_composer_signatures.py HOME ACCOUNT_ADDRESS SUBJECT
"""

import pathlib
import re
import sys

import evolution as evo
import harness


def main():
    evo.require("dbus-run-session", "xvfb-run", "xauth", "unshare", "ip", "evolution")
    home, address, subject = pathlib.Path(sys.argv[1]), sys.argv[2], sys.argv[3]
    harness.run_in_own_network_namespace()
    harness.run_in_private_session(home, wrapper=["xvfb-run", "-a"], **evo.SESSION)
    client = evo.Client(home / "evolution.log")
    try:
        composer = client.compose_new("bob@example.com")
        print("  new message: " + re.sub(r"\s+", " ", client.body(composer)).strip())
        client.open_folder(address)
        reply = client.reply_to(subject)
        print("  reply:       " + re.sub(r"\s+", " ", client.body(reply)).strip())
    finally:
        client.quit()


if __name__ == "__main__":
    main()
