"""Runs the Evolution update benchmark (see measure-evolution.sh): BUILD WORK PORT.
Inside a private bus session it runs itself as: --session BUILD HOME (one home's fresh and steady
update through the registry, the two times on standard output)."""
import ctypes
import json
import os
import pathlib
import shutil
import sqlite3
import statistics
import subprocess
import sys
import time

from timing import PR_SET_CHILD_SUBREAPER, become_subreaper, timed
from update_assignments import address, write_case

PAUSE = 1.0
RUNS = int(os.environ.get("QUILLARY_BENCH_RUNS", "5"))
EXTRA_PROCESSES = int(os.environ.get("QUILLARY_BENCH_EXTRA_PROCESSES", "1000"))
REGISTRY_CASES = [("20 x 100 KB", 20, 100), ("200 x 100 KB", 200, 100), ("400 x 100 KB", 400, 100)]
FILE_CASE = ("1000 x 10 KB", 1000, 10)
SCHEMA = (pathlib.Path(__file__).resolve().parents[2] / "mailclient" / "sandbox" /
          "MailStoreSchema.sql").read_text()

become_subreaper()


def run_agent(build, env):
    took, status = timed([str(build / "bin" / "quillary-agent"), "--headless", "--once"], env)
    if status != 0:
        sys.exit(f"the agent's update in {env['HOME']} exited with {status}")
    return took


def agent_sources(home):
    folder = home / ".config" / "evolution" / "sources"
    return len(list(folder.glob("corvane-quillary-*.source"))) if folder.exists() else 0


if sys.argv[1] == "--session":
    # One home's two updates through the registry of this bus session, started beforehand as it
    # runs in the user's session.
    import gi
    gi.require_version("EDataServer", "1.2")
    from gi.repository import EDataServer
    EDataServer.SourceRegistry.new_sync(None)
    build, home = pathlib.Path(sys.argv[2]), pathlib.Path(sys.argv[3])
    env = dict(os.environ, HOME=str(home))
    print(json.dumps([run_agent(build, env), run_agent(build, env)]))
    sys.exit(0)

build, work, port = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2]), int(sys.argv[3])
failures = 0


def home_for(name, mail, client):
    """A fresh HOME with the agent's settings and an empty sandbox store, or an Evolution with
    one local account of the address (and its identity) as source files."""
    home = work / name
    if home.exists():
        shutil.rmtree(home)
    settings = home / "Library" / "Application Support" / "Corvane" / "Quillary Agent"
    settings.mkdir(parents=True)
    (home / "run").mkdir(mode=0o700)
    text = (f"SignatureServerAddress=127.0.0.1\nSignatureServerPort={port}\nUpdateFrequency=30m\n"
            f"SuppressErrorMessages=1\nMailClient={client}\n")
    if client == "sandbox":
        with sqlite3.connect(home / "MailStore.sqlite") as db:
            db.executescript(SCHEMA)
            db.executemany("INSERT INTO client VALUES (?, ?)",
                           [("version", "16.80"), ("default_account", mail)])
        db.close()
    else:
        sources = home / ".config" / "evolution" / "sources"
        sources.mkdir(parents=True)
        (sources / "bench-account.source").write_text(
            f"[Data Source]\nDisplayName={mail}\nEnabled=true\nParent=\n\n"
            "[Mail Account]\nBackendName=none\nIdentityUid=bench-identity\n")
        (sources / "bench-identity.source").write_text(
            f"[Data Source]\nDisplayName={mail}\nEnabled=true\nParent=bench-account\n\n"
            f"[Mail Identity]\nAddress={mail}\nName=Bench\nSignatureUid=none\n")
        glib = home / ".config" / "glib-2.0" / "settings"
        glib.mkdir(parents=True)
        (glib / "keyfile").write_text(
            "[org/gnome/evolution]\ndefault-mail-account='bench-account'\n")
    (settings / "Corvane Quillary Agent.txt").write_text(text)
    return home


def environment(home):
    """The user's environment without a session bus: GSettings in a key file under HOME."""
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("XDG_", "DBUS_", "GIO_", "GSETTINGS_")) and k != "DISPLAY"}
    env.update(HOME=str(home), XDG_RUNTIME_DIR=str(home / "run"), GSETTINGS_BACKEND="keyfile",
               QUILLARY_MACHINE_LIBRARY=str(work / "none"),
               QUILLARY_MAILSTORE=str(home / "MailStore.sqlite"))
    return env


def sandbox_runs(home):
    env = environment(home)
    return [run_agent(build, env), run_agent(build, env)]


