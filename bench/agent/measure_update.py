"""Runs the update benchmark (see measure-update.sh): BUILD WORK PORT."""
import os
import pathlib
import shutil
import socket
import sqlite3
import statistics
import subprocess
import sys
import time

from timing import become_subreaper, timed
from update_assignments import BASELINE, CASES, address

build, work, port = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2]), int(sys.argv[3])
agent = build / "bin" / "quillary-agent"
floor = build / "bench" / "quillary-floor"
RUNS = int(os.environ.get("QUILLARY_BENCH_RUNS", "5"))
# QUILLARY_BENCH_CASES="1000 x 10 KB;1 x 30 MB" measures only those cases (and no idle memory);
# "request" among them measures when the request leaves.
ONLY = [c for c in os.environ.get("QUILLARY_BENCH_CASES", "").split(";") if c]
PAUSE = 1.0
SCHEMA = (pathlib.Path(__file__).resolve().parents[2] / "mailclient" / "sandbox" /
          "MailStoreSchema.sql").read_text()
failures = 0

become_subreaper()

PREFS = """user_pref("mail.accountmanager.accounts", "account1");
user_pref("mail.accountmanager.defaultaccount", "account1");
user_pref("mail.account.account1.identities", "id1");
user_pref("mail.account.account1.server", "server1");
user_pref("mail.server.server1.type", "pop3");
user_pref("mail.server.server1.hostname", "127.0.0.1");
user_pref("mail.server.server1.userName", "bench");
user_pref("mail.identity.id1.useremail", "{address}");
user_pref("mail.identity.id1.fullName", "Bench");
"""


def home_for(name, mail, client):
    """A fresh HOME with the agent's settings and an empty sandbox store or Thunderbird profile."""
    home = work / name
    if home.exists():
        shutil.rmtree(home)
    settings = home / "Library" / "Application Support" / "Corvane" / "Quillary Agent"
    settings.mkdir(parents=True)
    text = (f"SignatureServerAddress=127.0.0.1\nSignatureServerPort={port}\nUpdateFrequency=30m\n"
            "SuppressErrorMessages=1\n")
    if client == "thunderbird":
        profile = home / ".thunderbird" / "bench.default"
        profile.mkdir(parents=True)
        (home / ".thunderbird" / "profiles.ini").write_text(
            "[Profile0]\nName=default\nIsRelative=1\nPath=bench.default\nDefault=1\n")
        (profile / "prefs.js").write_text(PREFS.format(address=mail))
        text += "MailClient=thunderbird\n"
    else:
        text += "MailClient=sandbox\n"
        with sqlite3.connect(home / "MailStore.sqlite") as db:
            db.executescript(SCHEMA)
            db.executemany("INSERT INTO client VALUES (?, ?)",
                           [("version", "16.80"), ("default_account", mail)])
        db.close()
    (settings / "Corvane Quillary Agent.txt").write_text(text)
    return home


def environment(home):
    return dict(os.environ, HOME=str(home), QUILLARY_MACHINE_LIBRARY=str(work / "none"),
                QUILLARY_MAILSTORE=str(home / "MailStore.sqlite"))


def run_agent(home):
    """One update by the agent: wall time and the agent's own peak resident memory (GNU time
    forked from this interpreter is small, and the agent it starts counts only itself)."""
    peak = work / "agent-peak"
    took, status = timed(["/usr/bin/time", "-f", "%M", "-o", str(peak), str(agent), "--headless",
                          "--once"], environment(home))
    if status != 0:
        sys.exit(f"the agent's update in {home} exited with {status}")
    return took, int(peak.read_text().split()[-1]) * 1024


def run_floor(home, mail):
    took, status = timed([str(floor), str(port), mail, str(home / "MailStore.sqlite")],
                         environment(home))
    if status != 0:
        sys.exit(f"the floor's update in {home} exited with {status}")
    return took


def held(home, client):
    if client == "thunderbird":
        folder = home / ".thunderbird" / "bench.default" / "Corvane Quillary Agent" / "Signatures"
        return len(list(folder.iterdir())) if folder.exists() else 0
    db = sqlite3.connect(f"file:{home / 'MailStore.sqlite'}?mode=ro", uri=True, timeout=10)
    try:
        return db.execute("SELECT count(*) FROM signatures").fetchone()[0]
    finally:
        db.close()


