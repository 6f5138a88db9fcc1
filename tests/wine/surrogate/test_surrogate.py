"""End to end: 64-bit clients of every class of the component, which a 64-bit process cannot load,
served by the platform's DLL surrogate in the 64-bit prefix of these tests. A 64-bit C++ client
creates each class by program identifier and by class identifier and calls its methods early-bound
(slots on the proxy of the default interface) and late-bound; a VBScript script in the 64-bit
script host calls them by name. Every answer, every output and every call that the stand-in device
library records must be those of an in-process call, which the 32-bit client and the 32-bit
script host make in the same prefix with the same registration."""

import os
import pathlib
import sys
import unittest

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "dual"))
import clients  # noqa: E402
import prefix64  # noqa: E402
from wine_session import Session, windows_path  # noqa: E402

STANDIN = pathlib.Path(os.environ.get("ZQ_STANDIN_DLL", "dist/standin/Zarpenframework.dll"))
COMPONENT = pathlib.Path(os.environ.get("ZQ_COMPONENT", "dist/ZarpenQuintor.ocx"))
CLIENT_32 = pathlib.Path(os.environ.get("ZQ_APARTMENT_CLIENT", "apartment_client.exe"))
CLIENT_64 = pathlib.Path(os.environ.get("ZQ_CLIENT_64", "clients64/apartment_client.exe"))
REGISTRY_CHECK = pathlib.Path(os.environ.get("ZQ_REGISTRY_CHECK", "com_registry_check.exe"))

IN_PROCESS = "direct"
# As script hosts and .NET ask: for any server, which for a 64-bit client is the surrogate.
THROUGH_SURROGATE = ("server-progid", "server-clsid")

BY_REFERENCE = {"ref-int16-value", "ref-int16-address", "ref-text", "ref-text-address",
                "out-text", "out-text-raw"}

# Wine 8 carries no error object across processes, as it carries none between apartments: a
# client calling a slot learns the status and that the interface reports errors, but finds no
# error object on its thread. Late-bound callers get the description in the EXCEPINFO.
NO_ERROR_OBJECT = "<no error object>"

SPACES = " " * 512

# One method of ECF for each argument kind and for the VARIANT result: its arguments as the
# client's fields, the stand-in's answer (its return, then what it writes), what a client sees
# (the result, then each by-reference argument after the call) and what the native receives.
ECF_KINDS = [
    # in-text
    ("iCFVender", ["FF", "1", "2,50", "D", "0,10", "789", "UN", "Caf\u00e9"], "7",
     "Integer 7", '("FF", "1", "2,50", "D", "0,10", "789", "UN", "Caf\\xe9") -> 7'),
    # in-int16
    ("eEnviarComando", ["1B", "-300", "2"], "65538", "Integer 2", '("1B", -300, 2) -> 65538'),
    # in-flag
    ("eTEF_TravarTeclado", ["-1"], "-1", "Integer -1", "(-1) -> -1"),
    # ref-int16-value: only the value travels; the caller's variable keeps it
    ("rCFVerificarStatusInt", ["-5"], "4", "Integer 4 Integer -5", "(-5) -> 4"),
    # ref-int16-address
    ("rStatusGaveta", ["1"], "3 1=7", "Integer 3 Integer 7", "(&1) -> 3"),
    # ref-text: the answer comes back over the caller's text, at its whole length
    ("rCFVerificarStatusStr", ["abcdef"], '4 1="OK"', 'Integer 4 String "OK\\u0000def"',
     '("abcdef") -> 4'),
    # ref-text-address
    ("iCFBPAbrir", ["S\u00e3o Paulo"] + list("bcdefghijklm"), '12 1="Rio"',
     'Integer 12 String "Rio"',
     '(&"S\\xe3o Paulo", %s) -> 12' % ", ".join('"%s"' % c for c in "bcdefghijklm")),
    # out-text: trimmed
    ("rLerAliquotas", ["antes"], '5 1="18,00 12,00"', 'Integer 5 String "18,00 12,00\\u0000"',
     '("%s") -> 5' % SPACES),
    # out-text-raw: the whole buffer
    ("rCFSaldoAPagar", [""], '11 1="12,50"', 'Integer 11 String "12,50\\u0000%s"' % SPACES[6:],
     '("%s") -> 11' % SPACES),
    # the VARIANT result
    ("eInterpretarAviso", ["3", ""], '9 2="aviso x"', 'Integer 9 String "aviso x\\u0000"',
     '(3, "%s") -> 9' % SPACES),
]


