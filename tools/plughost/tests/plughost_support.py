"""What the plughost test scripts share: their common options, a work folder
per suite, and plughost run under Wine."""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

# The options, filled in by main(); `work` is the suite's own folder.
CONFIG = argparse.Namespace()


def fresh_folder(name):
    """An empty folder of that name in the suite's folder."""
    folder = os.path.join(CONFIG.work, name)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    return folder


def plughost_environment(environment=None):
    """This process's environment without the colour switches, with `environment` added."""
    env = dict(os.environ)
    for name in ("NO_COLOR", "FORCE_COLOR"):
        env.pop(name, None)
    env.update(environment or {})
    return env


def plughost_command(*arguments, plughost=None):
    """The command that runs plughost (or another Windows program) under Wine."""
    return [CONFIG.wine_run[0], CONFIG.wine_run[1], plughost or CONFIG.plughost, *arguments]


def start_plughost(*arguments, environment=None, plughost=None, cwd=None, stdout=None, stderr=None):
    """Starts plughost under Wine (through cmake/wine-run.sh), in the suite's
    folder unless told; the Popen of the wrapper."""
    return subprocess.Popen(plughost_command(*arguments, plughost=plughost), cwd=cwd or CONFIG.work,
                            env=plughost_environment(environment), stdin=subprocess.DEVNULL, stdout=stdout,
                            stderr=stderr)


def child_pids(pid):
    """The processes whose parent is `pid` (cmake/wine-run.sh's child is the
    Windows program's Wine process)."""
    found = []
    for entry in os.listdir("/proc"):
        try:
            with open(f"/proc/{entry}/stat") as stat:
                # The parent follows the command's closing parenthesis.
                if int(stat.read().rsplit(")", 1)[1].split()[1]) == pid:
                    found.append(int(entry))
        except (OSError, ValueError, IndexError):
            continue
    return found


def processes_naming(text):
    """The command lines of the processes that name `text` in theirs (a
    Windows program under Wine shows its own command line)."""
    found = []
    for entry in os.listdir("/proc"):
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as cmdline:
                line = cmdline.read().replace(b"\0", b" ").decode("utf-8", "replace")
        except OSError:
            continue
        if text in line:
            found.append(line)
    return found


def end_plughost(process):
    """Ends a run that is not to finish (a timeout, a failed test): TERM to
    the wrapper reaches plughost as Ctrl-C, which ends its children; what
    still runs after that is killed, plughost's Wine process last of all,
    whose job then ends any child left."""
    if process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(timeout=30)
        return
    except subprocess.TimeoutExpired:
        pass
    for pid in child_pids(process.pid):
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
    process.kill()
    process.wait()


def run_plughost(*arguments, environment=None, plughost=None, cwd=None, timeout=600):
    """Runs plughost under Wine, in the suite's folder unless told; (exit
    status, stdout, stderr). The output goes to files, not pipes: a Wine
    server started by the run inherits them and outlives it by seconds, which
    a pipe's reader would wait for. A run past `timeout`, or one the test
    itself leaves (Ctrl-C), is ended with its children."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        process = start_plughost(*arguments, environment=environment, plughost=plughost, cwd=cwd, stdout=out,
                                 stderr=err)
        try:
            code = process.wait(timeout=timeout)
        finally:
            end_plughost(process)
        out.seek(0)
        err.seek(0)
        return code, out.read().decode("utf-8"), err.read().decode("utf-8")


def main(*options):
    """Reads --wine-run SCRIPT PREFIX, --plughost EXE, --work DIR and the
    script's own `options` (each a required value), then runs the suites
    named after them."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine-run", nargs=2, required=True, metavar=("SCRIPT", "PREFIX"))
    parser.add_argument("--plughost", required=True)
    for option in options:
        parser.add_argument(option, required=True)
    parser.add_argument("--work", required=True)
    _, rest = parser.parse_known_args(namespace=CONFIG)
    # A folder per suite: suites run in parallel, and plughost writes its
    # picture into the current folder.
    CONFIG.work = os.path.join(CONFIG.work, "-".join(rest) or "all")
    os.makedirs(CONFIG.work, exist_ok=True)
    unittest.main(module="__main__", argv=[sys.argv[0], "-v", *rest])
