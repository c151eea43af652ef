#!/usr/bin/env bash
# Installs what is missing, builds, and runs the agent's main job: the development server serves
# the sample assignments of examples/ on a free loopback port, and the agent runs one update for
# alice@example.com in a sandbox HOME (headless unless a display is available). Then it shows what
# happened: the signatures in the sandbox mail store, read from its database (also as HTML files
# to open in a browser), the agent's log, and the deployment log the server received.
#
# demo.sh --thunderbird does the same with a throwaway Thunderbird profile in the sandbox HOME
# instead of the sandbox store, sets the default signatures as the apply dialog's button does,
# and shows the signature Thunderbird itself puts into a new message, a reply and a forward.
#
# demo.sh --evolution does the same with a throwaway Evolution setup in the sandbox HOME: every
# step runs on a private session bus (GSettings in a key file), where evolution-data-server's
# registry takes the agent's changes; it shows the agent's signature sources and the identity
# that points at one, then starts Evolution under xvfb-run and prints what its composers show.
#
# demo.sh --kmail does the same with a throwaway KMail identities file in the sandbox HOME, on a
# private session bus (where the agent's signal to a running KMail goes): it shows the identity's
# signature keys and what the agent keeps to give back, then starts KMail under xvfb-run and
# prints what its new-message composer shows.
set -euo pipefail
client=sandbox
case "${1:-}" in
  "") ;;
  --thunderbird) client=thunderbird ;;
  --evolution) client=evolution ;;
  --kmail) client=kmail ;;
  *) echo "usage: $0 [--thunderbird | --evolution | --kmail]" >&2; exit 2 ;;
esac
. "$(dirname "$0")/common.sh"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"

sandbox=$(mktemp -d "${TMPDIR:-/tmp}/quillary-demo-XXXXXX")
home="$sandbox/home"
reports="$sandbox/reports"
mailstore="$sandbox/MailStore.sqlite"
# Every reader of the store sets a busy timeout: a script object may be writing it.
store() { sqlite3 -cmd ".timeout 10000" "$mailstore" "$@"; }
mkdir -p "$home" "$reports"

start_devserver "$root/examples" "$reports" "$sandbox/devserver"
trap 'kill -TERM "$devserver_pid" 2>/dev/null || true; wait "$devserver_pid" 2>/dev/null || true' EXIT
port=$devserver_port

settings="$home/Library/Application Support/Corvane/Quillary Agent"
mkdir -p "$settings"
printf 'SignatureServerAddress = 127.0.0.1\nSignatureServerPort = %s\nUpdateFrequency = 30m\n' "$port" \
  >"$settings/Corvane Quillary Agent.txt"
if [ "$client" = thunderbird ]; then
  command -v thunderbird >/dev/null || { echo "demo.sh --thunderbird needs Thunderbird" >&2; exit 1; }
  # Alice's Thunderbird before the update: one profile with one account and her own signature.
  profile="$home/.thunderbird/demo.default-esr"
  mkdir -p "$profile"
  printf '[Profile0]\nName=default-esr\nIsRelative=1\nPath=demo.default-esr\nDefault=1\n' \
    >"$home/.thunderbird/profiles.ini"
  cat >"$profile/prefs.js" <<'PREFS'
user_pref("mail.accountmanager.accounts", "account1");
user_pref("mail.accountmanager.defaultaccount", "account1");
user_pref("mail.account.account1.identities", "id1");
user_pref("mail.account.account1.server", "server1");
user_pref("mail.server.server1.type", "pop3");
user_pref("mail.server.server1.hostname", "127.0.0.1");
user_pref("mail.server.server1.userName", "alice");
user_pref("mail.server.server1.login_at_startup", false);
user_pref("mail.identity.id1.useremail", "alice@example.com");
user_pref("mail.identity.id1.fullName", "Alice Example");
user_pref("mail.identity.id1.htmlSigText", "Alice's own signature");
PREFS
  cat >"$profile/user.js" <<'PREFS'
