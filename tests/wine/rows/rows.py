"""End to end from a class's rows: a group class created by program identifier from VBScript and
JScript, and by a client that calls its slots and its Invoke (rows_client.cpp), against the
stand-in device library. Every call, every argument and every expectation (what the native
receives, what the caller sees) is derived here from the class's rows as its documentation
states them, tests/expected/<class>.rows, never from the component's own table. A test file
names its class with a GroupClass and picks the cases below that it runs."""

import itertools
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

EXPECTED = HERE.parents[1] / "expected"
STANDIN = pathlib.Path(os.environ.get("ZQ_STANDIN_DLL", "dist/standin/Zarpenframework.dll"))
VARIANTS = pathlib.Path(os.environ.get("ZQ_STANDIN_VARIANTS", "build/win/standin"))
CLIENT = pathlib.Path(os.environ.get("ZQ_ROWS_CLIENT", "rows_client.exe"))

LIBID = "{F1A704F7-98F9-408D-88F2-B2C8BFB6437E}"

# How a client reports a call that could not bind its entry: the description names the class and
# the method, then the library, or the library and the exact entry that it lacks.
FAILURES = {
    "library": r"%(method)s ERR 8007007E %(cls)s\.%(method)s: .*Zarpenframework\.dll.*",
    "entry": r"%(method)s ERR 8007007F %(cls)s\.%(method)s: .*Zarpenframework\.dll.* %(entry)s",
}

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


def after_call(arg, value, position, call):
    """What the caller's variable holds after a successful call."""
    before = initial(value)
    written = call.writes.get(position)
    if arg.kind == "ref-int16-address":
        return before if written is None else written
    if arg.kind in ("out-text", "out-text-raw"):
        # The native writes at most the buffer's bytes, then a NUL, which a whole buffer's own
        # NUL takes.
        buffer = " " * arg.room if written is None else (
            written[: arg.room] + "\0" + " " * arg.room)[: arg.room]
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
    if value is None:
        return "Empty"
    return "String" if isinstance(value, str) else "Integer"


def sample_call(row, holdings):
    """A call of the method with a value of its own for each argument, and the native writing
    into every argument that it can write into. The variants of the outputs hold, before the
    call, what holdings gives them in turn."""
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
        elif arg.kind in ("out-text", "out-text-raw"):
            args.append(Variable(next(holdings)))
            # Spaces around the answer are trimmed, the one inside stays.
            writes[position] = "  r%s x " % tag if arg.kind == "out-text" else "r" + tag
        elif arg.kind == "ref-text":
            args.append(Variable("status-text"))
            writes[position] = "ok"
        else:
            args.append(Variable("origem"))
            writes[position] = "destino final"
    # Returns beyond 16 bits, and ones whose low 16 bits are negative, down to -32768 (slot 3).
    returned = [row.slot + 1 + 65536, 40000 + row.slot, -(row.slot + 1), 32768 + row.slot - 3]
    return Call(row.method, args, returned[row.slot % 4], writes)


def plan_line(*fields):
    text = "\t".join(str(f) for f in fields)
    assert not any(c in text for c in "\r\n"), text
    return text + "\n"


def plan_argument(arg, value):
    """An argument of a call step: its kind, and the type an output's variant holds if it is not
    a text."""
    value = initial(value)
    form = arg.kind + ("/%d" % arg.room if arg.room else "")
    if isinstance(value, bool):
        value = -1 if value else 0
    if arg.kind in ("out-text", "out-text-raw") and not isinstance(value, str):
        form += ":EMPTY" if value is None else ":I2"
    return "%s=%s" % (form, "" if value is None else value)


