"""Starts the real Thunderbird headless on a profile (in a network namespace with only loopback),
opens a new message, a reply and a forward, prints the signature each one carries, and quits.

Usage: show_compose_signatures.py PROFILE_FOLDER
"""

import html
import pathlib
import re
import sys

import thunderbird as tb


def plain(fragment):
    """The text of an HTML fragment, on one line."""
    text = re.sub(r"<[^>]+>", " ", fragment or "")
    return re.sub(r"\s+", " ", html.unescape(text)).strip()


def main():
    tb.run_in_own_network_namespace()
    profile = pathlib.Path(sys.argv[1])
    thunderbird = tb.Thunderbird(profile, profile.parent / "thunderbird.log")
    try:
        identity = thunderbird.identity()
        print(f"Thunderbird's default identity {identity['email']}: "
              f"signature file {identity['signature'] if identity['attachSignature'] else '(none)'}")
        for kind in ("new", "reply", "forward"):
            signature = thunderbird.compose(kind)["signature"]
            print(f"  {kind:8} {plain(signature) if signature else '(no signature)'}")
    finally:
        thunderbird.quit()


if __name__ == "__main__":
    main()