user_pref("mailnews.start_page.enabled", false);
user_pref("mail.shell.checkDefaultClient", false);
user_pref("app.update.enabled", false);
user_pref("datareporting.policy.dataSubmissionEnabled", false);
user_pref("marionette.port", 0);
PREFS
  printf 'MailClient = thunderbird\n' >>"$settings/Corvane Quillary Agent.txt"
elif [ "$client" = evolution ]; then
  command -v dbus-run-session >/dev/null || { echo "demo.sh --evolution needs dbus" >&2; exit 1; }
  # Alice's Evolution before the update: a local account (a Maildir with one message from Bob)
  # whose identity has her own signature, written as the files the registry reads at its start.
  sources="$home/.config/evolution/sources"
  mkdir -p "$sources" "$home/.config/evolution/signatures" "$home/Maildir/"{cur,new,tmp}
  printf 'From: Bob <bob@example.com>\nTo: alice@example.com\nSubject: Hello Alice\nDate: Mon, 14 Dec 2026 10:00:00 +0000\nMessage-ID: <1@example.com>\n\nHi Alice, please reply.\n' \
    >"$home/Maildir/cur/1700000000.1.demo:2,S"
  printf '[Data Source]\nDisplayName=alice@example.com\nEnabled=true\nParent=\n\n[Mail Account]\nBackendName=maildir\nIdentityUid=demo-identity\nNeedsInitialSetup=false\n\n[Maildir Backend]\nPath=%s/Maildir\n' "$home" \
    >"$sources/demo-account.source"
  printf '[Data Source]\nDisplayName=Alice\nEnabled=true\nParent=demo-account\n\n[Mail Identity]\nAddress=alice@example.com\nName=Alice Example\nSignatureUid=demo-own\n\n[Mail Submission]\nTransportUid=demo-transport\n' \
    >"$sources/demo-identity.source"
  printf '[Data Source]\nDisplayName=alice@example.com\nEnabled=true\nParent=demo-account\n\n[Mail Transport]\nBackendName=sendmail\n' \
    >"$sources/demo-transport.source"
  # Quiet first start, HTML composer, and the accessibility bus the composers are read through.
  mkdir -p "$home/.config/glib-2.0/settings"
  printf '[org/gnome/evolution]\ndefault-mail-account='"'"'demo-account'"'"'\n\n[org/gnome/evolution/mail]\nprompt-check-if-default-mailer=false\ncomposer-mode='"'"'html'"'"'\n\n[org/gnome/evolution/shell]\nskip-warning-dialog=true\n\n[org/gnome/desktop/interface]\ntoolkit-accessibility=true\n' \
    >"$home/.config/glib-2.0/settings/keyfile"
  printf '[Data Source]\nDisplayName=Alice'"'"'s own\nEnabled=true\nParent=\n\n[Mail Signature]\nMimeType=text/html\n' \
    >"$sources/demo-own.source"
  printf '<p>Alice'"'"'s own signature</p>' >"$home/.config/evolution/signatures/demo-own"
elif [ "$client" = kmail ]; then
  command -v dbus-run-session >/dev/null || { echo "demo.sh --kmail needs dbus" >&2; exit 1; }
  # Alice's KMail before the update: one identity with her own signature, and what lets KMail
  # start without its wizard (Akonadi on SQLite).
  mkdir -p "$home/.config/akonadi"
  printf '[General]\nDefault Identity=1234\n\n[Identity #0]\nEmail Address=alice@example.com\nIdentity=Alice\nInline Signature=<p>Alice'"'"'s <i>own</i> signature</p>\nInlined Html=true\nSignature Enabled=true\nSignature Type=inline\nuoid=1234\n' \
    >"$home/.config/emailidentities"
  printf '[%%General]\nDriver=QSQLITE\n' >"$home/.config/akonadi/akonadiserverrc"
  printf '[General]\nfirst-start=false\n' >"$home/.config/kmail2rc"
  printf '[ProcessedDefaults]\nbirthdaycalendar=none\ndefaultaddressbook=none\ndefaultcalendar=none\ndefaultnotebook=none\n' \
    >"$home/.config/akonadi-firstrunrc"
  printf 'MailClient = kmail\n' >>"$settings/Corvane Quillary Agent.txt"