class Method:
    def __init__(self, slot, name, entry, listed_at, kinds):
        self.slot, self.name, self.entry, self.listed_at, self.kinds = (
            slot, name, entry, listed_at, kinds)

    def through_a_proxy_by_slot(self):
        """Wine 8's type-library marshaler gives a proxy's slot the parameters of the function
        listed at that slot's place, so the aggregate class's slots that its type library lists
        elsewhere reach their method with garbled arguments, or bring the surrogate down: in any
        proxy, the other apartments' too. Those are called by name only, as scripts call them."""
        return self.listed_at == self.slot

    def any_call(self, returned):
        """Arguments that tell each position apart in the stand-in's record."""
        fields = [any_field(kind, i + 1) for i, kind in enumerate(self.kinds)]
        return Call(self, fields, str(returned))


def any_field(kind, position):
    if kind in ("in-int16", "ref-int16-value", "ref-int16-address"):
        return str(-position)
    if kind == "in-flag":
        return "-1"
    return "%s%d" % (kind[0], position)


class Call:
    def __init__(self, method, fields, rule):
        self.method, self.fields, self.rule = method, fields, rule

    def line(self):
        assert not any(c in f for f in self.fields for c in "\t\r\n"), self.fields
        return "\t".join([self.method.name] + self.fields) + "\n"


_methods = {}


def component_methods():
    """{class name: [Method]} for every class that the component has, as the client lists them."""
    if not _methods:
        with SurrogateSession() as session:
            code, output = session.run("wine", windows_path(CLIENT_32), "methods")
        assert code == 0, output
        for line in output.splitlines():
            class_name, name, entry, listed_at, *kinds = line.split("\t")
            listed = _methods.setdefault(class_name, [])
            listed.append(Method(len(listed), name, entry, int(listed_at), kinds))
    return _methods


def every_class_calls():
    """{class name: a call of each of its methods}, each native entry answering a value of its own:
    a method of the aggregate class and its group twin share their entry and its answer."""
    returns = {}
    for methods in component_methods().values():
        for m in methods:
            returns.setdefault(m.entry, 100 + len(returns))
    return {name: [m.any_call(returns[m.entry]) for m in methods]
            for name, methods in component_methods().items()}


def all_of(calls_by_class):
    return [call for calls in calls_by_class.values() for call in calls]


def ecf_kind_calls():
    ecf = {m.name: m for m in component_methods()["ECF"]}
    return [Call(ecf[name], fields, rule) for name, fields, rule, _, _ in ECF_KINDS]


def vbs_literal(kind, field):
    if kind == "in-flag":
        return "True" if field == "-1" else "False"
    if kind in ("in-int16", "ref-int16-value", "ref-int16-address"):
        return field
    return clients.vbs_text(field)


# Prints what the C++ client prints for a call: the result and each by-reference argument after
# it, a text quoted with everything outside printable ASCII as \uXXXX (Asc gives the code page's
# byte, which is the character for the Latin-1 range; Wine's VBScript has no AscW).
VBS_REPORT = r'''
Sub Report(name, r, outputs)
  If Err.Number <> 0 Then
    WScript.Echo name & " ERR " & Hex(Err.Number) & " " & Err.Description
  Else
    Dim line, v
    line = name & " " & Value(r)
    For Each v In outputs
      line = line & " " & Value(v)
    Next
    WScript.Echo line
  End If
  Err.Clear
End Sub
Function Value(v)
  Select Case TypeName(v)
    Case "String"
      Value = "String " & Quoted(v)
    Case "Empty"
      Value = "Empty"
    Case Else
      Value = TypeName(v) & " " & v
  End Select
End Function
Function Quoted(s)
  Dim i, c, out
  out = """"
  For i = 1 To Len(s)
    c = Asc(Mid(s, i, 1))
    If c = 34 Or c = 92 Then
      out = out & "\" & Chr(c)
    ElseIf c >= 32 And c < 127 Then
      out = out & Chr(c)
    Else
      out = out & "\u" & Right("000" & Hex(c), 4)
    End If
  Next
  Quoted = out & """"
End Function
'''


def vbscript(calls_by_class):
    """Creates each class by its program identifier and calls by name, a by-reference argument
    through a variable, the others as constants; reports each call as <class>.<method>."""
    lines = [
        "On Error Resume Next",
        'Set shell = CreateObject("WScript.Shell")',
        'WScript.Echo "arch " & shell.Environment("Process")("PROCESSOR_ARCHITECTURE")',
    ]
    for class_name, calls in calls_by_class.items():
        lines += [
            'Set o = CreateObject("ZarpenQuintor.%s")' % class_name,
            'If Err.Number <> 0 Then WScript.Echo "create ERR " & Hex(Err.Number) & " " & '
            "Err.Description",
            "Err.Clear",
        ]
        lines += [line for call in calls for line in vbs_call(class_name, call)]
    lines.append('WScript.Echo "END"')
    return "\n".join(lines) + "\n" + VBS_REPORT


