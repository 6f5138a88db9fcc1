"""End to end: ECF created by program identifier from VBScript and JScript, and by a client that
calls its slots and its Invoke, against the stand-in device library. Every call, every argument
and every expectation (what the native receives, what the caller sees) is derived here from the
class's rows as its documentation states them, tests/expected/ECF.rows, never from the
component's own table."""

import os
import pathlib
import re
import sys
import unittest
from typing import NamedTuple

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "dual"))
import clients  # noqa: E402
from clients import Variable, shown  # noqa: E402
from test_dual import quoted  # noqa: E402
from wine_session import Session, windows_path  # noqa: E402

ROWS_FILE = HERE.parents[1] / "expected" / "ECF.rows"
STANDIN = pathlib.Path(os.environ.get("ZQ_STANDIN_DLL", "dist/Zarpenframework.dll"))
CLIENT = pathlib.Path(os.environ.get("ZQ_ECF_CLIENT", "ecf_client.exe"))

# Who the class is to clients and to the registry.
PROGRAM_ID = "ZarpenQuintor.ECF"
CLSID = "{9FF5A9BC-8E0C-4133-88E0-89A2560E53A3}"
IID = "{83CD0C27-02AE-489A-8E19-31BBFE029562}"
EARLIER_IID = "{813E8BF4-A15A-4785-AFE5-FDAE13DFCB2F}"
LIBID = "{F1A704F7-98F9-408D-88F2-B2C8BFB6437E}"
DISPID_BASE = 0x600300B7

# How a client reports a call that could not bind its entry: the description names the library.
MISSING_LIBRARY = r"%s ERR 8007007E ECF\.%s: .*Zarpenframework\.dll.*"


class Arg(NamedTuple):
    name: str
    kind: str
    room: int  # the buffer of an output, or the answer room of an in-text; 0 for none


class Row(NamedTuple):
    slot: int
    method: str
    entry: str
    result: str  # int16 or variant
    args: tuple


def read_rows(path):
    rows = []
    for line in path.read_text(encoding="ascii").splitlines():
        if not line.strip() or line.startswith("#"):
            continue
        slot, method, _twin, entry, result, *args = line.split()
        parsed = []
        for a in args:
            name, _, kind = a.partition(":")
            kind, _, room = kind.partition("/")
            parsed.append(Arg(name, kind, int(room or 0)))
        rows.append(Row(int(slot), method, entry, result, tuple(parsed)))
    return rows


ROWS = read_rows(ROWS_FILE)
ROW = {r.method: r for r in ROWS}

def low16(value):
    value &= 0xFFFF
    return value - 0x10000 if value >= 0x8000 else value


class Call(NamedTuple):
    """One call of a method: its arguments (values, or Variables for the arguments that the
    clients show), what the native returns, and what it writes into which argument (1-based
    position: a text, an integer, or None for a null cell)."""

    method: str
    args: list
    returned: int
    writes: dict = {}

    @property
    def row(self):
        return ROW[self.method]


def initial(value):
    return value.initial if isinstance(value, Variable) else value


def narrow(text):
    return text.encode("cp1252")


def native_form(arg, value):
    """An argument as the stand-in records it."""
    value = initial(value)
    if arg.kind == "in-text":
        return quoted(narrow(value))
    if arg.kind in ("in-int16", "ref-int16-value"):
        return str(value)
    if arg.kind == "in-flag":
        return "-1" if value else "0"
    if arg.kind == "ref-int16-address":
        return "&%d" % value
    if arg.kind in ("out-text", "out-text-raw"):
        return quoted(b" " * arg.room)
    if arg.kind == "ref-text":
        return quoted(narrow(value))
    assert arg.kind == "ref-text-address", arg
    return "&" + quoted(narrow(value))


def record(call):
    row = call.row
    received = ", ".join(native_form(a, v) for a, v in zip(row.args, call.args, strict=True))
    return "%s(%s) -> %d" % (row.entry, received, call.returned)


def answer_rule(call):
    """The stand-in's script line for the call: its return and its writes."""
    writes = [
        "%d=%s" % (p, "null" if w is None else str(w) if isinstance(w, int) else quoted(narrow(w)))
        for p, w in sorted(call.writes.items())
    ]
    return " ".join([call.row.entry, str(call.returned)] + writes)


