"""End to end: the component deployed as a shop deploys it, each way in a fresh 64-bit prefix.

Package: the installer package installed quietly from a neutral folder writes what registration
writes, in both views of the registry, and its clients (32-bit in process, 64-bit through the
surrogate, both script hosts) reach the device library that lies beside the component only; its
removal leaves nothing behind. A later package installed over it replaces it.

RegistrationFree: in a prefix where the component was never registered, programs whose manifest
depends on the component's assembly (embedded, or in a file beside the program) use every class
from their own folder, in process and from the multithreaded apartment, and so does a copy of the
script host; with the assembly in a folder of its own, the device library is found beside it."""

import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "surrogate"))
sys.path.insert(0, str(HERE.parent / "dual"))
import prefix64  # noqa: E402
import test_surrogate as surrogate  # noqa: E402
from wine_session import windows_path  # noqa: E402

PACKAGE = pathlib.Path(os.environ.get("ZQ_PACKAGE", "dist/ZarpenQuintor.msi"))
LATER_PACKAGE = pathlib.Path(os.environ.get("ZQ_LATER_PACKAGE", "later/ZarpenQuintor.msi"))
DIST = pathlib.Path(os.environ.get("ZQ_DIST_DIR", "dist"))
STANDIN = pathlib.Path(os.environ.get("ZQ_STANDIN_DLL", "dist/standin/Zarpenframework.dll"))
EMBEDDED_CLIENT = pathlib.Path(os.environ.get("ZQ_EMBEDDED_MANIFEST_CLIENT",
                                              "embedded_manifest_client.exe"))
CLIENT_MANIFEST = pathlib.Path(os.environ.get("ZQ_CLIENT_MANIFEST", "client.manifest"))

DRIVE_C = prefix64.PREFIX / "drive_c"
INSTALL_FOLDER = DRIVE_C / "Program Files (x86)" / "ZarpenQuintor"
INSTALLED_COMPONENT = "C:\\Program Files (x86)\\ZarpenQuintor\\ZarpenQuintor.ocx"
# As they lie in the deliverables folder and in the installation's.
SHIPPED_FILES = ["ZarpenQuintor.ocx", "keysweep.exe", "zqcheck.exe", "docs/methods.md"]
REGSVR32_32 = ["wine", "C:\\windows\\syswow64\\regsvr32.exe", "/s"]