def answer_size(mail):
    """The bytes of the server's answer on the wire, fetched as the agent fetches it."""
    document = ('<?xml version="1.0" encoding="utf-16"?><Request Type="GetSignatures" '
                'Version="1.1.0" Source="DeploymentAgent">'
                f"<EmailAddress>{mail}</EmailAddress></Request>")
    frame = "##!! DATA BLOCK START !!##" + document + "##!! DATA BLOCK END !!##"
    with socket.create_connection(("127.0.0.1", port)) as connection:
        connection.sendall(frame.encode("utf-16-le"))
        received = 0
        while chunk := connection.recv(1 << 20):
            received += len(chunk)
    return received


def verdict(name, value, limit, unit, fmt="{:.3f}"):
    global failures
    shown = fmt.format(value)
    ok = value <= limit
    failures += not ok
    print(f"{name:<62} {shown:>9} {unit:<3} target <= {fmt.format(limit)} {unit:<3}"
          f" {'ok' if ok else 'MISSED'}")


def median(values):
    return statistics.median(values)


# Per case: the sandbox store's ratio to the floor (fresh and steady), and the Thunderbird
# store's (fresh, steady); cases not named keep 2.0 and (3.0, 2.0).
TARGETS = {"60 x 300 KB": (1.5, (3.0, 2.0)), "1000 x 10 KB": (1.5, (2.0, 2.0)),
           "5000 x 1 KB": (2.0, (3.0, 2.0)), "1 x 30 MB": (1.5, (3.0, 2.0)),
           "60 x 300 KB entities": (1.5, (3.0, 2.0))}