def after_call(arg, value, position, call):
    """What the caller's variable holds after a successful call."""
    before = initial(value)
    written = call.writes.get(position)
    if arg.kind == "ref-int16-address":
        return before if written is None else written
    if arg.kind in ("out-text", "out-text-raw"):
        buffer = " " * arg.room if written is None else (
            written + "\0" + " " * (arg.room - len(written) - 1))
        return buffer.strip(" ") if arg.kind == "out-text" else buffer
    if arg.kind == "ref-text" and written is not None:
        # The native writes into the caller's own length, then a NUL if there is room for it.
        kept = written[: len(before)]
        return kept + ("\0" + before[len(kept) + 1:] if len(kept) < len(before) else "")
    if arg.kind == "ref-text-address" and position in call.writes:
        return "" if written is None else written
    return before


def type_name(value, client):
    if client == "js":
        return "string" if isinstance(value, str) else "number"
    return "String" if isinstance(value, str) else "Integer"


def expected_lines(call, client="vbs", succeeded=True):
    """Patterns of the lines a client prints for the call: its result, or its failure (and, from
    the early-bound client, the result it got all the same), then its shown arguments. JScript
    passes values, so its variables never change."""
    row = call.row
    if succeeded:
        lines = [re.escape("%s %s %d" % (row.method, type_name(0, client), low16(call.returned)))]
    else:
        lines = [MISSING_LIBRARY % (re.escape(row.method), re.escape(row.method))]
    if not succeeded and client == "early":
        lines.append(re.escape(row.method + ".result ") +
                     ("Empty " if row.result == "variant" else "Integer 0"))
    for position, (arg, value) in enumerate(zip(row.args, call.args), 1):
        if not isinstance(value, Variable):
            continue
        changed = succeeded and client != "js"
        after = after_call(arg, value, position, call) if changed else value.initial
        lines.append(re.escape("%s.%d %s %s" % (row.method, position, type_name(after, client),
                                                shown(after))))
    return lines


def every_line(calls, client="vbs", succeeded=True):
    return [line for c in calls for line in expected_lines(c, client, succeeded)]


def sample_call(row):
    """A call of the method with a value of its own for each argument, and the native writing
    into every argument that it can write into."""
    args, writes = [], {}
    for position, arg in enumerate(row.args, 1):
        tag = "%d.%d" % (row.slot, position)
        if arg.kind == "in-text" and arg.room == 0:
            args.append("t" + tag)
        elif arg.kind == "in-text":
            args.append(Variable("t" + tag))
            writes[position] = "answer"  # dropped: the caller's text stays
        elif arg.kind == "in-int16":
            args.append(-(row.slot * 10 + position))
        elif arg.kind == "in-flag":
            args.append(row.slot % 2 == 1)
        elif arg.kind == "ref-int16-value":
            args.append(Variable(row.slot + position))
        elif arg.kind == "ref-int16-address":
            args.append(Variable(5))
            writes[position] = -row.slot
        elif arg.kind == "out-text":
            # Spaces around the answer are trimmed, the one inside stays.
            args.append(Variable("antes"))
            writes[position] = "  r%s x " % tag
        elif arg.kind == "out-text-raw":
            args.append(Variable("antes"))
            writes[position] = "r" + tag
        elif arg.kind == "ref-text":
            args.append(Variable("status-text"))
            writes[position] = "ok"
        else:
            args.append(Variable("origem"))
            writes[position] = "destino final"
    # Returns beyond 16 bits, and ones whose low 16 bits are negative, down to -32768 (slot 3).
    returned = [row.slot + 1 + 65536, 40000 + row.slot, -(row.slot + 1), 32768 + row.slot - 3]
    return Call(row.method, args, returned[row.slot % 4], writes)


EVERY_METHOD = [sample_call(r) for r in ROWS]


def plan_line(*fields):
    text = "\t".join(str(f) for f in fields)
    assert not any(c in text for c in "\r\n"), text
    return text + "\n"


