"""End to end: zqcheck.exe on tills that each case sets up in a fresh Wine prefix of its own, a copy
of a template prefix booted once per bitness for the run.

    test_zqcheck.py templates      boots the 32-bit and the 64-bit template prefixes
    test_zqcheck.py list           prints the name of every case
    test_zqcheck.py run <case>     runs one case in a fresh copy of its template, then deletes it
    test_zqcheck.py end            ends the templates' servers and deletes the templates

What a case expects is worked out from what it set up and from the build's outputs that derive
from the method tables (the stand-ins' export lists and the method reference), never from the
command's own code. Each case reads the report twice, as lines and as JSON, and requires the two to
say the same."""

import fcntl
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parents[3] / "tests" / "wine" / "dual"))
from wine_session import WINE_RUN, windows_path  # noqa: E402

WORK = pathlib.Path(os.environ.get("ZQCHECK_WORK", "zqcheck-prefixes"))
ZQCHECK = pathlib.Path(os.environ.get("ZQCHECK_EXE", "dist/zqcheck.exe"))
DIST = pathlib.Path(os.environ.get("ZQ_DIST_DIR", "dist"))
PACKAGE = pathlib.Path(os.environ.get("ZQ_PACKAGE", "dist/ZarpenQuintor.msi"))
VARIANTS = pathlib.Path(os.environ.get("ZQ_STANDIN_VARIANTS", "standin"))
STANDIN_64 = pathlib.Path(os.environ.get("ZQ_STANDIN_64", "standin64/Zarpenframework.dll"))
EXPORT_LISTS = pathlib.Path(os.environ.get("ZQ_STANDIN_EXPORTS", "generated"))
CLIENT_MANIFEST = pathlib.Path(os.environ.get("ZQ_CLIENT_MANIFEST", "client.manifest"))
EMBEDDED_CLIENT = pathlib.Path(os.environ.get("ZQ_EMBEDDED_MANIFEST_CLIENT",
                                              "embedded_manifest_client.exe"))
# A program without a manifest of its own.
PLAIN_CLIENT = pathlib.Path(os.environ.get("ZQ_APARTMENT_CLIENT", "apartment_client.exe"))

# A 64-bit prefix takes about 1.3 GB: cases running side by side hold at most this many copies, so
# that a run on a machine with little free disk does not fill it.
SIXTY_FOUR_BIT_COPIES = 3

LIBRARY = "Zarpenframework.dll"
COMPONENT_FOLDER = "C:\\zq"
COMPONENT = COMPONENT_FOLDER + "\\ZarpenQuintor.ocx"
INSTALLED = "C:\\Program Files (x86)\\ZarpenQuintor"
MARSHALER = "{00020424-0000-0000-C000-000000000046}"
LINE = re.compile(r"^(PASS|WARN|FAIL) ([a-z -]+): (.*?)(?: -- fix: (.*))?$")


def standin(variant):
    return VARIANTS / variant / LIBRARY