def vbs_call(class_name, call):
    lines, arguments, variables = [], [], []
    for i, (kind, field) in enumerate(zip(call.method.kinds, call.fields)):
        if kind in BY_REFERENCE:
            variables.append("a%d" % i)
            lines.append("a%d = %s" % (i, vbs_literal(kind, field)))
            arguments.append(variables[-1])
        else:
            arguments.append(vbs_literal(kind, field))
    return lines + [
        "r = Empty",
        "r = o.%s(%s)" % (call.method.name, ", ".join(arguments)),
        'Report "%s.%s", r, Array(%s)' % (class_name, call.method.name, ", ".join(variables)),
    ]


class SurrogateSession(Session):
    """A session folder whose programs run in the 64-bit prefix. Each activation through the
    surrogate starts a dllhost.exe with the client's current folder and environment, which Wine
    never ends: closing the session ends them."""

    def run(self, *command, extra_env=None):
        return prefix64.run(list(command), self.dir / "output.txt", cwd=self.dir,
                            base_env=self.environment(extra_env))

    def fresh_records(self):
        self.log.unlink(missing_ok=True)

    def client(self, program, mode, class_name, calls):
        """Runs the C++ client: (exit code, {method: [lines]} , whether it ended, records)."""
        (self.dir / "calls.txt").write_text("".join(c.line() for c in calls), encoding="utf-8")
        self.fresh_records()
        code, output = self.run("wine", windows_path(program), "calls.txt", mode, class_name)
        seen, ended = clients.parse(output)
        return code, output, seen, ended, self.records()

    def script(self, host, text):
        self.fresh_records()
        (self.dir / "client.vbs").write_text(text.replace("\n", "\r\n"), encoding="latin-1")
        code, output = self.run(*host, "client.vbs")
        seen, ended = clients.parse(output)
        return code, output, seen, ended, self.records()

    def close(self):
        prefix64.end_processes()
        super().close()


def answers(calls):
    """One rule per entry: twins' calls ask for the same answer."""
    return sorted({"%s %s" % (c.method.entry, c.rule) for c in calls})


class SurrogateCase(unittest.TestCase):
    def session(self, standin=STANDIN, calls=()):
        session = SurrogateSession(standin)
        self.addCleanup(session.close)
        session.answer(answers(calls))
        return session

    def ran(self, result, proxy):
        code, output, seen, ended, records = result
        self.assertTrue(ended, "the client did not run to its end:\n" + output)
        self.assertEqual(code, 0, output)
        if proxy is not None:
            self.assertEqual(seen.get("proxy"), [proxy], output)
        return seen, records


class CppClients(SurrogateCase):
    def check_through_surrogate_as_in_process(self, session, class_name, calls):
        """The in-process answers and records, after the surrogate's were found to be the same."""
        local, local_records = self.ran(
            session.client(CLIENT_32, IN_PROCESS, class_name, calls), "no")
        for mode in THROUGH_SURROGATE:
            with self.subTest(class_name=class_name, mode=mode):
                seen, records = self.ran(session.client(CLIENT_64, mode, class_name, calls), "yes")
                self.assertEqual(records, local_records)
                for call in calls:
                    self.assertEqual(seen[call.method.name], local[call.method.name],
                                     call.method.name)
        return local, local_records

    def test_every_class_answers_through_the_surrogate_as_in_process(self):
        every = every_class_calls()
        session = self.session(calls=all_of(every))
        for class_name, every_call in every.items():
            calls = [c for c in every_call if c.method.through_a_proxy_by_slot()]
            local, records = self.check_through_surrogate_as_in_process(session, class_name, calls)
            # Early-bound first, then late-bound: each pass reaches every native entry once.
            self.assertEqual(len(records), 2 * len(calls), class_name)
            for call, record in zip(calls, records):
                self.assertRegex(record, r"^%s\(.*\) -> %s$" % (call.method.entry, call.rule))
                for line in local[call.method.name]:
                    self.assertRegex(line, r"^Integer %s( |$)" % call.rule, call.fields)
            self.assertEqual(records[:len(calls)], records[len(calls):])

    def test_every_argument_kind_and_the_variant_result_cross_both_ways(self):
        calls = ecf_kind_calls()
        session = self.session(calls=calls)
        local, records = self.check_through_surrogate_as_in_process(session, "ECF", calls)
        expected = ["%s%s" % (c.method.entry, record) for c, (*_, record) in zip(calls, ECF_KINDS)]
        self.assertEqual(records, expected * 2)
        for name, _, _, answer, _ in ECF_KINDS:
            self.assertEqual(local[name], [answer, answer], name)

    def test_without_the_library_the_failure_and_its_description_cross(self):
        session = self.session(standin=None)
        for class_name, methods in component_methods().items():
            calls = [methods[0].any_call(0)]
            name = methods[0].name
            local, _ = self.ran(session.client(CLIENT_32, IN_PROCESS, class_name, calls), "no")
            early, late = local[name]
            self.assertRegex(late, r"^ERR 8007007E %s\.%s: .*Zarpenframework\.dll" % (
                class_name, name))
            description = late.split(" ", 2)[2]
            self.assertTrue(early.endswith(" " + description), early)
            with self.subTest(class_name=class_name):
                seen, records = self.ran(
                    session.client(CLIENT_64, "server-clsid", class_name, calls), "yes")
                proxied_early, proxied_late = seen[name]
                self.assertEqual(proxied_late, late)
                self.assertIn(proxied_early, [early, early[:-len(description)] + NO_ERROR_OBJECT])
                self.assertEqual(records, [])