def plan_value(value):
    value = initial(value)
    if isinstance(value, bool):
        return -1 if value else 0
    return value


def call_step(call):
    row = call.row
    args = ["%s%s=%s" % (a.kind, "/%d" % a.room if a.room else "", plan_value(v))
            for a, v in zip(row.args, call.args, strict=True)]
    return plan_line("call", row.slot, row.method, row.result, *args)


class EcfTest(unittest.TestCase):
    def session(self, standin=STANDIN, calls=()):
        session = Session(standin)
        self.addCleanup(session.close)
        session.answer([answer_rule(c) for c in calls])
        return session

    def ended(self, code, output):
        seen, ended = clients.parse(output)
        self.assertTrue(ended, "the client did not run to its end:\n" + output)
        self.assertEqual(code, 0, output)
        return seen

    def run_script(self, session, language, calls, between=None):
        write = clients.vbscript if language == "vbs" else clients.jscript
        code, output = session.script(
            "client." + language, write(PROGRAM_ID, [(c.method, c.args) for c in calls], between))
        return self.ended(code, output), output

    def run_client(self, session, plan):
        (session.dir / "plan.txt").write_text("".join(plan), encoding="utf-8")
        code, output = session.run(windows_path(CLIENT.resolve()), "plan.txt")
        return self.ended(code, output), output

    def assertLines(self, output, patterns):
        """Every line of the output matches its pattern, END last."""
        lines = output.splitlines()
        for line, pattern in zip(lines, patterns + ["END"]):
            self.assertRegex(line, "^(?:%s)$" % pattern)
        self.assertEqual(len(lines), len(patterns) + 1, output)


class EveryMethod(EcfTest):
    def test_vbscript_fails_without_the_library_then_calls_every_method_by_name(self):
        session = self.session(standin=None, calls=EVERY_METHOD)
        copy_in = ['WScript.Echo "library"',
                   'CreateObject("Scripting.FileSystemObject").CopyFile "%s", ".\\"'
                   % windows_path(STANDIN.resolve())]
        _, output = self.run_script(
            session, "vbs", EVERY_METHOD + EVERY_METHOD, {len(EVERY_METHOD): copy_in})
        self.assertLines(output, every_line(EVERY_METHOD, succeeded=False) + ["library"] +
                         every_line(EVERY_METHOD))
        # Only the second pass reaches the native, one call per method in slot order.
        self.assertEqual(session.records(), [record(c) for c in EVERY_METHOD])

    def test_early_bound_client_reaches_every_slot_of_the_class_it_creates(self):
        session = self.session(calls=EVERY_METHOD)
        class_key = "CLSID\\" + CLSID
        keys = [(class_key + "\\ProgID", "", PROGRAM_ID),
                (class_key + "\\InprocServer32", "ThreadingModel", "Apartment"),
                (class_key + "\\TypeLib", "", LIBID),
                (PROGRAM_ID + "\\CLSID", "", CLSID)]
        plan = [plan_line("progid", PROGRAM_ID), plan_line("interface", IID),
                plan_line("interface", EARLIER_IID), plan_line("dispid", ROWS[0].method)]
        plan += [plan_line("key", path, name) for path, name, _ in keys]
        plan += [call_step(c) for c in EVERY_METHOD]
        _, output = self.run_client(session, plan)
        identity = ["progid " + CLSID, "interface %s same" % IID, "interface %s same" % EARLIER_IID,
                    "dispid %s %08X" % (ROWS[0].method, DISPID_BASE)]
        identity += ["key " + value for _, _, value in keys]
        self.assertLines(output, [re.escape(line) for line in identity] +
                         every_line(EVERY_METHOD, "early"))
        self.assertEqual(session.records(), [record(c) for c in EVERY_METHOD])

    def test_early_bound_client_without_the_library_fails_with_result_zero(self):
        session = self.session(standin=None)
        plan = [plan_line("progid", PROGRAM_ID)] + [call_step(c) for c in EVERY_METHOD]
        _, output = self.run_client(session, plan)
        self.assertLines(output, [re.escape("progid " + CLSID)] +
                         every_line(EVERY_METHOD, "early", succeeded=False))
        self.assertEqual(session.records(), [])