def environment(prefix, bits, extra=None):
    env = dict(os.environ)
    env.pop("WINEPATH", None)
    env.update(WINEPREFIX=str(prefix), WINEARCH="win32" if bits == 32 else "win64",
               WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    env.update(extra or {})
    return env


def template(bits):
    return WORK / ("template%d" % bits)


def boot_templates():
    WORK.mkdir(parents=True, exist_ok=True)
    for bits in (32, 64):
        prefix = template(bits)
        subprocess.run(["wineserver", "-k"], env=environment(prefix, bits), check=False,
                       stderr=subprocess.DEVNULL)
        shutil.rmtree(prefix, ignore_errors=True)
        with open(str(prefix) + ".boot.txt", "wb") as out:
            subprocess.run(["wineboot", "-i"], env=environment(prefix, bits), stdout=out,
                           stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, timeout=280,
                           check=True)
        # Saved and ended before any copy is taken: a copy of a running prefix misses keys.
        subprocess.run(["wineserver", "-w"], env=environment(prefix, bits), check=True,
                       timeout=280)
        # The drive on which windows_path names the build's files; every copy keeps it.
        subprocess.run([str(WINE_RUN), "--map-drive"],
                       env=dict(os.environ, ZQ_WINEPREFIX=str(prefix)), check=True)


def end_templates():
    for bits in (32, 64):
        subprocess.run(["wineserver", "-k"], env=environment(template(bits), bits), check=False,
                       stderr=subprocess.DEVNULL)
        shutil.rmtree(template(bits), ignore_errors=True)


def entries_of(variant):
    """The entries that a stand-in variant exports, from the export list the tables gave it."""
    text = (EXPORT_LISTS / (variant + ".def")).read_text()
    return [m.group(1) for m in re.finditer(r"^  (\S+) = ", text, re.M)]


def methods_by_entry():
    """{entry: ["Class.method", ...]} from the method reference, in its order of the classes."""
    methods, class_name, column = {}, None, None
    for line in (DIST / "docs" / "methods.md").read_text().splitlines():
        heading = re.match(r"^## (\w+)$", line)
        if heading:
            class_name, column = heading.group(1), None
        elif line.startswith("| Slot |"):
            column = [c.strip() for c in line.split("|")].index("Native entry")
        elif class_name and column and re.match(r"^\| \d+ \|", line):
            cells = [c.strip() for c in line.split("|")]
            methods.setdefault(cells[column].strip("`"), []).append(
                "%s.%s" % (class_name, cells[2].strip("`")))
    return methods


class Failed(Exception):
    pass


def check(condition, *what):
    if not condition:
        raise Failed(" ".join(str(w) for w in what))


def copy_slot():
    """One of the slots for a 64-bit copy, held (as an open, locked file) until it is closed."""
    while True:
        for n in range(SIXTY_FOUR_BIT_COPIES):
            slot = open(WORK / ("copy-slot-%d.lock" % n), "w")
            try:
                fcntl.flock(slot, fcntl.LOCK_EX | fcntl.LOCK_NB)
                return slot
            except BlockingIOError:
                slot.close()
        time.sleep(0.2)


class Till:
    """A fresh prefix of one bitness, and what a case does in it."""

    def __init__(self, bits, name):
        self.bits = bits
        self.slot = copy_slot() if bits == 64 else None
        self.prefix = WORK / ("case-" + name)
        self.end()
        subprocess.run(["cp", "-a", str(template(bits)), str(self.prefix)], check=True)
        self.drive_c = self.prefix / "drive_c"
        # The current folder of every run: one that holds no library.
        self.cwd = pathlib.Path(tempfile.mkdtemp(prefix="zqcheck-", dir=WORK))

    def end(self):
        subprocess.run(["wineserver", "-k"], env=environment(self.prefix, 64), check=False,
                       stderr=subprocess.DEVNULL)
        shutil.rmtree(self.prefix, ignore_errors=True)
        if hasattr(self, "cwd"):
            shutil.rmtree(self.cwd, ignore_errors=True)
            if self.slot is not None:  # the case is over: its copy is gone
                self.slot.close()

    def host_path(self, windows):
        """The file below drive_c that a C: path names."""
        assert windows.startswith("C:\\"), windows
        return self.drive_c.joinpath(*windows[3:].split("\\"))

    def put(self, source, windows):
        target = self.host_path(windows)
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy(source, target)

    def run(self, *command, extra_env=None):
        with open(self.cwd / "output.txt", "wb") as out:
            done = subprocess.run(list(command), cwd=self.cwd, stdin=subprocess.DEVNULL,
                                  stdout=out, stderr=subprocess.STDOUT, timeout=240,
                                  env=environment(self.prefix, self.bits, extra_env))
        text = (self.cwd / "output.txt").read_bytes().decode("utf-8", "replace")
        return done.returncode, text.replace("\r", "")

    def must(self, *command):
        code, output = self.run(*command)
        check(code == 0, command, code, output)

    def regsvr32(self, component=COMPONENT):
        tool = "regsvr32" if self.bits == 32 else "C:\\windows\\syswow64\\regsvr32.exe"
        self.must("wine", tool, "/s", component)

    def reg(self, action, key, *arguments, view=None):
        """`reg` on HKEY_CLASSES_ROOT; in a 64-bit prefix in the view given."""
        views = ["/reg:%d" % view] if view and self.bits == 64 else []
        self.must("wine", "reg", action, "HKCR\\" + key, *arguments, "/f", *views)

    def registered(self):
        self.put(DIST / "ZarpenQuintor.ocx", COMPONENT)
        self.regsvr32()

    def zqcheck(self, *arguments, extra_env=None):
        """The report read both ways, which must agree: (exit status, checks, device library)."""
        code, text = self.run("wine", windows_path(ZQCHECK.resolve()), *arguments,
                              extra_env=extra_env)
        json_code, json_text = self.run("wine", windows_path(ZQCHECK.resolve()), "--json",
                                        *arguments, extra_env=extra_env)
        check(code == json_code, "exit status", code, "as lines,", json_code, "as JSON")
        report = json.loads(json_text)
        check(set(report) == {"checks", "device_library"}, report.keys())
        lines = []
        for line in text.splitlines():
            m = LINE.match(line)
            check(m, "a line not in the report's form:", line)
            status, area, message, fix = m.groups()
            check((fix is None) == (status == "PASS"), "a fix only for a WARN or FAIL:", line)
            lines.append({"area": area, "status": status.lower(), "message": message,
                          "fix": fix or ""})
        check(lines == report["checks"], "lines and JSON differ:\n", text, "\n", json_text)
        check(code == (1 if any(c["status"] == "fail" for c in lines) else 0), code, text)
        for c in report["device_library"]["candidates"]:
            check(set(c) == {"path", "machine", "version", "missing_entries", "missing_imports"}, c)
        return code, lines, report["device_library"], text

    def component_registry(self):
        """The sections of the saved registry that name the component, without their times."""
        subprocess.run(["wineserver", "-w"], env=environment(self.prefix, self.bits), check=True,
                       timeout=120)
        text = "".join((self.prefix / n).read_text(encoding="latin-1")
                       for n in ("system.reg", "user.reg"))
        sections = text.split("\n[")
        ours = [s for s in sections if "zarpenquintor" in s.lower()]
        ids = set(re.findall(r"\{[0-9A-F-]{36}\}", "\n".join(ours).upper())) - {MARSHALER}
        return sorted(re.sub(r"\] \d+\n#time=[0-9a-f]+", "]", s) for s in sections
                      if "zarpenquintor" in s.lower() or any(i in s.upper() for i in ids))


def lines_of(lines, area, status=None):
    return [c for c in lines if c["area"] == area and (status is None or c["status"] == status)]


def only_problems(lines, expected):
    """Every line that is not a PASS, as (area, status, part of its message), in order."""
    problems = [c for c in lines if c["status"] != "pass"]
    check(len(problems) == len(expected), "problems:", problems, "expected:", expected)
    for c, (area, status, part) in zip(problems, expected):
        check(c["area"] == area and c["status"] == status and part in c["message"] and c["fix"],
              c, "expected", (area, status, part))


def every_class_passes(lines, path):
    registration = lines_of(lines, "registration", "pass")
    for name in ("clsQuintor", "MODEM", "ECF", "DUAL", "UTIL"):
        check(any(c["message"].startswith("ZarpenQuintor.%s {" % name) and
                  "InprocServer32 %s," % path in c["message"] for c in registration),
              name, registration)
    check(any(c["message"].startswith("component file %s: a 32-bit DLL of ZarpenQuintor, "
                                      "version 2.1.0.0" % path) for c in registration),
          registration)


def chosen_alone(library, path, machine="i386", missing_entries=(), missing_imports=()):
    check(library["chosen"] == path, library)
    [c] = library["candidates"]
    check(c["path"] == path and c["machine"] == machine, c)
    check(c["missing_entries"] == list(missing_entries), c["missing_entries"], missing_entries)
    check(c["missing_imports"] == list(missing_imports), c["missing_imports"])
    return c


# The cases. Each takes a fresh Till; a case named with a bitness runs in that prefix only.

def case_registered_by_regsvr32(till):
    till.registered()
    before = till.component_registry()
    # No device library anywhere: the only problem.
    code, lines, library, _ = till.zqcheck()
    every_class_passes(lines, COMPONENT)
    only_problems(lines, [("device library", "fail", "no Zarpenframework.dll in the search nor "
                                                       "beside the component")])
    check(library == {"chosen": None, "candidates": []}, library)
    check(len(lines_of(lines, "interfaces", "pass")) == (2 if till.bits == 64 else 1), lines)
    check(lines_of(lines, "surrogate")[0]["message"].startswith(
        "64-bit view: AppID\\" if till.bits == 64 else "32-bit Windows"), lines)

    # The library only beside the component: found there, as the component finds it.
    till.put(standin("normal"), COMPONENT_FOLDER + "\\" + LIBRARY)
    code, lines, library, _ = till.zqcheck("--load")
    check(code == 0, lines)
    only_problems(lines, [])
    chosen_alone(library, COMPONENT_FOLDER + "\\" + LIBRARY)
    check(lines_of(lines, "load")[0]["message"] == "loaded %s\\%s by its full path"
          % (COMPONENT_FOLDER, LIBRARY), lines)
    # It changed nothing: not one key of the component, not one file.
    check(till.component_registry() == before, "the component's keys changed")
    stamp = till.cwd / "stamp"
    stamp.write_text("")
    till.zqcheck("--load")
    changed = [p for p in till.drive_c.rglob("*") if p.stat().st_mtime > stamp.stat().st_mtime]
    check(changed == [], "files written:", changed)


def case_installed_by_the_package_64(till):
    till.must("wine", "msiexec", "/i", windows_path(PACKAGE.resolve()), "/qn")
    till.put(standin("normal"), INSTALLED + "\\" + LIBRARY)
    code, lines, library, _ = till.zqcheck()
    check(code == 0, lines)
    only_problems(lines, [])
    every_class_passes(lines, INSTALLED + "\\ZarpenQuintor.ocx")
    chosen_alone(library, INSTALLED + "\\" + LIBRARY)
    check(till.host_path(INSTALLED + "\\zqcheck.exe").is_file(), "the package holds zqcheck.exe")
    check(till.host_path(INSTALLED + "\\docs\\methods.md").read_bytes() ==
          (DIST / "docs" / "methods.md").read_bytes(), "the package holds the method reference")


def case_nothing_registered(till):
    code, lines, library, _ = till.zqcheck()
    check(code == 1, lines)
    for name in ("clsQuintor", "MODEM", "ECF", "DUAL", "UTIL"):
        check(any(c["status"] == "fail" and c["message"].startswith("ZarpenQuintor.%s {" % name)
                  and c["message"].endswith("is not registered") for c in lines), name, lines)
    check(library == {"chosen": None, "candidates": []}, library)
    # What the command refuses, and its usage.
    for arguments, status, said in ((["--bogus"], 2, "unknown option --bogus"),
                                    (["--app", "C:\\no\\such\\till"], 2, "does not exist"),
                                    (["--help"], 0, "usage: zqcheck")):
        code, output = till.run("wine", windows_path(ZQCHECK.resolve()), *arguments)
        check(code == status and said in output, arguments, code, output)
        check("PASS" not in output and "FAIL" not in output, "a report besides:", output)


def case_registered_file_deleted(till):
    till.registered()
    till.host_path(COMPONENT).unlink()
    code, lines, library, _ = till.zqcheck()
    problems = [c for c in lines_of(lines, "registration", "fail")]
    check(any(c["message"].startswith("component file %s (registered for clsQuintor, MODEM, ECF, "
                                      "DUAL, UTIL) does not exist" % COMPONENT) and
              "keysweep.exe" in c["fix"] for c in problems), problems)
    check(code == 1, lines)


def case_classes_at_two_paths(till):
    till.registered()
    other = "C:\\old\\ZarpenQuintor.ocx"
    till.put(DIST / "ZarpenQuintor.ocx", other)
    ecf = re.search(r"ZarpenQuintor\.ECF (\{[0-9A-F-]{36}\})",
                    "\n".join(c["message"] for c in till.zqcheck()[1])).group(1)
    till.reg("add", "CLSID\\%s\\InprocServer32" % ecf, "/ve", "/d", other, view=32)
    till.put(standin("normal"), COMPONENT_FOLDER + "\\" + LIBRARY)
    code, lines, library, _ = till.zqcheck()
    only_problems(lines, [("registration", "warn", "registered at different paths, a stale "
                           "registration: %s (clsQuintor, MODEM, DUAL, UTIL), %s (ECF)"
                           % (COMPONENT, other))])
    check(code == 0, lines)


def class_ids(till):
    _, lines, _, _ = till.zqcheck()
    return re.findall(r"^ZarpenQuintor\.\w+ (\{[0-9A-F-]{36}\})",
                      "\n".join(c["message"] for c in lines), re.M)


def case_classes_only_in_the_64_bit_view_64(till):
    till.registered()
    ids = class_ids(till)
    check(len(ids) == 5, ids)
    for clsid in ids:
        till.reg("delete", "CLSID\\" + clsid, view=32)
        till.reg("add", "CLSID\\%s\\InprocServer32" % clsid, "/ve", "/d", COMPONENT, view=64)
    code, lines, _, _ = till.zqcheck()
    failing = [c for c in lines_of(lines, "registration", "fail")
               if "is registered only in the 64-bit view" in c["message"]]
    check(len(failing) == 5, lines)
    check(all("SysWOW64\\regsvr32" in c["fix"] for c in failing), failing)


def case_type_library_key_removed(till):
    till.registered()
    till.put(standin("normal"), COMPONENT_FOLDER + "\\" + LIBRARY)
    till.reg("delete", "TypeLib\\{F1A704F7-98F9-408D-88F2-B2C8BFB6437E}")
    code, lines, _, _ = till.zqcheck()
    check(code == 1, lines)
    [failure] = [c for c in lines_of(lines, "registration", "fail")]
    check(failure["message"].startswith("type library {F1A704F7-98F9-408D-88F2-B2C8BFB6437E} 8.4 "
                                        "is not registered"), failure)


def case_interface_with_another_proxy_64(till):
    till.registered()
    till.put(standin("normal"), COMPONENT_FOLDER + "\\" + LIBRARY)
    _, lines, _, _ = till.zqcheck()
    other = "{00020420-0000-0000-C000-000000000046}"
    dual = "{760D1538-8AAF-485A-A151-27AA4E9C852A}"
    till.reg("add", "Interface\\%s\\ProxyStubClsid32" % dual, "/ve", "/d", other, view=64)
    code, lines, _, _ = till.zqcheck()
    only_problems(lines, [("interfaces", "fail", "64-bit view: Interface\\%s\\ProxyStubClsid32 is "
                           "\"%s\", not \"%s\"" % (dual, other, MARSHALER))])


def case_library_in_the_application_folder_and_on_path(till):
    till.registered()
    till.put(standin("normal"), "C:\\shop\\" + LIBRARY)
    till.put(PLAIN_CLIENT, "C:\\shop\\till.exe")
    till.put(standin("normal"), "C:\\onpath\\" + LIBRARY)
    code, lines, library, _ = till.zqcheck("--app", "C:\\shop\\till.exe", "--load",
                                           extra_env={"WINEPATH": "C:\\onpath"})
    check(library["chosen"] == "C:\\shop\\" + LIBRARY, library)
    check([c["path"] for c in library["candidates"]] ==
          ["C:\\shop\\" + LIBRARY, "C:\\onpath\\" + LIBRARY], library)
    search = lines_of(lines, "device library")[0]["message"]
    check(search.startswith("searched for a client in C:\\shop: application folder C:\\shop, "
                            "system folder C:\\windows\\sys"), search)
    check(search.index("current folder") < search.index("PATH C:\\onpath"), search)
    only_problems(lines, [("device library", "warn", "C:\\onpath\\%s (PATH): i386 DLL" % LIBRARY)])
    check("is not loaded: C:\\shop\\%s comes first" % LIBRARY
          in lines_of(lines, "device library", "warn")[0]["message"], lines)
    check(lines_of(lines, "load", "pass"), lines)


def case_sixty_four_bit_standin(till):
    till.registered()
    till.put(STANDIN_64, COMPONENT_FOLDER + "\\" + LIBRARY)
    code, lines, library, _ = till.zqcheck("--load")
    chosen_alone(library, COMPONENT_FOLDER + "\\" + LIBRARY, machine="x86-64")
    only_problems(lines, [("device library", "fail", "is a 64-bit library (x86-64), which the "
                           "32-bit component cannot load"),
                          ("load", "fail", "loading %s\\%s failed: error " % (COMPONENT_FOLDER,
                                                                               LIBRARY))])


def case_standin_lacking_entries(till):
    till.registered()
    till.put(standin("lacking"), COMPONENT_FOLDER + "\\" + LIBRARY)
    lacking = [e for e in entries_of("normal") if e not in entries_of("lacking")]
    check(lacking, "the lacking variant lacks nothing")
    code, lines, library, _ = till.zqcheck()
    chosen_alone(library, COMPONENT_FOLDER + "\\" + LIBRARY, missing_entries=lacking)
    [failure] = lines_of(lines, "device library", "fail")
    methods = methods_by_entry()
    check("does not export %d of the %d entries" % (len(lacking), len(entries_of("normal")))
          in failure["message"], failure)
    for entry in lacking:
        check("%s (%s)" % (entry, ", ".join(methods[entry])) in failure["message"], entry, failure)
    check(code == 1, lines)


def case_standin_importing_an_absent_library(till):
    till.registered()
    till.put(standin("missing_import"), COMPONENT_FOLDER + "\\" + LIBRARY)
    code, lines, library, _ = till.zqcheck("--load")
    chosen_alone(library, COMPONENT_FOLDER + "\\" + LIBRARY,
                 missing_imports=["zq_missing_dependency.dll"])
    only_problems(lines, [("device library", "fail", "imports zq_missing_dependency.dll, which the "
                           "search does not find"),
                          ("load", "fail", "failed: error 126")])


def case_registration_free_folder(till):
    app = "C:\\app"
    for name in ("ZarpenQuintor.ocx", "ZarpenQuintor.X.manifest"):
        till.put(DIST / name, app + "\\" + name)
    till.put(standin("normal"), app + "\\" + LIBRARY)
    till.put(EMBEDDED_CLIENT, app + "\\embedded.exe")
    till.put(PLAIN_CLIENT, app + "\\beside.exe")
    till.put(CLIENT_MANIFEST, app + "\\beside.exe.manifest")
    code, lines, library, _ = till.zqcheck("--app", app)
    check(code == 0, lines)
    only_problems(lines, [("registration", "warn", "nothing is registered; the application in "
                           "C:\\app uses the component without registration")])
    free = " ".join(c["message"] for c in lines_of(lines, "registration-free", "pass"))
    for part in ("assembly C:\\app\\ZarpenQuintor.X.manifest version 2.1.0.0",
                 "C:\\app\\ZarpenQuintor.ocx: a 32-bit DLL of ZarpenQuintor",
                 "beside.exe (C:\\app\\beside.exe.manifest, version 2.1.0.0)",
                 "embedded.exe (embedded, version 2.1.0.0)"):
        check(part in free, part, free)
    chosen_alone(library, app + "\\" + LIBRARY)
    # The program alone: only its own manifest counts. Without one, nothing depends.
    code, lines, _, _ = till.zqcheck("--app", app + "\\ZarpenQuintor.ocx")
    check(any("no program in C:\\app depends on ZarpenQuintor.X" in c["message"]
              for c in lines_of(lines, "registration-free", "fail")), lines)


CASES = {}
for _name, _function in list(globals().items()):
    if _name.startswith("case_"):
        _short = _name[len("case_"):]
        for _bits in (32, 64):
            if not re.search(r"_(32|64)$", _short) or _short.endswith(str(_bits)):
                CASES["%s.%d" % (re.sub(r"_(32|64)$", "", _short), _bits)] = (_bits, _function)


def run_case(name):
    bits, function = CASES[name]
    till = Till(bits, name)
    try:
        function(till)
    except Failed as failure:
        print("FAILED %s: %s" % (name, failure))
        return 1
    finally:
        till.end()
    print("passed %s" % name)
    return 0


if __name__ == "__main__":
    if sys.argv[1:] == ["templates"]:
        boot_templates()
    elif sys.argv[1:] == ["end"]:
        end_templates()
    elif sys.argv[1:] == ["list"]:
        print("\n".join(CASES))
    elif sys.argv[1:2] == ["run"] and len(sys.argv) == 3 and sys.argv[2] in CASES:
        sys.exit(run_case(sys.argv[2]))
    else:
        sys.exit(__doc__)