fi
# Evolution's steps run on a private session bus of their own, with GSettings in a key file;
# KMail's on one too, where the agent tells a running KMail of its changes.
in_session() {
  if [ "$client" = evolution ]; then
    HOME="$home" GSETTINGS_BACKEND=keyfile dbus-run-session -- "$@" 2>&1 | sed '/^dbus-daemon/d'
  elif [ "$client" = kmail ]; then
    HOME="$home" dbus-run-session -- "$@" 2>&1 | sed '/^dbus-daemon/d'
  else
    "$@"
  fi
}
if [ "$client" = sandbox ]; then
  # The mail client's state before the update, seeded as any other program would: the store's
  # schema, its version and default account.
  store <"$root/mailclient/sandbox/MailStoreSchema.sql"
  store "INSERT INTO client VALUES ('version', '16.80'), ('default_account', 'alice@example.com')"
fi

mode=--headless
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then mode=""; fi
echo "Sandbox: $sandbox (server on 127.0.0.1:$port)"
status=0
HOME="$home" QUILLARY_MACHINE_LIBRARY="$sandbox/MachineLibrary" QUILLARY_MAILSTORE="$mailstore" \
  in_session "$build/bin/quillary-agent" $mode --once || status=$?
echo "Agent exit status: $status (0 success, 1 failure, 2 nothing assigned, 3 unusable configuration)"