class ScriptClients(SurrogateCase):
    def check_scripts(self, session, calls_by_class):
        """The 64-bit script host through the surrogate beside the 32-bit one in process."""
        text = vbscript(calls_by_class)
        local, local_records = self.ran(session.script(prefix64.SCRIPT_HOST_32, text), None)
        seen, records = self.ran(session.script(prefix64.SCRIPT_HOST_64, text), None)
        self.assertEqual(local.pop("arch"), ["x86"])
        self.assertEqual(seen.pop("arch"), ["AMD64"])
        self.assertEqual(seen, local)
        self.assertEqual(records, local_records)
        return local, local_records

    def test_the_64_bit_script_host_calls_every_method_of_every_class_by_name(self):
        every = every_class_calls()
        local, records = self.check_scripts(self.session(calls=all_of(every)), every)
        self.assertEqual(len(records), len(all_of(every)))
        for (class_name, call), record in zip(
                [(name, call) for name, calls in every.items() for call in calls], records):
            self.assertRegex(record, r"^%s\(.*\) -> %s$" % (call.method.entry, call.rule))
            answers = local["%s.%s" % (class_name, call.method.name)]
            self.assertEqual(len(answers), 1, call.method.name)
            self.assertRegex(answers[0], r"^Integer %s( |$)" % call.rule)

    def test_the_64_bit_script_host_passes_every_argument_kind_by_name(self):
        calls = ecf_kind_calls()
        local, records = self.check_scripts(self.session(calls=calls), {"ECF": calls})
        self.assertEqual(records, ["%s%s" % (c.method.entry, record)
                                   for c, (*_, record) in zip(calls, ECF_KINDS)])
        for name, _, _, answer, _ in ECF_KINDS:
            self.assertEqual(local["ECF." + name], [answer], name)

    def test_without_the_library_the_64_bit_script_host_gets_the_failure_described(self):
        first = {name: [methods[0].any_call(0)] for name, methods in component_methods().items()}
        local, records = self.check_scripts(self.session(standin=None), first)
        for class_name, (call,) in first.items():
            name = "%s.%s" % (class_name, call.method.name)
            self.assertRegex(local[name][0], r"^ERR 8007007E %s: .*Zarpenframework\.dll" % name)
        self.assertEqual(records, [])


class RegistryViews(unittest.TestCase):
    """Wine finds keys across the views where Windows does not: the registry check reads what a
    64-bit client needs in the 64-bit view, and that unregistration takes it all back."""

    def check(self, *arguments):
        code, output = prefix64.run(["wine", windows_path(REGISTRY_CHECK), *arguments],
                                    str(prefix64.PREFIX) + ".check.txt")
        self.assertEqual(code, 0, output)

    def test_registration_writes_the_64_bit_view_and_unregistration_clears_it(self):
        module = windows_path(COMPONENT.resolve())
        self.check("registered", module)
        prefix64.register(COMPONENT.resolve(), unregister=True)
        try:
            self.check("unregistered")
        finally:
            prefix64.register(COMPONENT.resolve())
        self.check("registered", module)


if __name__ == "__main__":
    unittest.main()
