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

from update_assignments import BASELINE, SIZES

build, work, port = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2]), int(sys.argv[3])
agent = build / "bin" / "quillary-agent"
bundle = build / "share" / "quillary-agent"
PAUSE = 1.0
RUNS = 3
failures = 0

SCHEMA = (pathlib.Path(__file__).resolve().parents[2] / "tools" / "scriptobject" /
          "MailStoreSchema.sql").read_text()

# A bundle whose script object runs the real one and records when it starts and, when it ends, the
# bytes it wrote to storage and its peak resident memory (the kernel's counts for the ended
# process).
counting = work / "counting-bundle"
shutil.copytree(bundle, counting)
wrapper = counting / "OutlookScriptObj"
wrapper.unlink()
wrapper.write_text(f"""#!/usr/bin/env python3
import os, sys
with open(os.environ["QUILLARY_BENCH_COUNTS"], "a") as counts:
    counts.write("start\\n")
peak = os.environ["QUILLARY_BENCH_COUNTS"] + f".peak-{{os.getpid()}}"
pid = os.fork()
if pid == 0:
    # Through GNU time: a process forked from this interpreter would count its peak as well.
    os.execv("/usr/bin/time", ["/usr/bin/time", "-f", "%M", "-o", peak,
             {str(bundle / 'OutlookScriptObj')!r}] + sys.argv[1:])
_, status, usage = os.wait4(pid, 0)
with open(peak) as file:
    maxrss = int(file.read().split()[-1])
with open(os.environ["QUILLARY_BENCH_COUNTS"], "a") as counts:
    counts.write(f"{{usage.ru_oublock * 512}} {{maxrss}}\\n")
sys.exit(os.waitstatus_to_exitcode(status))
""")
wrapper.chmod(0o755)


def sandbox(name, address):
    home = work / name
    settings = home / "Library" / "Application Support" / "Corvane" / "Quillary Agent"
    settings.mkdir(parents=True)
    (settings / "Corvane Quillary Agent.txt").write_text(
        f"SignatureServerAddress=127.0.0.1\nSignatureServerPort={port}\nUpdateFrequency=30m\n"
        "SuppressErrorMessages=1\n")
    store = home / "MailStore.sqlite"
    with sqlite3.connect(store) as db:
        db.executescript(SCHEMA)
        db.executemany("INSERT INTO client VALUES (?, ?)",
                       [("version", "16.80"), ("default_account", address)])
    db.close()
    return home


def settled(home, limit=30.0):
    """Waits until the script objects have closed the store (its journal is gone once the last
    connection closes); returns how long that took."""
    start = time.monotonic()
    while (home / "MailStore.sqlite-wal").exists():
        if time.monotonic() - start > limit:
            sys.exit("the script object did not close the store")
        time.sleep(0.005)
    return time.monotonic() - start


def run(home, counts=None):
    """One update; its wall time, the agent's peak resident memory (bytes) and exit status."""
    env = dict(os.environ, HOME=str(home), QUILLARY_MACHINE_LIBRARY=str(work / "none"),
               QUILLARY_MAILSTORE=str(home / "MailStore.sqlite"))
    if counts is not None:
        env.update(QUILLARY_BUNDLE=str(counting), QUILLARY_BENCH_COUNTS=str(counts))
    # A process forked from this interpreter keeps the interpreter's peak in its own count, exec
    # or not; GNU time is small, so the agent it starts counts only itself.
    peak = work / "agent-peak"
    start = time.monotonic()
    child = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", str(peak), str(agent), "--headless",
                            "--once"], env=env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
    took = time.monotonic() - start
    return took, int(peak.read_text().split()[-1]) * 1024, child.returncode


def counted(home, counts, label):
    """One update through the counting bundle: the bytes its script objects wrote, their peak
    resident memory and how many there were, once they have all ended."""
    _, _, status = run(home, counts)
    if status != 0:
        sys.exit(f"{label}: the counted update exited with {status}")
    start = time.monotonic()
    while True:
        lines = counts.read_text().splitlines()
        if lines.count("start") * 2 == len(lines):
            break
        if time.monotonic() - start > 30:
            sys.exit(f"{label}: a script object did not end")
        time.sleep(0.01)
    ends = [line.split() for line in lines if line != "start"]
    return (sum(int(written) for written, _ in ends), max(int(kb) for _, kb in ends) * 1024,
            len(ends))


