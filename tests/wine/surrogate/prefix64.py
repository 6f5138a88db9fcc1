"""The 64-bit Wine prefix of the surrogate tests, made fresh once per test run, where 32-bit and
64-bit programs run side by side as on 64-bit Windows, and the component is registered by the
32-bit regsvr32 as an installer there would register it.

    prefix64.py set-up <component file>   a new prefix with the component registered
    prefix64.py run <command>...          runs a command there and prints its output
    prefix64.py end                       ends every process of the prefix

Every surrogate activation starts a dllhost.exe that Wine never ends, and each inherits the
handles and the current folder of the client that started it: output is read from files, never
from pipes, and the surrogates are ended with the prefix's wineserver."""

import os
import pathlib
import shutil
import subprocess
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "dual"))
from wine_session import WINE_RUN, windows_path  # noqa: E402

PREFIX = pathlib.Path(os.environ.get("ZQ_SURROGATE_PREFIX", "surrogate-prefix")).resolve()

# `wine` picks the loader by the program's own bitness; the script host is found by name, and
# this loader finds the 64-bit one.
SCRIPT_HOST_64 = ["/usr/lib/wine/wine64", "cscript", "//nologo"]
SCRIPT_HOST_32 = ["wine", "cscript", "//nologo"]
REGSVR32_32 = ["wine", "C:\\windows\\syswow64\\regsvr32.exe", "/s"]


def environment(base=None):
    env = dict(os.environ if base is None else base)
    env.update(
        WINEPREFIX=str(PREFIX),
        WINEARCH="win64",
        WINEDEBUG=env.get("WINEDEBUG", "-all"),
        # No Mono or Gecko install prompts in a headless run.
        WINEDLLOVERRIDES=env.get("WINEDLLOVERRIDES", "mscoree,mshtml="),
    )
    return env


def run(command, output, cwd=None, base_env=None, timeout=240):
    """Runs a command in the prefix with its output going to the file `output`; returns the exit
    code and the output with Windows line ends made plain."""
    with open(output, "wb") as out:
        done = subprocess.run(
            command, cwd=cwd, env=environment(base_env), stdin=subprocess.DEVNULL, stdout=out,
            stderr=subprocess.STDOUT, timeout=timeout,
        )
    return done.returncode, pathlib.Path(output).read_bytes().decode("latin-1").replace("\r", "")


def end_processes():
    subprocess.run(["wineserver", "-k"], env=environment(), stderr=subprocess.DEVNULL, check=False)


def register(component, unregister=False):
    command = REGSVR32_32 + (["/u"] if unregister else []) + [windows_path(component)]
    code, output = run(command, str(PREFIX) + ".regsvr32.txt")
    if code != 0:
        raise RuntimeError("%s failed (%d): %s" % (" ".join(command), code, output))


def make_fresh():
    """A new prefix, with nothing of the component in it."""
    end_processes()
    shutil.rmtree(PREFIX, ignore_errors=True)
    run(["wineboot", "-i"], str(PREFIX) + ".wineboot.txt", timeout=280)
    subprocess.run([str(WINE_RUN), "--map-drive"], env=dict(os.environ, ZQ_WINEPREFIX=str(PREFIX)),
                   check=True)
    # Until the processes of the first start are gone, a first activation out of process can hang.
    subprocess.run(["wineserver", "-w"], env=environment(), check=True, timeout=280)


def set_up(component):
    make_fresh()
    register(component)


if __name__ == "__main__":
    if sys.argv[1:2] == ["set-up"] and len(sys.argv) == 3:
        set_up(pathlib.Path(sys.argv[2]))
    elif sys.argv[1:2] == ["run"] and len(sys.argv) > 2:
        code, output = run(sys.argv[2:], str(PREFIX) + ".run.txt", cwd=os.getcwd())
        sys.stdout.write(output)
        sys.exit(code)
    elif sys.argv[1:] == ["end"]:
        end_processes()
    else:
        sys.exit(__doc__)