class GroupClass:
    """A class as its clients and the registry know it, and its rows: those of its rows file, or
    the rows given."""

    def __init__(self, name, clsid=None, iid=None, earlier_iids=(), dispid_base=None, rows=None):
        self.name = name
        self.program_id = "ZarpenQuintor." + name
        self.clsid = clsid
        self.iid = iid
        self.earlier_iids = list(earlier_iids)
        self.dispid_base = dispid_base
        self.rows = read_rows(EXPECTED / (name + ".rows")) if rows is None else rows
        self.row = {r.method: r for r in self.rows}
        # An output's variant holds a text, a number or nothing before the call, by turns over the
        # class's outputs, so that a class with three outputs has each.
        holdings = itertools.cycle(["antes", 7, None])
        self.every_method = [sample_call(r, holdings) for r in self.rows]

    def record(self, call):
        row = self.row[call.method]
        received = ", ".join(native_form(a, v) for a, v in zip(row.args, call.args, strict=True))
        return "%s(%s) -> %d" % (row.entry, received, call.returned)

    def records(self, calls):
        return [self.record(c) for c in calls]

    def answer_rule(self, call):
        """The stand-in's script line for the call: its return and its writes."""
        writes = [
            "%d=%s" % (p, "null" if w is None else str(w) if isinstance(w, int)
                       else quoted(narrow(w)))
            for p, w in sorted(call.writes.items())
        ]
        return " ".join([self.row[call.method].entry, str(call.returned)] + writes)

    def expected_lines(self, call, client="vbs", failure=None):
        """Patterns of the lines a client prints for the call: its result, or its failure (a key
        of FAILURES; the early-bound client then shows the result it got all the same), then its
        shown arguments. JScript passes values, so its variables never change."""
        row = self.row[call.method]
        if failure is None:
            lines = [re.escape("%s %s %d" % (row.method, type_name(0, client),
                                             low16(call.returned)))]
        else:
            lines = [FAILURES[failure] % {"cls": re.escape(self.name),
                                          "method": re.escape(row.method),
                                          "entry": re.escape(row.entry)}]
        if failure is not None and client == "early":
            lines.append(re.escape(row.method + ".result ") +
                         ("Empty " if row.result == "variant" else "Integer 0"))
        for position, (arg, value) in enumerate(zip(row.args, call.args), 1):
            if not isinstance(value, Variable):
                continue
            changed = failure is None and client != "js"
            after = after_call(arg, value, position, call) if changed else value.initial
            lines.append(re.escape("%s.%d %s %s" % (row.method, position,
                                                    type_name(after, client), shown(after))))
        return lines

    def every_line(self, calls, client="vbs", failure=None):
        return [line for c in calls for line in self.expected_lines(c, client, failure)]

    def call_step(self, call):
        row = self.row[call.method]
        args = [plan_argument(a, v) for a, v in zip(row.args, call.args, strict=True)]
        return plan_line("call", row.slot, row.method, row.result, *args)


class RowsTest(unittest.TestCase):
    """What every case of a class needs: a session with the stand-in, the clients, and a check
    of what they print. A subclass sets subject to its GroupClass."""

    subject = None

    def session(self, standin=STANDIN, calls=()):
        session = Session(standin)
        self.addCleanup(session.close)
        session.answer([self.subject.answer_rule(c) for c in calls])
        return session

    def ended(self, code, output):
        seen, ended = clients.parse(output)
        self.assertTrue(ended, "the client did not run to its end:\n" + output)
        self.assertEqual(code, 0, output)
        return seen

    def run_script(self, session, language, calls, between=None):
        write = clients.vbscript if language == "vbs" else clients.jscript
        code, output = session.script(
            "client." + language,
            write(self.subject.program_id, [(c.method, c.args) for c in calls], between))
        return self.ended(code, output), output

    def run_client(self, session, plan):
        (session.dir / "plan.txt").write_text("".join(plan), encoding="utf-8")
        code, output = session.run(windows_path(CLIENT.resolve()), "plan.txt")
        self.assertNotRegex(output, r"(?m)^\S+\.strings ", "a call left strings alive")
        self.assertNotRegex(output, r"(?m)^\S+\.heap ", "a call misused the caller's heap")
        return self.ended(code, output), output

    def assertLines(self, output, patterns):
        """Every line of the output matches its pattern, END last."""
        lines = output.splitlines()
        for line, pattern in zip(lines, patterns + ["END"]):
            self.assertRegex(line, "^(?:%s)$" % pattern)
        self.assertEqual(len(lines), len(patterns) + 1, output)


def copy_in(library):
    """VBScript lines that put the library into the session folder, where the component finds it,
    after a line "library"."""
    return ['WScript.Echo "library"',
            'CreateObject("Scripting.FileSystemObject").CopyFile "%s", ".\\"'
            % windows_path(library.resolve())]


class EveryMethodCases:
    """Every method by name and by slot, with and without the library."""

    def test_vbscript_fails_without_the_library_then_calls_every_method_by_name(self):
        subject = self.subject
        calls = subject.every_method
        session = self.session(standin=None, calls=calls)
        _, output = self.run_script(session, "vbs", calls + calls, {len(calls): copy_in(STANDIN)})
        self.assertLines(output, subject.every_line(calls, failure="library") + ["library"] +
                         subject.every_line(calls))
        # Only the second pass reaches the native, one call per method in slot order.
        self.assertEqual(session.records(), subject.records(calls))

    def test_early_bound_client_reaches_every_slot_of_the_class_it_creates(self):
        subject = self.subject
        session = self.session(calls=subject.every_method)
        class_key = "CLSID\\" + subject.clsid
        keys = [(class_key + "\\ProgID", "", subject.program_id),
                (class_key + "\\InprocServer32", "ThreadingModel", "Apartment"),
                (class_key + "\\TypeLib", "", LIBID),
                (subject.program_id + "\\CLSID", "", subject.clsid)]
        iids = [subject.iid] + subject.earlier_iids
        plan = [plan_line("progid", subject.program_id)]
        plan += [plan_line("interface", iid) for iid in iids]
        plan += [plan_line("dispid", subject.rows[0].method)]
        plan += [plan_line("key", path, name) for path, name, _ in keys]
        plan += [subject.call_step(c) for c in subject.every_method]
        _, output = self.run_client(session, plan)
        identity = ["progid " + subject.clsid]
        identity += ["interface %s same" % iid for iid in iids]
        identity += ["dispid %s %08X" % (subject.rows[0].method, subject.dispid_base)]
        identity += ["key " + value for _, _, value in keys]
        self.assertLines(output, [re.escape(line) for line in identity] +
                         subject.every_line(subject.every_method, "early"))
        self.assertEqual(session.records(), subject.records(subject.every_method))

    def test_early_bound_client_without_the_library_fails_with_result_zero(self):
        subject = self.subject
        session = self.session(standin=None)
        plan = [plan_line("progid", subject.program_id)]
        plan += [subject.call_step(c) for c in subject.every_method]
        _, output = self.run_client(session, plan)
        self.assertLines(output, [re.escape("progid " + subject.clsid)] +
                         subject.every_line(subject.every_method, "early", failure="library"))
        self.assertEqual(session.records(), [])


