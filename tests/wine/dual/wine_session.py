"""Runs script clients and test programs under Wine against the registered component and the
stand-in device library, and reads back what the stand-in received."""

import os
import pathlib
import shutil
import subprocess
import tempfile

REPO = pathlib.Path(__file__).resolve().parents[3]
WINE_RUN = REPO / "cmake" / "wine-run.sh"


def windows_path(path):
    """The path as the programs of a test's prefix see it: below the repository, on the drive that
    cmake/wine-run.sh maps to it, whatever folder the clone lies in."""
    done = subprocess.run([str(WINE_RUN), "--windows-path", str(path)], capture_output=True,
                          text=True, check=True)
    return done.stdout.rstrip("\n")


class Session:
    """One folder that is the current directory of the Wine processes it runs: the component
    finds Zarpenframework.dll there when the test has put one in."""

    def __init__(self, standin=None):
        self.dir = pathlib.Path(tempfile.mkdtemp(prefix="zq-e2e-"))
        self.log = self.dir / "records.log"
        self.script_file = self.dir / "answers.txt"
        self.script_file.write_text("")
        if standin is not None:
            self.provide_library(standin)

    def provide_library(self, standin):
        shutil.copy(standin, self.dir / "Zarpenframework.dll")

    def answer(self, rules):
        self.script_file.write_text("".join(rule + "\n" for rule in rules))

    def records(self):
        if not self.log.exists():
            return []
        return [line for line in self.log.read_text(encoding="latin-1").splitlines() if line]

    def environment(self, extra_env=None):
        """What the stand-in reads to find its script and its log, beside the test's own."""
        env = dict(os.environ)
        env["ZQ_STANDIN_SCRIPT"] = windows_path(self.script_file)
        env["ZQ_STANDIN_LOG"] = windows_path(self.log)
        env.update(extra_env or {})
        return env

    def run(self, *command, extra_env=None):
        env = self.environment(extra_env)
        done = subprocess.run(
            [str(WINE_RUN), *command], cwd=self.dir, env=env, capture_output=True, timeout=240
        )
        return done.returncode, done.stdout.decode("latin-1").replace("\r", "")

    def script(self, name, text, extra_env=None):
        """Writes a script file in the session folder and runs it with cscript."""
        path = self.dir / name
        path.write_text(text.replace("\n", "\r\n"), encoding="ascii")
        return self.run("cscript", "//nologo", name, extra_env=extra_env)

    def close(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
