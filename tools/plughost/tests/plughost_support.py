"""What the plughost test scripts share: their common options, a work folder
per suite, and plughost run under Wine."""
import argparse
import os
import shutil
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


def run_plughost(*arguments, environment=None, plughost=None, cwd=None, timeout=600):
    """Runs plughost under Wine, in the suite's folder unless told; (exit
    status, stdout, stderr). The output goes to files, not pipes: a Wine
    server started by the run inherits them and outlives it by seconds, which
    a pipe's reader would wait for."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        code = subprocess.run(plughost_command(*arguments, plughost=plughost), cwd=cwd or CONFIG.work,
                              env=plughost_environment(environment), stdin=subprocess.DEVNULL, stdout=out,
                              stderr=err, timeout=timeout).returncode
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
