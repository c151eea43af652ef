#!/usr/bin/env python3
"""A fleet on one machine: many headless agents, each with its own HOME and the same machine
settings, against one quillary-devserver on loopback that is down for the first part of the run.

Measures, for the outage and then for one settings push that restarts every agent at once:
the largest number of connections the server accepted in any one second (each agent logs
"Successfully connected to host" for the signature request and for its deployment log), the time
until every agent has succeeded again, and the CPU seconds the agents (with their script
objects) and the server spent. Not run in CI: it takes minutes and loads the machine.

    bench/fleet/fleet.py --build build [--agents 200] [--down 60] [--timeout 400]
"""

import argparse
import collections
import datetime
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

ENTRY = re.compile(r"^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)  (.*)$")
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def cpu_seconds(pid):
    """utime + stime of the process and of its children that it waited for (the script objects)."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
    except OSError:
        return 0.0
    return sum(int(fields[i]) for i in (11, 12, 13, 14)) / CLOCK_TICKS


def log_entries(home):
    path = os.path.join(home, "Library", "Logs", "Corvane Quillary Agent.log")
    try:
        with open(path, errors="replace") as log:
            for line in log:
                match = ENTRY.match(line.rstrip("\n"))
                if match:
                    yield datetime.datetime.strptime(match[1], "%Y-%m-%d %H:%M:%S"), match[2]
    except OSError:
        return


def status_of(home):
    path = os.path.join(home, "Library", "Logs", "Corvane Quillary Agent.status.json")
    try:
        with open(path) as status:
            return json.load(status)
    except (OSError, ValueError):
        return None


def write_atomically(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path + ".new", "w") as out:
        out.write(text)
    os.rename(path + ".new", path)


def connections_per_second(homes, since, until):
    """Connections the server accepted in each second of [since, until], from every agent's log."""
    seconds = collections.Counter()
    for home in homes:
        for stamp, message in log_entries(home):
            if since <= stamp <= until and message.startswith("Successfully connected to host"):
                seconds[stamp] += 1
    return seconds


def successes_after(homes, since):
    """Each agent's first "Parsed signature successfully" at or after `since`; None where none."""
    found = []
    for home in homes:
        first = None
        for stamp, message in log_entries(home):
            if stamp >= since and message.startswith("Parsed signature successfully"):
                first = stamp
                break
        found.append(first)
    return found