def answer_size(address):
    """The bytes of the server's answer on the wire, fetched as the agent fetches it."""
    document = ('<?xml version="1.0" encoding="utf-16"?><Request Type="GetSignatures" '
                'Version="1.1.0" Source="DeploymentAgent">'
                f"<EmailAddress>{address}</EmailAddress></Request>")
    frame = ("##!! DATA BLOCK START !!##" + document + "##!! DATA BLOCK END !!##")
    with socket.create_connection(("127.0.0.1", port)) as connection:
        connection.sendall(frame.encode("utf-16-le"))
        received = 0
        while chunk := connection.recv(1 << 20):
            received += len(chunk)
    return received


def verdict(name, value, limit, unit):
    global failures
    if limit is None:
        print(f"{name:<58} {value:>10.3f} {unit:<3} (no target)")
        return
    ok = value <= limit
    failures += not ok
    print(f"{name:<58} {value:>10.3f} {unit:<3} (limit {limit}) {'ok' if ok else 'MISSED'}")


LIMITS = {(20, 100): None, (60, 300): 0.5, (200, 100): 1.5}
baseline = sandbox("baseline", "bench{}x{}@example.com".format(*BASELINE))
_, base_peak, _ = run(baseline)
print(f"agent's peak RSS for an answer of {answer_size('bench{}x{}@example.com'.format(*BASELINE))}"
      f" bytes: {base_peak / 1e6:.1f} MB")
for count, size in SIZES:
    address = f"bench{count}x{size}@example.com"
    label = f"{count} x {size} KB"
    wire = answer_size(address)
    fresh, steady, peaks, closing = [], [], [], []
    for i in range(RUNS):
        home = sandbox(f"{count}x{size}-{i}", address)
        took, peak, status = run(home)
        if status != 0:
            sys.exit(f"{label}: the fresh update exited with {status}")
        fresh.append(took - PAUSE)
        peaks.append(peak)
        closing.append(settled(home))
        took, peak, status = run(home)
        if status != 0:
            sys.exit(f"{label}: the steady update exited with {status}")
        steady.append(took - PAUSE)
        peaks.append(peak)
        settled(home)
        with sqlite3.connect(home / "MailStore.sqlite") as db:
            held = db.execute("SELECT count(*) FROM signatures").fetchone()[0]
        if held != count:
            sys.exit(f"{label}: the store holds {held} signatures, not {count}")
    # The writes of a fresh and a steady update, counted by the wrapper around the script
    # object (the fresh one shows that the count sees the store's writes).
    home = sandbox(f"{count}x{size}-counted", address)
    fresh_written, _, _ = counted(home, work / f"{count}x{size}-fresh.counts", label)
    written, script_peak, processes = counted(home, work / f"{count}x{size}.counts", label)
    print(f"--- {label}: answer {wire / 1e6:.1f} MB on the wire, fresh runs "
          + ", ".join(f"{t:.3f}" for t in fresh) + " s, steady runs "
          + ", ".join(f"{t:.3f}" for t in steady) + " s")
    verdict(f"{label}: fresh update beyond the pause (median)", statistics.median(fresh),
            LIMITS[(count, size)], "s")
    verdict(f"{label}: steady update beyond the pause (median)", statistics.median(steady),
            LIMITS[(count, size)], "s")
    verdict(f"{label}: MB a steady update writes ({processes} script process)", written / 1e6,
            1.0, "MB")
    print(f"{'':<4}a fresh update writes {fresh_written / 1e6:.1f} MB")
    verdict(f"{label}: agent's peak RSS / answer bytes on the wire", max(peaks) / wire, 2.5, "x")
    print(f"{'':<4}agent's peak RSS {max(peaks) / 1e6:.1f} MB; script object's peak RSS "
          f"{script_peak / 1e6:.1f} MB; after a fresh update the script object closed the store "
          f"{statistics.median(closing):.3f} s after the agent ended (median)")
sys.exit(1 if failures else 0)