def run(command, cwd=None):
    """Runs a command in the prefix from a folder of its own; (exit code, output)."""
    work = pathlib.Path(tempfile.mkdtemp(prefix="zq-deploy-"))
    try:
        return prefix64.run(command, work / "output.txt", cwd=cwd or work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def saved():
    """Lets the prefix's server end by itself, which saves the registry: ended by force, as the
    sessions of the tests end it, it would lose what an installer or a registration wrote."""
    subprocess.run(["wineserver", "-w"], env=prefix64.environment(), check=True, timeout=120)


def registry_text():
    """The prefix's registry as Wine keeps it, saved: the machine's keys of both views (the
    32-bit view below Wow6432Node) and the user's."""
    saved()
    return "".join((prefix64.PREFIX / name).read_text(encoding="latin-1")
                   for name in ("system.reg", "user.reg", "userdef.reg"))


UNINSTALL_SECTION = re.compile(
    r"^\[Software\\\\(?:Wow6432Node\\\\)?Microsoft\\\\Windows\\\\CurrentVersion\\\\"
    r"Uninstall\\\\[^\]]*\]")


def listed_versions():
    """The version of each product named ZarpenQuintor that Add/Remove Programs lists."""
    versions = []
    for section in registry_text().split("\n["):
        if UNINSTALL_SECTION.match("[" + section) and '"DisplayName"="ZarpenQuintor"' in section:
            version = re.search(r'"DisplayVersion"="([^"]*)"', section)
            versions.append(version.group(1) if version else None)
    return sorted(versions)


def package_table(package, table):
    """The rows of one table of the package, read back by msitools."""
    done = subprocess.run(["msiinfo", "export", str(package), table], capture_output=True,
                          text=True, check=True)
    return [line.split("\t") for line in done.stdout.splitlines()[3:]]


def product_version(package):
    return dict(row[:2] for row in package_table(package, "Property"))["ProductVersion"]


def names_of_the_component(package):
    """What a key or value of the component names: the component's name, and every identifier
    that the package's registry rows write, but the platform's own (the marshaler's)."""
    rows = "\n".join("\t".join(row) for row in package_table(package, "Registry"))
    identifiers = set(re.findall(r"\{[0-9A-F-]{36}\}", rows.upper()))
    return {"zarpenquintor"} | {i.lower() for i in identifiers if "-C000-000000000046" not in i}


def dump():
    """Every key and value of the component's trees in both views, as the registry check lists
    them, with the two values that the platform's type-library registration writes in its own way
    made comparable: Wine adds the flag of a library loaded from its file (8) to the library's
    flags, and a package's folder ends in a backslash."""
    code, output = run(["wine", windows_path(surrogate.REGISTRY_CHECK), "dump"])
    assert code == 0, output
    lines = []
    for line in output.splitlines():
        flags = re.match(r"(.*\\FLAGS @ = )(\d+)$", line)
        if flags:
            line = flags.group(1) + str(int(flags.group(2)) & ~8)
        elif re.search(r"\\HELPDIR @ = ", line):
            line = line.rstrip("\\")
        lines.append(line)
    return sorted(lines)


def first_calls():
    """A method of every class, each entry answering a value of its own: the first that a proxy
    calls right by its slot."""
    return {name: [c for c in calls if c.method.through_a_proxy_by_slot()][:1]
            for name, calls in surrogate.every_class_calls().items()}


class DeployCase(surrogate.SurrogateCase):
    def setUp(self):
        prefix64.make_fresh()
        # A prefix takes more than a gigabyte; the test's sessions end its processes first.
        self.addCleanup(shutil.rmtree, prefix64.PREFIX, ignore_errors=True)

    def check(self, *arguments):
        code, output = run(["wine", windows_path(surrogate.REGISTRY_CHECK), *arguments])
        self.assertEqual(code, 0, output)

    def copy_clients(self, folder, *programs):
        """Copies of the clients in a folder of the prefix that holds nothing else: where a
        program lies is the first place that the standard search for a library looks."""
        folder.mkdir(parents=True, exist_ok=True)
        for program in programs:
            shutil.copy(program, folder / program.name)
        return [folder / program.name for program in programs]

    def check_client_calls(self, session, program, mode, calls_by_class, proxy):
        """Each class's calls answered as the stand-in says, early-bound and then late-bound, and
        recorded by it, after the type information named the class's interface."""
        for class_name, calls in calls_by_class.items():
            with self.subTest(program=program.name, mode=mode, class_name=class_name):
                seen, records = self.ran(session.client(program, mode, class_name, calls), proxy)
                methods = len(surrogate.component_methods()[class_name])
                self.assertEqual(seen.get("type"), ["_%s %d" % (class_name, methods)])
                self.assertEqual(len(records), 2 * len(calls), records)
                for call, record in zip(calls * 2, records):
                    self.assertRegex(record, r"^%s\(.*\) -> %s$" % (call.method.entry, call.rule))
                    for line in seen[call.method.name]:
                        self.assertRegex(line, r"^Integer %s( |$)" % call.rule, call.fields)
                    self.assertEqual(len(seen[call.method.name]), 2)

    def check_scripts(self, session, host, calls_by_class):
        code, output, seen, ended, records = session.script(host, surrogate.vbscript(calls_by_class))
        self.assertTrue(ended, output)
        every = surrogate.all_of(calls_by_class)
        self.assertEqual(len(records), len(every), output)
        for class_name, calls in calls_by_class.items():
            for call in calls:
                [line] = seen["%s.%s" % (class_name, call.method.name)]
                self.assertRegex(line, r"^Integer %s( |$)" % call.rule, output)


class Package(DeployCase):
    def setUp(self):
        super().setUp()
        self.names = names_of_the_component(PACKAGE)

    def msiexec(self, action, package):
        """Quietly, from a folder of its own: no library in the current folder hides a failure."""
        code, output = run(["wine", "msiexec", action, windows_path(package.resolve()), "/qn"])
        saved()
        return code, output

    def install(self, package):
        code, output = self.msiexec("/i", package)
        self.assertEqual(code, 0, output)
        self.assertEqual(sorted(p.relative_to(INSTALL_FOLDER).as_posix()
                                for p in INSTALL_FOLDER.rglob("*") if p.is_file()),
                         sorted(SHIPPED_FILES))
        for name in SHIPPED_FILES:
            self.assertEqual((INSTALL_FOLDER / name).read_bytes(), (DIST / name).read_bytes(), name)
        self.check("registered", INSTALLED_COMPONENT)

    def uninstall(self, package):
        code, output = self.msiexec("/x", package)
        self.assertEqual(code, 0, output)
        self.check("unregistered")
        self.assertFalse(INSTALL_FOLDER.exists(), list(INSTALL_FOLDER.rglob("*")))
        self.assertEqual(listed_versions(), [])
        registry = registry_text().lower()
        for name in sorted(self.names):
            self.assertNotIn(name, registry, "a key or value naming %s is left" % name)

    def check_written_as_registration_writes(self):
        """The package's keys and values are those that the component's own registration writes
        for the installed file, which replaces them, and whose removal leaves none."""
        installed = dump()
        self.assertTrue(installed)
        for arguments in (["/u"], []):
            code, output = run(REGSVR32_32 + arguments + [INSTALLED_COMPONENT])
            saved()
            self.assertEqual(code, 0, output)
            if arguments:
                self.assertEqual(dump(), [], "unregistration left keys that the package wrote")
        self.assertEqual(dump(), installed)

    def test_install_use_and_uninstall(self):
        self.assertEqual(sorted(row[2] for row in package_table(PACKAGE, "File")),
                         sorted(pathlib.PurePosixPath(f).name for f in SHIPPED_FILES),
                         "the package holds no other file")
        calls = first_calls()
        self.install(PACKAGE)

        [client_32] = self.copy_clients(DRIVE_C / "clients32", surrogate.CLIENT_32)
        [client_64] = self.copy_clients(DRIVE_C / "clients64", surrogate.CLIENT_64)
        session = self.session(standin=None, calls=surrogate.all_of(calls))
        # No library anywhere: both places that were searched are named.
        seen, records = self.ran(session.client(client_32, "direct", "DUAL", calls["DUAL"]), "no")
        name = calls["DUAL"][0].method.name
        for line in seen[name]:
            self.assertRegex(line, r"^ERR 8007007E .*Zarpenframework\.dll could not be loaded "
                             r"through the standard search nor from "
                             + re.escape("C:\\Program Files (x86)\\ZarpenQuintor\\") + "$")
        self.assertEqual(records, [])

        # The device library beside the component only, found there by every client.
        shutil.copy(STANDIN, INSTALL_FOLDER / "Zarpenframework.dll")
        try:
            for mode in ("direct", "server-progid"):
                self.check_client_calls(session, client_32, mode, calls, "no")
            self.check_client_calls(session, client_64, "server-clsid", calls, "yes")
            prefix64.end_processes()
            for host in (prefix64.SCRIPT_HOST_32, prefix64.SCRIPT_HOST_64):
                with self.subTest(host=host[0]):
                    self.check_scripts(session, host, calls)
        finally:
            prefix64.end_processes()
            (INSTALL_FOLDER / "Zarpenframework.dll").unlink()

        self.check_written_as_registration_writes()
        self.uninstall(PACKAGE)

    def test_install_upgrade_and_uninstall(self):
        earlier, later = product_version(PACKAGE), product_version(LATER_PACKAGE)
        self.assertLess([int(n) for n in earlier.split(".")], [int(n) for n in later.split(".")])
        self.install(PACKAGE)
        self.assertEqual(listed_versions(), [earlier])
        self.install(LATER_PACKAGE)
        # A major upgrade: the earlier product is gone, the later one alone is listed.
        self.assertEqual(listed_versions(), [later])
        # Nor can the earlier package go back over the later one.
        code, output = self.msiexec("/i", PACKAGE)
        self.assertNotEqual(code, 0, output)
        self.assertEqual(listed_versions(), [later])
        self.check("registered", INSTALLED_COMPONENT)
        self.uninstall(LATER_PACKAGE)


class RegistrationFree(DeployCase):
    """Wine answers CLSIDFromProgID for a registration-free class with an alias of its own, not the
    class identifier: a client asks the object it creates for its class's own interface, which
    only that class gives."""

    def application_folder(self, folder, assembly_folder=None, standin=True):
        """The component's assembly beside the programs, or in its own folder below them, which the
        platform also looks in; the stand-in in the folder of the component."""
        assembly = folder / assembly_folder if assembly_folder else folder
        assembly.mkdir(parents=True)
        for name in ("ZarpenQuintor.ocx", "ZarpenQuintor.X.manifest"):
            shutil.copy(DIST / name, assembly / name)
        if standin:
            shutil.copy(STANDIN, assembly / "Zarpenframework.dll")
        beside, embedded = self.copy_clients(folder, surrogate.CLIENT_32, EMBEDDED_CLIENT)
        shutil.copy(CLIENT_MANIFEST, folder / (beside.name + ".manifest"))
        return beside, embedded

    def test_every_class_from_the_programs_folder_with_nothing_registered(self):
        self.check("unregistered")
        every = surrogate.every_class_calls()
        session = self.session(standin=None, calls=surrogate.all_of(every))
        beside, embedded = self.application_folder(DRIVE_C / "app")
        for program in (beside, embedded):
            for mode in ("direct", "server-progid"):
                self.check_client_calls(session, program, mode, every, "no")
        host = DRIVE_C / "app" / "cscript.exe"
        shutil.copy(DRIVE_C / "windows" / "syswow64" / "cscript.exe", host)
        shutil.copy(CLIENT_MANIFEST, DRIVE_C / "app" / "cscript.exe.manifest")
        self.check_scripts(session, ["wine", windows_path(host), "//nologo"], first_calls())

        # The assembly in its own folder, where the standard search does not look: without the
        # library both places are named, with it beside the component the calls reach it.
        alone, _ = self.application_folder(DRIVE_C / "app2", "ZarpenQuintor.X", standin=False)
        seen, records = self.ran(session.client(alone, "direct", "DUAL", every["DUAL"][:1]), "no")
        self.assertRegex(seen[every["DUAL"][0].method.name][0],
                         r"^ERR 8007007E .*could not be loaded through the standard search nor "
                         r"from .*" + re.escape("\\app2\\ZarpenQuintor.X\\") + "$")
        shutil.copy(STANDIN, DRIVE_C / "app2" / "ZarpenQuintor.X" / "Zarpenframework.dll")
        self.check_client_calls(session, alone, "direct", {"DUAL": every["DUAL"]}, "no")
        self.check("unregistered")

        proxied = {name: [c for c in calls if c.method.through_a_proxy_by_slot()]
                   for name, calls in every.items()}
        for mode in ("mta-clsid", "mta-progid"):
            self.check_client_calls(session, beside, mode, proxied, "yes")
        # Wine's type-library marshaler loads the library that the manifest names with
        # LoadTypeLib, which registers it and its interfaces; no class is registered all the same.
        left = [line for line in dump() if not re.match(r"(32|64) (TypeLib|Interface)\\", line)]
        self.assertEqual(left, [])


if __name__ == "__main__":
    unittest.main()
