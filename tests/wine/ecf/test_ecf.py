"""ECF end to end: every method from its rows (rows.py), a fiscal receipt and a passenger ticket
from VBScript, readers from VBScript and JScript, and late-bound by-reference argument forms
against the platform's own Invoke, against the stand-in device library."""

import pathlib
import sys
import unittest
from typing import NamedTuple

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "rows"))
import rows  # noqa: E402
from rows import Call, Variable, narrow, plan_line, quoted  # noqa: E402

ECF = rows.GroupClass(
    "ECF", clsid="{9FF5A9BC-8E0C-4133-88E0-89A2560E53A3}",
    iid="{83CD0C27-02AE-489A-8E19-31BBFE029562}",
    earlier_iids=["{813E8BF4-A15A-4785-AFE5-FDAE13DFCB2F}"], dispid_base=0x600300B7)


class EcfTest(rows.RowsTest):
    subject = ECF


class EveryMethod(rows.EveryMethodCases, EcfTest):
    pass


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
                self.assertEqual(session.records(), ECF.records(calls))
                self.assertLines(output, ECF.every_line(calls, language))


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


BAD_PARAM_COUNT = "8002000E"


class Case(NamedTuple):
    """A late-bound call: the arguments as form:type:value (see rows_client.cpp), the status
    expected (None: a wrong argument count), what the native
    receives for the first argument, and what that argument's variable holds afterwards."""

    label: str
    method: str
    forms: list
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
    # Named arguments are taken as positional ones; wrong counts are not adapted.
    Case("named-address", "rStatusGaveta", ["ref:I2:5"], SUCCESS, "&5", "Integer -12", "status"),
    Case("named-text", "rCFVerificarStatusStr", ["ref:BSTR:abc"], SUCCESS, '"abc"',
         "String ok\\x00", "status"),
    Case("no-argument", "rStatusGaveta", [], None, None, None),
    Case("two-arguments", "rCFVerificarStatusInt", ["ref:I2:1", "ref:I2:2"], None, None,
         "Integer 1"),
    Case("ticket-short", "iCFBPAbrir", ticket("ref:BSTR:origem")[:-1], None, None,
         "String origem"),
]


def invoke_record(case):
    """What the stand-in records of a case's call: its first argument as the case says, the
    others (the passenger ticket's texts) as the values they are."""
    rest = "".join(", " + quoted(narrow(form.split(":")[2])) for form in case.forms[1:])
    return "%s(%s%s) -> %d" % (ECF.row[case.method].entry, case.received, rest,
                               NATIVE_ANSWERS[case.method][0])


class ByReference(EcfTest):
    def test_invoke_takes_each_argument_form_and_leaves_the_rest_to_the_platform(self):
        session = self.session(calls=[Call(m, [], r, w) for m, (r, w) in NATIVE_ANSWERS.items()])
        failing = [c for c in INVOKE_CASES if c.status != SUCCESS]
        plan = [plan_line("progid", ECF.program_id)]
        plan += [plan_line("invoke", c.label, via, c.method, c.named, *c.forms)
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
                # The component's answer is the platform's own, but that a type mismatch names
                # the first argument by its index in rgvarg, as the contract of Invoke has it
                # (Wine 8's Invoke leaves the index as the caller set it, -1 here), and that a
                # wrong count is one whatever the arguments hold (Wine 8 answers a type mismatch
                # for a wrong count of variables).
                ours, platform = answer
                status, index, result = ours.split(" ", 2)
                expected = case.status or BAD_PARAM_COUNT
                if case.status is not None:
                    self.assertEqual(status, platform.split(" ", 2)[0])
                self.assertEqual([status, result], [expected, "Empty "])
                named = case.status == TYPE_MISMATCH
                self.assertEqual(int(index), len(case.forms) - 1 if named else -1)
        self.assertEqual(session.records(),
                         [invoke_record(c) for c in INVOKE_CASES if c.status == SUCCESS])


# JScript passes every argument by value, and VBScript a constant or an expression: an output given
# as a plain value beside a by-reference integer stays as the caller passed it, its text neither
# freed nor replaced (the client watches the heap), and the native still answers into a buffer.
PLAIN_OUTPUTS = {
    "rCFVerificarStatus": ["value:BSTR:antes", "value:I2:7"],
    "rLerDecimais": ["value:BSTR:antes", "value:EMPTY:", "value:I4:2", "value:I2:3"],
    "rStatusUltimoCmd": ["value:BSTR:erro", "value:BSTR:aviso", "value:I2:1", "value:BSTR:4"],
}
SHOWN = {"BSTR": "String %s", "EMPTY": "Empty %s", "I4": "Long %s", "I2": "Integer %s"}


class PlainOutputs(EcfTest):
    def test_plain_outputs_beside_by_reference_integers_stay_as_passed(self):
        session = self.session(calls=[Call(m, [], 5, {1: "pronta"}) for m in PLAIN_OUTPUTS])
        plan = [plan_line("progid", ECF.program_id)]
        plan += [plan_line("invoke", m, "object", m, "-", *forms)
                 for m, forms in PLAIN_OUTPUTS.items()]
        seen, _ = self.run_client(session, plan)
        for method, forms in PLAIN_OUTPUTS.items():
            with self.subTest(method=method):
                self.assertEqual(seen[method], ["%s -1 Integer 5" % SUCCESS])
                for position, form in enumerate(forms, 1):
                    _, held, value = form.split(":")
                    self.assertEqual(seen["%s.%d" % (method, position)], [SHOWN[held] % value])
        self.assertEqual(len(session.records()), len(PLAIN_OUTPUTS))


if __name__ == "__main__":
    unittest.main()