class DecoyCases:
    """A library whose exports differ from the entries' names only in the suffix: the component
    binds the exact names and nothing else."""

    def test_decoys_beside_the_exact_names_leave_every_method_on_its_own_entry(self):
        subject = self.subject
        calls = subject.every_method
        session = self.session(standin=VARIANTS / "decoys" / "Zarpenframework.dll", calls=calls)
        _, output = self.run_script(session, "vbs", calls)
        self.assertLines(output, subject.every_line(calls))
        self.assertEqual(session.records(), subject.records(calls))

    def test_decoys_in_place_of_the_exact_names_are_not_found(self):
        subject = self.subject
        session = self.session(standin=VARIANTS / "decoys_only" / "Zarpenframework.dll")
        plan = [plan_line("progid", subject.program_id)]
        plan += [subject.call_step(c) for c in subject.every_method]
        _, output = self.run_client(session, plan)
        self.assertLines(output, [re.escape("progid " + subject.clsid)] +
                         subject.every_line(subject.every_method, "early", failure="entry"))
        self.assertEqual(session.records(), [])


# Texts that must go through whole: empty, 64 KiB (with a character of the code page outside
# ASCII last), and holding NUL characters. Each argument of a call gets a text of its own.
def empty_text(_position):
    return ""


def long_text(position):
    return chr(ord("a") + position) * 65535 + "\u00e9"


def nul_text(position):
    return "n\0%d\0" % position


TEXT_FORMS = {"empty": empty_text, "long": long_text, "nul": nul_text}


def text_call(row, form):
    """A call of the method with every text argument in the form, the native answering every
    output with a text of the same form (cut to its buffer)."""
    make = TEXT_FORMS[form]
    args, writes = [], {}
    for position, arg in enumerate(row.args, 1):
        if arg.kind == "in-text":
            text = make(position)
            args.append(Variable(text) if arg.room else text)
            if arg.room:
                writes[position] = make(position + 1)
        elif arg.kind == "in-int16":
            args.append(position)
        else:
            assert arg.kind in ("out-text", "out-text-raw"), arg
            args.append(Variable(None))
            writes[position] = make(position)
    return Call(row.method, args, row.slot + 1, writes)


def invoke_spec(arg, value):
    """An argument as VBScript passes a variable, by reference, or a number by value."""
    value = initial(value)
    if isinstance(value, int):
        return "value:I2:%d" % value
    return "ref:EMPTY:" if value is None else "ref:BSTR:" + value


def described(value):
    """The early-bound client's type name of a variable that Invoke was given."""
    return {type(None): "Empty", int: "Integer", str: "String"}[type(value)]


class TextCases:
    """Texts at the edges, through the slots and through Invoke as VBScript passes variables,
    against every method that takes or returns one; each call leaves as many strings alive as it
    found."""

    def test_empty_long_and_nul_holding_texts_go_through_whole(self):
        subject = self.subject
        texted = [r for r in subject.rows
                  if any(a.kind in ("in-text", "out-text", "out-text-raw") for a in r.args)]
        calls = [text_call(r, form) for form in TEXT_FORMS for r in texted]
        # The invokes repeat the slot calls, and the stand-in answers them with the same rules.
        session = self.session(calls=calls + calls)
        plan = [plan_line("progid", subject.program_id)]
        plan += [subject.call_step(c) for c in calls]
        plan += [plan_line("invoke", "%s.%d" % (c.method, i), "object", c.method, "-",
                           *[invoke_spec(a, v) for a, v in zip(subject.row[c.method].args, c.args)])
                 for i, c in enumerate(calls)]
        _, output = self.run_client(session, plan)
        expected = [re.escape("progid " + subject.clsid)] + subject.every_line(calls, "early")
        for i, c in enumerate(calls):
            label = "%s.%d" % (c.method, i)
            expected.append(re.escape("%s 00000000 -1 Integer %d" % (label, c.returned)))
            for position, (arg, value) in enumerate(zip(subject.row[c.method].args, c.args), 1):
                after = after_call(arg, value, position, c)
                expected.append(re.escape("%s.%d %s %s" % (label, position, described(after),
                                                           shown(after))))
        self.assertLines(output, expected)
        self.assertEqual(session.records(), subject.records(calls + calls))