def request_leaves(command, env):
    """How long after the start of `command` the first byte of its request reaches a listener
    on loopback (which then closes, so the update fails at once)."""
    with socket.create_server(("127.0.0.1", 0)) as listener:
        listener.settimeout(10)
        probe = dict(env)
        start = time.monotonic()
        child = subprocess.Popen(command(listener.getsockname()[1]), env=probe,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        connection, _ = listener.accept()
        with connection:
            connection.recv(1)
            took = time.monotonic() - start
        child.wait()
        while True:
            try:
                os.wait()
            except ChildProcessError:
                break
    return took


def request_timing():
    """The time from the start to the request on the wire, headless agent against the floor,
    interleaved; the address comes from the store's default account, as in the cases."""
    mail = address(*BASELINE[1:])
    agent_times, floor_times = [], []
    for i in range(max(RUNS, 5) * 2):
        home = home_for(f"request-{i}", mail, "sandbox")
        floor_times.append(request_leaves(
            lambda p: [str(floor), str(p), mail, str(home / "MailStore.sqlite")],
            environment(home)))
        settings = (home / "Library" / "Application Support" / "Corvane" / "Quillary Agent" /
                    "Corvane Quillary Agent.txt")

        def agent_on(p):
            settings.write_text(settings.read_text().replace(f"SignatureServerPort={port}\n",
                                                             f"SignatureServerPort={p}\n"))
            return [str(agent), "--headless", "--once"]
        agent_times.append(request_leaves(agent_on, environment(home)))
        shutil.rmtree(home)
    print(f"request on the wire after the start, medians: agent {median(agent_times) * 1e3:.2f} "
          f"ms, floor {median(floor_times) * 1e3:.2f} ms")
    verdict("request on the wire after the start, headless agent", median(agent_times) * 1e3,
            3.0, "ms", "{:.2f}")


print(f"runs per figure: {RUNS} (median); floor, sandbox agent and Thunderbird agent interleaved")
print(f"load before the run: {os.getloadavg()[0]:.2f} {os.getloadavg()[1]:.2f} "
      f"{os.getloadavg()[2]:.2f}")
base_home = home_for("baseline", address(*BASELINE[1:]), "sandbox")
_, base_peak = run_agent(base_home)
print(f"agent's base peak RSS (answer of {answer_size(address(*BASELINE[1:]))} bytes): "
      f"{base_peak / 1e6:.1f} MB")

if not ONLY or "request" in ONLY:
    request_timing()

for label, count, size, entities in CASES:
    if ONLY and label not in ONLY:
        continue
    mail = address(count, size, entities)
    wire = answer_size(mail)
    times = {key: [] for key in ("floor fresh", "floor steady", "sandbox fresh", "sandbox steady",
                                 "thunderbird fresh", "thunderbird steady")}
    peaks = []
    for i in range(RUNS):
        homes = {client: home_for(f"{count}x{size}{'e' if entities else ''}-{client}-{i}", mail,
                                  "thunderbird" if client == "thunderbird" else "sandbox")
                 for client in ("floor", "sandbox", "thunderbird")}
        for phase in ("fresh", "steady"):
            times[f"floor {phase}"].append(run_floor(homes["floor"], mail))
            took, peak = run_agent(homes["sandbox"])
            times[f"sandbox {phase}"].append(took)
            peaks.append(peak)
            took, peak = run_agent(homes["thunderbird"])
            times[f"thunderbird {phase}"].append(took)
        for client, home in homes.items():
            if held(home, "thunderbird" if client == "thunderbird" else "sandbox") != count:
                sys.exit(f"{label}: {client} holds {held(home, client)} signatures, not {count}")
            shutil.rmtree(home)
    # Beyond the one-second pause the protocol prescribes, which floor and agent both wait.
    m = {key: median(values) - PAUSE for key, values in times.items()}
    print(f"--- {label}: {wire / 1e6:.1f} MB on the wire; medians beyond the {PAUSE:.0f} s pause: "
          + ", ".join(f"{key} {value:.3f} s" for key, value in m.items()))
    sandbox_limit, thunderbird_limits = TARGETS.get(label, (2.0, (3.0, 2.0)))
    for phase, thunderbird_limit in zip(("fresh", "steady"), thunderbird_limits):
        verdict(f"{label}: sandbox {phase} / floor {phase}", m[f"sandbox {phase}"] /
                m[f"floor {phase}"], sandbox_limit, "x", "{:.2f}")
        verdict(f"{label}: Thunderbird {phase} / floor {phase}",
                m[f"thunderbird {phase}"] / m[f"floor {phase}"], thunderbird_limit, "x", "{:.2f}")
    peak = max(peaks)
    verdict(f"{label}: agent's peak RSS (8 MB + 1.5 x {wire / 1e6:.1f} MB)", peak / 1e6,
            8 + 1.5 * wire / 1e6, "MB", "{:.1f}")
    print(f"{'':<4}as base + k x wire: base {base_peak / 1e6:.1f} MB, "
          f"k = {(peak - base_peak) / wire:.2f}")


def idle(label, limit, command):
    """Starts the agent on a 60 x 300 KB assignment, waits until its first update has sent its
    deployment log and its script processes ended, then watches it idle for 5 s."""
    mail = address(60, 300, False)
    home = home_for(f"idle-{label}", mail, "sandbox")
    log = home / "Library" / "Logs" / "Corvane Quillary Agent.log"
    child = subprocess.Popen(command, env=environment(home), stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            text = log.read_text(errors="replace") if log.exists() else ""
            if text.count("Successfully sent query") >= 2:
                break
            time.sleep(0.05)
        else:
            sys.exit(f"idle {label}: the first update did not finish")
        # Reap the update's script processes as they end.
        end = time.monotonic() + 1
        while time.monotonic() < end:
            try:
                os.waitpid(-1, os.WNOHANG)
            except ChildProcessError:
                pass
            time.sleep(0.05)
        tasks = pathlib.Path(f"/proc/{child.pid}/task")

        def switches():
            total = 0
            for task in tasks.iterdir():
                for line in (task / "status").read_text().splitlines():
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        total += int(line.split()[1])
            return total

        before = switches()
        time.sleep(5)
        rss = next(int(line.split()[1]) for line in
                   pathlib.Path(f"/proc/{child.pid}/status").read_text().splitlines()
                   if line.startswith("VmRSS:"))
        pss = next(int(line.split()[1]) for line in
                   pathlib.Path(f"/proc/{child.pid}/smaps_rollup").read_text().splitlines()
                   if line.startswith("Pss:"))
        woke = switches() - before
        verdict(f"idle RSS 5 s after a 60 x 300 KB update, {label}", rss / 1024, limit, "MB",
                "{:.1f}")
        print(f"{'':<4}idle PSS {pss / 1024:.1f} MB")
        verdict(f"wake-ups (context switches, all threads) in 5 s idle, {label}", woke, 0, "",
                "{:d}")
    finally:
        child.terminate()
        child.wait()


if not ONLY:
    idle("headless", 10, [str(agent), "--headless"])
if not ONLY and (build / "lib" / "quillary-agent" / "libquillary-qt-shell.so").exists():
    idle("Qt offscreen", 40, ["env", "QT_QPA_PLATFORM=offscreen", str(agent)])
print(f"load after the run: {os.getloadavg()[0]:.2f} {os.getloadavg()[1]:.2f} "
      f"{os.getloadavg()[2]:.2f}")
sys.exit(1 if failures else 0)
