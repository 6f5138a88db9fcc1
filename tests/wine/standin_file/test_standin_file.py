"""The stand-in with its script and its log beside it, as a developer sets it up for a
point-of-sale program that no prepared shell starts: the README's worked example as the README
shows it, a record only into a log that exists, the environment's files winning for tests, a
faulty script reported where the developer looks with no call answered, and a library deeper than
the classic path limit. No test here sets the environment unless it says so."""

import os
import pathlib
import re
import shutil
import subprocess
import tempfile
import unittest

REPO = pathlib.Path(__file__).resolve().parents[3]
WINE_RUN = REPO / "cmake" / "wine-run.sh"
README = REPO / "README.md"
EXAMPLE = REPO / "demo" / "payment_retry"
STANDIN = pathlib.Path(os.environ.get("ZQ_STANDIN_DLL", REPO / "dist/standin/Zarpenframework.dll"))
LOAD_STANDIN = pathlib.Path(os.environ.get("ZQ_LOAD_STANDIN", "load_standin.exe"))

SCRIPT = "Zarpenframework.script"
LOG = "Zarpenframework.log"
VARIABLES = ("ZQ_STANDIN_SCRIPT", "ZQ_STANDIN_LOG", "ZQ_STANDIN_MEMORY")
REPORT = "Zarpenframework.dll (stand-in): "
ACCENTED = "Automa\u00e7\u00e3o Comercial"

# One call, whose answer and record show which script and which log the stand-in took.
CALL = """On Error Resume Next
Set fiscal = CreateObject("ZarpenQuintor.ECF")
WScript.Echo "created"
r = fiscal.iCFAbrirPadrao()
If Err.Number <> 0 Then WScript.Echo "failed: " & Err.Description Else WScript.Echo "answered " & r
"""


def windows_path(path):
    return "Z:" + str(path).replace("/", "\\")


def record(answer):
    return "iCFAbrirPadrao_ECF_Zarpen() -> %d" % answer


def readme_blocks():
    """The fenced blocks of the README's section on the stand-in."""
    text = README.read_text(encoding="utf-8")
    section = text.split("\n## Testing an application without a device\n", 1)[1]
    section = section.split("\n## ", 1)[0]
    return re.findall(r"^```\w*\n(.*?)^```$", section, re.M | re.S)


class Folder:
    """A folder holding the stand-in and what a test puts beside it. Wine processes start in it,
    where the component's search for the library finds the stand-in."""

    def __init__(self, name="caixa"):
        self.top = pathlib.Path(tempfile.mkdtemp(prefix="zq-standin-file-"))
        self.dir = self.top / name
        self.dir.mkdir(parents=True)
        shutil.copy(STANDIN, self.dir / "Zarpenframework.dll")

    def put(self, name, text="", folder=None):
        path = (folder or self.dir) / name
        path.write_text(text, encoding="ascii")
        return path

    def lines(self, path):
        """A log's lines, or None when there is no such file."""
        if not path.exists():
            return None
        return path.read_text(encoding="utf-8").splitlines()

    def run(self, *command, variables=None, cwd=None):
        env = {k: v for k, v in os.environ.items() if k not in VARIABLES}
        env.update(variables or {})
        done = subprocess.run([str(WINE_RUN), *command], cwd=cwd or self.dir, env=env,
                              capture_output=True, timeout=240)
        return (done.returncode, done.stdout.decode("cp437").replace("\r", ""),
                done.stderr.decode("cp1252", "replace").replace("\r", ""))

    def cscript(self, text, variables=None):
        self.put("till.vbs", text.replace("\n", "\r\n"))
        return self.run("cscript", "//nologo", "till.vbs", variables=variables)

    def close(self):
        shutil.rmtree(self.top, ignore_errors=True)


class FolderTest(unittest.TestCase):
    def folder(self, name="caixa"):
        folder = Folder(name)
        self.addCleanup(folder.close)
        return folder


class Example(FolderTest):
    def test_the_readme_shows_the_example_files_as_they_are(self):
        blocks = readme_blocks()
        for name in (SCRIPT, "receipt.vbs"):
            with self.subTest(file=name):
                self.assertIn((EXAMPLE / name).read_text(encoding="ascii"), blocks)

    def test_the_example_runs_in_a_folder_with_spaces_and_accents_as_the_readme_shows(self):
        folder = self.folder(ACCENTED)
        for name in (SCRIPT, "receipt.vbs"):
            shutil.copy(EXAMPLE / name, folder.dir / name)
        log = folder.put(LOG)
        code, output, _ = folder.run("cscript", "//nologo", "receipt.vbs")
        self.assertEqual(code, 0, output)
        blocks = readme_blocks()
        self.assertIn(output, blocks)
        # The README shortens the status buffer that the record shows whole.
        shown = "\n".join(folder.lines(log)).replace(" " * 512, "<512 spaces>") + "\n"
        self.assertIn(shown, blocks)