def wait_for_all(homes, since, deadline):
    while time.time() < deadline:
        if all(successes_after(homes, since)):
            return True
        time.sleep(1)
    return False


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--agents", type=int, default=200)
    parser.add_argument("--down", type=float, default=60.0, help="seconds the server is down")
    parser.add_argument("--timeout", type=float, default=400.0, help="bound on each phase")
    parser.add_argument("--spread", help="QUILLARY_RESTART_SPREAD_SECONDS for the push phase")
    parser.add_argument("--keep", action="store_true", help="keep the temporary folder")
    options = parser.parse_args()

    build = os.path.abspath(options.build)
    agent_binary = os.path.join(build, "bin", "quillary-agent")
    server_binary = os.path.join(build, "bin", "quillary-devserver")
    examples = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples")
    root = tempfile.mkdtemp(prefix="quillary-fleet-")
    data = os.path.join(root, "data")
    reports = os.path.join(root, "reports")
    os.makedirs(data)
    os.makedirs(reports)
    shutil.copytree(os.path.join(examples, "alice@example.com"),
                    os.path.join(data, "alice@example.com"))
    machine = os.path.join(root, "MachineLibrary")
    settings_file = os.path.join(machine, "Corvane", "Quillary Agent", "Corvane Quillary Agent.txt")
    port = free_port()
    settings = (f"SignatureServerAddress=127.0.0.1\nSignatureServerPort={port}\n"
                "UserEmailAddress=alice@example.com\nSuppressErrorMessages=1\n")
    write_atomically(settings_file, settings)

    agents = []
    server = None
    homes = [os.path.join(root, f"home{i:03d}") for i in range(options.agents)]
    figures = {"agents": options.agents, "serverDownSeconds": options.down}
    try:
        started = datetime.datetime.now().replace(microsecond=0)
        for home in homes:
            os.makedirs(home)
            environment = dict(os.environ, HOME=home, QUILLARY_MACHINE_LIBRARY=machine)
            environment.pop("DISPLAY", None)
            environment.pop("WAYLAND_DISPLAY", None)
            if options.spread is not None:
                environment["QUILLARY_RESTART_SPREAD_SECONDS"] = options.spread
            with open(os.path.join(home, "agent.err"), "w") as err:
                agents.append(subprocess.Popen([agent_binary, "--headless"], env=environment,
                                               stdout=subprocess.DEVNULL, stderr=err))
        time.sleep(max(0.0, options.down - (datetime.datetime.now() - started).total_seconds()))
        cpu_at_up = sum(cpu_seconds(agent.pid) for agent in agents)
        up = datetime.datetime.now().replace(microsecond=0)
        server = subprocess.Popen([server_binary, "--port", str(port), "--data", data,
                                   "--reports", reports],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        recovered = wait_for_all(homes, started, time.time() + options.timeout)
        done = datetime.datetime.now()
        last = max((s for s in successes_after(homes, started) if s), default=None)
        peak = connections_per_second(homes, up, done)
        figures["outage"] = {
            "allSucceeded": recovered,
            "succeeded": sum(1 for s in successes_after(homes, started) if s),
            "secondsUntilAllSucceededAfterServerUp": (last - up).total_seconds() if last else None,
            "peakConnectionsPerSecond": max(peak.values(), default=0),
            "agentCpuSecondsWhileDown": round(cpu_at_up, 2),
            "agentCpuSecondsTotal": round(sum(cpu_seconds(a.pid) for a in agents), 2),
            "serverCpuSeconds": round(cpu_seconds(server.pid), 2),
        }
        time.sleep(2)  # the deployment logs of the last updates

        # One push: every agent restarts at once.
        cpu_before = sum(cpu_seconds(agent.pid) for agent in agents)
        server_before = cpu_seconds(server.pid)
        pushed = datetime.datetime.now().replace(microsecond=0)
        write_atomically(settings_file, settings + "UpdateFrequency=61\n")
        time.sleep(1.5)  # the watch waits for a second of quiet; updates start after it
        recovered = wait_for_all(homes, pushed + datetime.timedelta(seconds=1),
                                 time.time() + options.timeout)
        done = datetime.datetime.now()
        after = successes_after(homes, pushed + datetime.timedelta(seconds=1))
        last = max((s for s in after if s), default=None)
        peak = connections_per_second(homes, pushed, done)
        restarted = sum(1 for home in homes
                        if any(m.startswith("Restarting: the settings file")
                               for s, m in log_entries(home) if s >= pushed))
        figures["push"] = {
            "allSucceeded": recovered,
            "restarted": restarted,
            "succeeded": sum(1 for s in after if s),
            "secondsUntilAllSucceededAfterPush": (last - pushed).total_seconds() if last else None,
            "peakConnectionsPerSecond": max(peak.values(), default=0),
            "agentCpuSeconds": round(sum(cpu_seconds(a.pid) for a in agents) - cpu_before, 2),
            "serverCpuSeconds": round(cpu_seconds(server.pid) - server_before, 2),
        }
        alive = sum(1 for agent in agents if agent.poll() is None)
        figures["agentsAliveAtEnd"] = alive
    finally:
        # Only the processes this run started, by their ids.
        for agent in agents:
            if agent.poll() is None:
                agent.send_signal(signal.SIGTERM)
        deadline = time.time() + 15
        for agent in agents:
            try:
                agent.wait(max(0.1, deadline - time.time()))
            except subprocess.TimeoutExpired:
                agent.kill()
        if server is not None:
            server.kill()
            server.wait()
        if not options.keep:
            shutil.rmtree(root, ignore_errors=True)
        else:
            figures["folder"] = root
    json.dump(figures, sys.stdout, indent=2)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