RECEIPT = [
    Call("iCFAbrir", ["123.456.789-09", "Maria da Silva", "Rua das Flores, 10"], 1),
    Call("iCFVender", ["II", "2", "3,50", "D$", "0,50", "7891000100103", "UN", "Cafe"], 1),
    Call("iCFVender", ["T18", "1,5", "10,00", "D%", "10", "42", "KG", "Queijo"], 1),
    Call("iCFTotalizarCupom", ["D$", "1,00"], 1),
    Call("iCFEfetuarPagamento", ["Dinheiro", "10,00", ""], 1),
    Call("iCFEfetuarPagamento", ["Cartao de Credito", "9,00", "visa 1x"], 1),
    Call("iCFEncerrar", ["0", "Obrigado, volte sempre"], 1),
]

# The native rewrites the origin: it puts a text of its own into the cell.
TICKET = [
    Call("iCFBPAbrir", [Variable("Sao Paulo"), "Rio de Janeiro", "RJ", "Via Dutra", "Viacao Azul",
                        "12", "34", "1", "2", "01/02/2026", "12.345.678-9", "Joao Souza",
                        "Rua B, 5"], 1, {1: "SAO PAULO (TIETE)"}),
    Call("iCFBPVender", ["T18", "120,00", "D$", "0,00", "Passagem"], 1),
    Call("iCFEncerrarPadrao", [], 1),
]

READERS = [
    Call("rStatusImpressora", [Variable("")], 0, {1: " Pronta "}),
    Call("rRetornarInformacao", ["7", Variable("")], 0, {2: "x" * 1500}),
    Call("rCFSaldoAPagar", [Variable("")], 0, {1: "0,00"}),
    Call("rStatusGaveta", [Variable(0)], 65537, {1: 1}),
    Call("rCFVerificarStatusInt", [Variable(3)], 40000),
    Call("rCFVerificarStatusStr", [Variable("??????????")], 2, {1: "ABERTO"}),
    Call("eInterpretarAviso", [11, Variable("")], -1, {2: "Pouco papel"}),
    # Constants are passed by value: the native receives them all the same.
    Call("rCFVerificarStatusInt", [9], 4),
    Call("rCFVerificarStatusStr", ["abc"], 5, {1: "xy"}),
    Call("rStatusGaveta", [6], 6, {1: -6}),
]

# JScript passes every argument by value, numbers as 32-bit integers.
JS_READERS = [
    Call("rStatusImpressora", [Variable("antes")], 0, {1: "Pronta"}),
    Call("rStatusGaveta", [Variable(3)], 1, {1: -12}),
    Call("rCFVerificarStatusInt", [Variable(7)], 2),
    Call("rCFVerificarStatusStr", [Variable("status")], 3, {1: "ok"}),
    Call("iCFBPAbrir", [Variable("Campinas")] + ["c%d" % i for i in range(2, 14)], 4, {1: "Santos"}),
    Call("eInterpretarAviso", [2, Variable("")], 65536 + 9, {2: "Aviso"}),
]


class Documents(EcfTest):
    def test_a_fiscal_receipt_and_a_passenger_ticket_then_readers_from_both_languages(self):
        for language, calls in (("vbs", RECEIPT + TICKET + READERS), ("js", JS_READERS)):
            with self.subTest(language=language):
                session = self.session(calls=calls)
                _, output = self.run_script(session, language, calls)
                self.assertEqual(session.records(), [record(c) for c in calls])
                self.assertLines(output, every_line(calls, language))


# Late-bound calls with each argument form, to the four kinds of by-reference parameter. The
# native answers each method with the same rule: a return, and a write where it can write.
NATIVE_ANSWERS = {
    "rCFVerificarStatusInt": (1, {}),
    "rStatusGaveta": (2, {1: -12}),
    "rCFVerificarStatusStr": (3, {1: "ok"}),
    "iCFBPAbrir": (4, {1: "Rio"}),
}
TICKET_TEXTS = ["value:BSTR:d%d" % i for i in range(2, 14)]
SUCCESS = "00000000"
TYPE_MISMATCH = "80020005"


