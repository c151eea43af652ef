"""What the update benchmarks share: timing a command to the end of its last descendant."""
import ctypes
import os
import subprocess
import sys
import time

PR_SET_CHILD_SUBREAPER = 36


def become_subreaper():
    """Every descendant that outlives its parent (the script object closing its store after the
    agent has exited) becomes this process's child, so a run's time ends when the last ends."""
    if ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        sys.exit("cannot become a subreaper")


def timed(command, env):
    """Runs `command`; its wall time to the end of its last descendant, and its exit status."""
    start = time.monotonic()
    child = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    status = None
    while True:
        try:
            pid, code = os.wait()
        except ChildProcessError:
            break
        if pid == child.pid:
            status = os.waitstatus_to_exitcode(code)
    child.returncode = status
    return time.monotonic() - start, status