def registry_runs(home):
    done = subprocess.run(["dbus-run-session", "--", "/usr/bin/python3", __file__, "--session",
                           str(build), str(home)], env=environment(home), capture_output=True,
                          text=True)
    if done.returncode != 0:
        sys.exit(f"the updates through the registry in {home} failed: {done.stderr[-2000:]}")
    return json.loads(done.stdout.strip().splitlines()[-1])


def file_runs(home):
    return sandbox_runs(home)  # the same environment: no bus, so the store writes the files


def check_held(home, client, count):
    held = agent_sources(home) if client == "evolution" else sqlite3.connect(
        f"file:{home / 'MailStore.sqlite'}?mode=ro", uri=True).execute(
        "SELECT count(*) FROM signatures").fetchone()[0]
    if held != count:
        sys.exit(f"{home.name}: holds {held} signatures, not {count}")


def verdict(name, value, limit, unit="x"):
    global failures
    ok = value <= limit
    failures += not ok
    print(f"{name:<64} {value:>8.2f} {unit:<2} target <= {limit:.2f} {unit:<2} "
          f"{'ok' if ok else 'MISSED'}")


def measure(label, count, size, evolution_runs, phases=("fresh", "steady")):
    """Medians beyond the pause of the sandbox's and Evolution's updates, interleaved per run."""
    mail = address(count, size, False)
    times = {f"{client} {phase}": [] for client in ("sandbox", "evolution") for phase in phases}
    for i in range(RUNS):
        for client, runs in (("sandbox", sandbox_runs), ("evolution", evolution_runs)):
            home = home_for(f"{count}x{size}-{client}-{i}", mail,
                            "sandbox" if client == "sandbox" else "evolution")
            for phase, took in zip(phases, runs(home)):
                times[f"{client} {phase}"].append(took)
            check_held(home, "sandbox" if client == "sandbox" else "evolution", count)
            shutil.rmtree(home)
    medians = {key: statistics.median(values) - PAUSE for key, values in times.items()}
    print(f"--- {label}: medians beyond the {PAUSE:.0f} s pause: " +
          ", ".join(f"{key} {value:.3f} s" for key, value in medians.items()))
    return medians


def load():
    return " ".join(f"{value:.2f}" for value in os.getloadavg())


print(f"runs per figure: {RUNS} (median); sandbox and Evolution interleaved; load {load()}; "
      f"{len([p for p in os.listdir('/proc') if p.isdigit()])} processes on the host")
write_case(work / "data", 400, 100, False)  # beside update_assignments.py's own cases

registry = {}
for label, count, size in REGISTRY_CASES:
    registry[count] = measure(f"registry {label}", count, size, registry_runs)
    verdict(f"registry {label}: steady / sandbox steady",
            registry[count]["evolution steady"] / registry[count]["sandbox steady"], 2.0)
    verdict(f"registry {label}: fresh / sandbox fresh",
            registry[count]["evolution fresh"] / registry[count]["sandbox fresh"], 10.0)
first, last = REGISTRY_CASES[0][1], REGISTRY_CASES[-1][1]
for phase in ("fresh", "steady"):
    key = f"evolution {phase}"
    verdict(f"registry {phase}: time per signature at {last} / at {first}",
            (registry[last][key] / last) / (registry[first][key] / first), 1.5)



def start_others(count):
    """`count` idle processes of this user that are not this process's children (so the waits
    above do not wait for them): started while it is no subreaper, by a shell that ends."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0)
    try:
        done = subprocess.run(["sh", "-c", f'for i in $(seq {count}); do sleep 3600 '
                               '</dev/null >/dev/null 2>&1 & echo $!; done'],
                              capture_output=True, text=True, check=True)
    finally:
        libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    return [int(pid) for pid in done.stdout.split()]


def stop_others(pids):
    for pid in pids:
        try:
            os.kill(pid, 9)
        except ProcessLookupError:
            pass
    deadline = time.monotonic() + 10  # their new parent reaps them
    while time.monotonic() < deadline and any(os.path.exists(f"/proc/{p}") for p in pids):
        time.sleep(0.05)


label, count, size = FILE_CASE
for extra in (0, EXTRA_PROCESSES):
    others = start_others(extra) if extra else []
    try:
        processes = len([p for p in os.listdir("/proc") if p.isdigit()])
        files = measure(f"file mode {label}, {processes} processes on the host", count, size,
                        file_runs)
    finally:
        stop_others(others)
    for phase in ("fresh", "steady"):
        verdict(f"file mode {label} (+{extra} processes): {phase} / sandbox {phase}",
                files[f"evolution {phase}"] / files[f"sandbox {phase}"], 3.0)

print(f"load after the run: {load()}")
sys.exit(1 if failures else 0)