class Case(NamedTuple):
    """A late-bound call: the arguments as form:type:value (see ecf_client.cpp), the status
    expected (None: whatever the platform's own Invoke answers, a failure), what the native
    receives for the first argument, and what that argument's variable holds afterwards."""

    label: str
    method: str
    specs: list
    status: str
    received: str
    after: str
    named: str = "-"


def ticket(origin):
    return [origin] + TICKET_TEXTS


INVOKE_CASES = [
    # ref-int16-value: the native gets the value; the variable keeps it, type included.
    Case("value-ref-i2", "rCFVerificarStatusInt", ["ref:I2:7"], SUCCESS, "7", "Integer 7"),
    Case("value-ref-i4", "rCFVerificarStatusInt", ["ref:I4:1234"], SUCCESS, "1234", "Long 1234"),
    Case("value-ref-empty", "rCFVerificarStatusInt", ["ref:EMPTY:"], SUCCESS, "0", "Empty "),
    Case("value-ref-bstr", "rCFVerificarStatusInt", ["ref:BSTR:12"], SUCCESS, "12", "String 12"),
    Case("value-typed-i2", "rCFVerificarStatusInt", ["typed:I2:7"], SUCCESS, "7", "Integer 7"),
    Case("value-i2", "rCFVerificarStatusInt", ["value:I2:7"], SUCCESS, "7", "Integer 7"),
    Case("value-i4", "rCFVerificarStatusInt", ["value:I4:1234"], SUCCESS, "1234", "Long 1234"),
    Case("value-bstr", "rCFVerificarStatusInt", ["value:BSTR:12"], SUCCESS, "12", "String 12"),
    Case("value-ref-text", "rCFVerificarStatusInt", ["ref:BSTR:abc"], TYPE_MISMATCH, None,
         "String abc"),
    Case("value-text", "rCFVerificarStatusInt", ["value:BSTR:abc"], TYPE_MISMATCH, None,
         "String abc"),
    Case("value-ref-overflow", "rCFVerificarStatusInt", ["ref:I4:70000"], TYPE_MISMATCH, None,
         "Long 70000"),
    Case("value-typed-i4", "rCFVerificarStatusInt", ["typed:I4:1234"], TYPE_MISMATCH, None,
         "Long 1234"),
    # ref-int16-address: the native writes into the variable, which then holds a 16-bit integer.
    Case("address-ref-i2", "rStatusGaveta", ["ref:I2:5"], SUCCESS, "&5", "Integer -12"),
    Case("address-ref-i4", "rStatusGaveta", ["ref:I4:1234"], SUCCESS, "&1234", "Integer -12"),
    Case("address-ref-empty", "rStatusGaveta", ["ref:EMPTY:"], SUCCESS, "&0", "Integer -12"),
    Case("address-ref-bstr", "rStatusGaveta", ["ref:BSTR:12"], SUCCESS, "&12", "Integer -12"),
    Case("address-typed-i2", "rStatusGaveta", ["typed:I2:5"], SUCCESS, "&5", "Integer -12"),
    Case("address-i2", "rStatusGaveta", ["value:I2:5"], SUCCESS, "&5", "Integer 5"),
    Case("address-i4", "rStatusGaveta", ["value:I4:5"], SUCCESS, "&5", "Long 5"),
    Case("address-ref-text", "rStatusGaveta", ["ref:BSTR:abc"], TYPE_MISMATCH, None, "String abc"),
    # ref-text: the native writes into a copy as long as the caller's text.
    Case("text-ref-bstr", "rCFVerificarStatusStr", ["ref:BSTR:status-text"], SUCCESS,
         '"status-text"', "String ok\\x00tus-text"),
    Case("text-ref-empty", "rCFVerificarStatusStr", ["ref:EMPTY:"], SUCCESS, '""', "String "),
    Case("text-ref-i2", "rCFVerificarStatusStr", ["ref:I2:7"], SUCCESS, '"7"', "String o"),
    Case("text-ref-i4", "rCFVerificarStatusStr", ["ref:I4:1234"], SUCCESS, '"1234"',
         "String ok\\x004"),
    Case("text-typed-bstr", "rCFVerificarStatusStr", ["typed:BSTR:status-text"], SUCCESS,
         '"status-text"', "String ok\\x00tus-text"),
    Case("text-bstr", "rCFVerificarStatusStr", ["value:BSTR:status-text"], SUCCESS,
         '"status-text"', "String status-text"),
    Case("text-i2", "rCFVerificarStatusStr", ["value:I2:7"], SUCCESS, '"7"', "Integer 7"),
    Case("text-ref-object", "rCFVerificarStatusStr", ["ref:DISPATCH:"], TYPE_MISMATCH, None,
         "VarType9 "),
    # ref-text-address: the native replaces the text that the cell designates.
    Case("cell-ref-bstr", "iCFBPAbrir", ticket("ref:BSTR:origem"), SUCCESS, '&"origem"',
         "String Rio"),
    Case("cell-ref-empty", "iCFBPAbrir", ticket("ref:EMPTY:"), SUCCESS, '&""', "String Rio"),
    Case("cell-ref-i2", "iCFBPAbrir", ticket("ref:I2:7"), SUCCESS, '&"7"', "String Rio"),
    Case("cell-typed-bstr", "iCFBPAbrir", ticket("typed:BSTR:origem"), SUCCESS, '&"origem"',
         "String Rio"),
    Case("cell-bstr", "iCFBPAbrir", ticket("value:BSTR:origem"), SUCCESS, '&"origem"',
         "String origem"),
    Case("cell-ref-object", "iCFBPAbrir", ticket("ref:DISPATCH:"), TYPE_MISMATCH, None,
         "VarType9 "),
    # Named arguments and wrong counts are not adapted.
    Case("named-address", "rStatusGaveta", ["ref:I2:5"], None, None, "Integer 5", "status"),
    Case("named-text", "rCFVerificarStatusStr", ["ref:BSTR:abc"], None, None, "String abc",
         "status"),
    Case("no-argument", "rStatusGaveta", [], None, None, None),
    Case("two-arguments", "rCFVerificarStatusInt", ["ref:I2:1", "ref:I2:2"], None, None,
         "Integer 1"),
    Case("ticket-short", "iCFBPAbrir", ticket("ref:BSTR:origem")[:-1], None, None,
         "String origem"),
]