# Wait for the report the server stores (the agent does not wait for an answer).
for _ in $(seq 1 100); do
  ls "$reports"/*.xml >/dev/null 2>&1 && break
  sleep 0.05
done

if [ "$client" = thunderbird ]; then
  echo
  echo "--- Signature files in the profile: $profile/Corvane Quillary Agent/Signatures"
  ls -l "$profile/Corvane Quillary Agent/Signatures"
  # What the apply dialog's button sends for the default account (here no one is there to
  # press it): Thunderbird's defaults then point at the agent's files.
  echo "--- Setting the default signatures as the apply dialog's button does"
  printf '17\nalice@example.com' | HOME="$home" QUILLARY_MAILCLIENT=thunderbird \
    QUILLARY_THUNDERBIRD_PROFILE="$profile" \
    "$build/share/quillary-agent/OutlookScriptObj" applySignaturesFor: || true
  # With Thunderbird stopped prefs.js alone carries the change; a block in user.js is written
  # only for a Thunderbird that runs meanwhile.
  echo "--- Alice's identity now ($profile/prefs.js)"
  grep -E '"mail\.identity\.id1\.(attach_signature|sig_file|sig_on_reply|sig_on_fwd)"' "$profile/prefs.js" |
    sed 's/^/  /'
  if grep -q '^// BEGIN Corvane Quillary Agent' "$profile/user.js"; then
    echo "--- The agent's block in $profile/user.js"
    sed -n '/^\/\/ BEGIN Corvane Quillary Agent/,/^\/\/ END Corvane Quillary Agent/p' "$profile/user.js"
  fi
  echo "--- Thunderbird's compose windows (headless, in a network namespace with only loopback)"
  python3 "$root/tests/mailclient/thunderbird/show_compose_signatures.py" "$profile" ||
    echo "  (could not start Thunderbird here: it needs unshare, as root or with user namespaces)"
elif [ "$client" = evolution ]; then
  echo
  echo "--- Setting the default signatures as the apply dialog's button does"
  printf '17\nalice@example.com' | QUILLARY_MAILCLIENT=evolution \
    in_session "$build/share/quillary-agent/OutlookScriptObj" applySignaturesFor: || true
  echo "--- The agent's signature sources in $sources"
  for source in "$sources"/corvane-quillary-*.source; do
    uid=$(basename "$source" .source)
    printf '  %s: %s, %s bytes\n' "$(sed -n 's/^DisplayName=//p' "$source")" "$uid" \
      "$(wc -c <"$home/.config/evolution/signatures/$uid")"
  done
  echo "--- Alice's identity now ($sources/demo-identity.source)"
  grep -E '^(Address|SignatureUid)=' "$sources/demo-identity.source" | sed 's/^/  /'
  echo "--- What the agent keeps to give back: $home/.config/evolution/Corvane Quillary Agent/Identities.ini"
  sed 's/^/  /' "$home/.config/evolution/Corvane Quillary Agent/Identities.ini"
  echo "--- Evolution's composers (under xvfb-run, in a network namespace with only loopback)"
  /usr/bin/python3 "$root/tests/mailclient/evolution/show_composer_signatures.py" "$home" alice@example.com \
    "Hello Alice" 2>&1 | sed -E '/^(dbus-daemon|$|\(evolution|\*\*|SpiRegistry|Received|X connection)/d' ||
    echo "  (could not start Evolution here: it needs unshare, as root or with user namespaces)"
elif [ "$client" = kmail ]; then
  echo
  echo "--- The agent's named signatures in $home/.config/Corvane Quillary Agent/KMail/Signatures"
  ls -l "$home/.config/Corvane Quillary Agent/KMail/Signatures" | sed 1d
  echo "--- Setting the default signatures as the apply dialog's button does"
  printf '17\nalice@example.com' | QUILLARY_MAILCLIENT=kmail \
    in_session "$build/share/quillary-agent/OutlookScriptObj" applySignaturesFor: || true
  echo "--- Alice's identity now ($home/.config/emailidentities)"
  grep -E '^(Email Address|Signature Type|Inline Signature|Inlined Html|Signature Enabled)=' \
    "$home/.config/emailidentities" | cut -c1-160 | sed 's/^/  /'
  echo "--- What the agent keeps to give back: $home/.config/Corvane Quillary Agent/KMail/Identities"
  cut -c1-160 "$home/.config/Corvane Quillary Agent/KMail/Identities" | sed 's/^/  /'
  echo "--- KMail's new-message composer (under xvfb-run, in a network namespace with only loopback)"
  /usr/bin/python3 "$root/tests/mailclient/kmail/show_composer_signature.py" "$home" 2>&1 |
    sed -E '/^(dbus-daemon|$|SpiRegistry|QStandardPaths|org\.kde|kf\.|qt\.|Xlib|X connection)/d' ||
    echo "  (could not start KMail here: it needs unshare, as root or with user namespaces)"
else
# The signatures as the store holds them, each also as an HTML file to open in a browser.
mkdir -p "$sandbox/signatures"
echo
echo "--- Signatures in the mail store $mailstore"
store -separator ' ' "
SELECT '  ' || name || ': ' || length(content) || ' characters -> ' || file,
       writefile(file, '<!doctype html><meta charset=utf-8><title>' ||
                       replace(replace(replace(name, '&', '&amp;'), '<', '&lt;'), '>', '&gt;') ||
                       '</title>' || content) IS NULL
FROM (SELECT name, content,
             '$sandbox/signatures/' || printf('%02d', row_number() OVER (ORDER BY name)) ||
             '.html' AS file
      FROM signatures ORDER BY name);" | sed 's/ 0$//'
echo "--- Default signatures (account, kind, signature):"
store "SELECT '  ' || account || ' | ' || kind || ' | ' || signature FROM defaults
UNION ALL SELECT '  (none set)' WHERE NOT EXISTS (SELECT 1 FROM defaults) ORDER BY 1"
fi
echo
echo "--- The agent's log: $home/Library/Logs/Corvane Quillary Agent.log"
cat "$home/Library/Logs/Corvane Quillary Agent.log"
echo
for report in "$reports"/*.xml; do
  [ -e "$report" ] || { echo "--- No deployment log reached the server"; break; }
  echo "--- Deployment log received by the server: $report"
  python3 -c 'import sys, xml.dom.minidom as m; print(m.parse(sys.argv[1]).toprettyxml(indent="  ")[:4000])' "$report"
done
exit "$status"