class FilesBeside(FolderTest):
    def test_without_a_log_beside_it_nothing_is_recorded_and_none_is_made(self):
        folder = self.folder()
        folder.put(SCRIPT, "iCFAbrirPadrao_ECF_Zarpen 11\n")
        code, output, _ = folder.cscript(CALL)
        self.assertEqual((code, output), (0, "created\nanswered 11\n"))
        self.assertEqual(sorted(p.name for p in folder.dir.iterdir()),
                         sorted(["Zarpenframework.dll", SCRIPT, "till.vbs"]))

    def test_the_environment_wins_over_each_file_beside_it(self):
        for names_script, names_log in ((True, True), (True, False), (False, True)):
            with self.subTest(names_script=names_script, names_log=names_log):
                folder = self.folder()
                folder.put(SCRIPT, "iCFAbrirPadrao_ECF_Zarpen 11\n")
                beside = folder.put(LOG)
                named = folder.top / "records.log"
                variables = {}
                if names_script:
                    answers = folder.put("answers.txt", "iCFAbrirPadrao_ECF_Zarpen 22\n",
                                         folder.top)
                    variables["ZQ_STANDIN_SCRIPT"] = windows_path(answers)
                if names_log:
                    variables["ZQ_STANDIN_LOG"] = windows_path(named)
                answer = 22 if names_script else 11
                code, output, _ = folder.cscript(CALL, variables)
                self.assertEqual((code, output), (0, "created\nanswered %d\n" % answer))
                # A log that a test names is made; the one beside then stays as it was.
                self.assertEqual(folder.lines(named), [record(answer)] if names_log else None)
                self.assertEqual(folder.lines(beside), [] if names_log else [record(answer)])

    def test_a_faulty_script_is_reported_with_its_line_and_no_call_is_answered(self):
        faults = [
            ("iCFAbrirPadrao_ECF_Zarpen 1\n\niCFPagar_ECF_Zarpen 1\n",
             "script line 3: no entry named 'iCFPagar_ECF_Zarpen'"),
            ('# status\nrStatusImpressora_ECF_Zarpen 1 1="pronta\n',
             "script line 2: a text lacks its closing quote"),
            ("iCFAbrirPadrao_ECF_Zarpen 1 1=\"x\"\n",
             "script line 1: iCFAbrirPadrao_ECF_Zarpen takes 0 arguments, not 1"),
        ]
        for script, fault in faults:
            for with_log in (True, False):
                with self.subTest(fault=fault, with_log=with_log):
                    # The report names the script by its whole path, whatever its letters.
                    folder = self.folder(ACCENTED)
                    path = folder.put(SCRIPT, script)
                    log = folder.dir / LOG
                    if with_log:
                        folder.put(LOG)
                    report = REPORT + windows_path(path) + ": " + fault
                    code, output, errors = folder.cscript(CALL)
                    # The process ends at the first call, before the call is answered.
                    self.assertEqual((code, output), (3, "created\n"))
                    self.assertIn(report, errors.splitlines())
                    # Where a program without a console shows it: the log, and nothing more.
                    self.assertEqual(folder.lines(log), [report] if with_log else None)

    def test_a_library_deeper_than_the_classic_path_limit_finds_its_files(self):
        # Wine starts no process in a folder this deep: a program loads the library by its path.
        folder = self.folder("/".join(["loja-%02d-automacao-comercial" % i for i in range(12)]))
        self.assertGreater(len(windows_path(folder.dir / LOG)), 300)
        folder.put(SCRIPT, "iCFAbrirPadrao_ECF_Zarpen 33\n")
        log = folder.put(LOG)
        code, output, _ = folder.run(windows_path(LOAD_STANDIN),
                                     windows_path(folder.dir / "Zarpenframework.dll"),
                                     cwd=folder.top)
        self.assertEqual((code, output), (0, "answered 33\n"))
        self.assertEqual(folder.lines(log), [record(33)])


if __name__ == "__main__":
    unittest.main()