def invoke_record(case):
    """What the stand-in records of a case's call: its first argument as the case says, the
    others (the passenger ticket's texts) as the values they are."""
    rest = "".join(", " + quoted(narrow(spec.split(":")[2])) for spec in case.specs[1:])
    return "%s(%s%s) -> %d" % (ROW[case.method].entry, case.received, rest,
                               NATIVE_ANSWERS[case.method][0])


class ByReference(EcfTest):
    def test_invoke_takes_each_argument_form_and_leaves_the_rest_to_the_platform(self):
        session = self.session()
        session.answer([answer_rule(Call(m, [], r, w)) for m, (r, w) in NATIVE_ANSWERS.items()])
        failing = [c for c in INVOKE_CASES if c.status != SUCCESS]
        plan = [plan_line("progid", PROGRAM_ID)]
        plan += [plan_line("invoke", c.label, via, c.method, c.named, *c.specs)
                 for via, cases in (("object", INVOKE_CASES), ("typeinfo", failing))
                 for c in cases]
        seen, _ = self.run_client(session, plan)
        for case in INVOKE_CASES:
            with self.subTest(case=case.label):
                answer = seen[case.label]
                if case.after is not None:
                    self.assertEqual(seen[case.label + ".1"], [case.after] * len(answer))
                if case.status == SUCCESS:
                    returned = NATIVE_ANSWERS[case.method][0]
                    self.assertEqual(answer, ["%s -1 Integer %d" % (SUCCESS, returned)])
                    continue
                # The component's answer is the platform's own, argument error index included
                # (Wine 8's Invoke leaves the index as the caller set it).
                ours, platform = answer
                self.assertEqual(ours, platform)
                self.assertRegex(ours, r"^%s\w* -?\d+ Empty $" % (case.status or "8002"))
        self.assertEqual(session.records(),
                         [invoke_record(c) for c in INVOKE_CASES if c.status == SUCCESS])


if __name__ == "__main__":
    unittest.main()
