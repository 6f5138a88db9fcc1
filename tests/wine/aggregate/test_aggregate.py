"""End to end: clsQuintor created by program identifier from VBScript and by a client that calls
its slots, beside objects of the four group classes, against the stand-in device library. Every
call and every expectation is derived here from the class's rows as its documentation states them,
tests/expected/clsQuintor.rows, and from the group classes' rows files, never from the component's
own tables. The rows-driven helpers are those of every class's end-to-end test (rows.py)."""

import os
import pathlib
import re
import sys
import unittest

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "rows"))
import rows  # noqa: E402
from rows import Call, Variable, plan_line, windows_path  # noqa: E402

PROBE = pathlib.Path(os.environ.get("ZQ_DISPATCH_PROBE", "dispatch_probe.exe"))

AGGREGATE = rows.GroupClass(
    "clsQuintor", clsid="{73E200A8-C371-4354-B915-BD8F127482D4}",
    iid="{224F9585-78E0-49E7-9E12-1216F83B6EA9}",
    earlier_iids=["{F525B2EF-2313-4396-B34D-8703C5318735}",
                  "{B1D8647E-C3F3-408F-89B1-B78667D34C2E}",
                  "{F4992230-37D4-45FB-B13C-665278CA4A77}"], dispid_base=0x600302CB)
PROGRAM_ID = AGGREGATE.program_id
CLSID = AGGREGATE.clsid
# The group classes' dispatch identifier bases and method counts.
GROUP_DISPIDS = {"MODEM": (0x60030015, 31), "ECF": (0x600300B7, 189), "DUAL": (0x6003002F, 23),
                 "UTIL": (0x6003001D, 25)}
UNKNOWN_NAME = "80020006"
MEMBER_NOT_FOUND = "80020003"
# The entry suffix tells a twin row's group.
GROUP_OF_SUFFIX = [("_ECF_Zarpen", "ECF"), ("_MODEM_ZarpenFramework", "MODEM"),
                   ("_DUAL_ZarpenFramework", "DUAL"), ("_Zarpen", "UTIL"),
                   ("_ZarpenFramework", "UTIL")]


def twins_of(path):
    return {line.split()[1]: line.split()[2] for line in path.read_text(encoding="ascii").splitlines()
            if line.strip() and not line.startswith("#")}


ROW = AGGREGATE.row
TWIN = twins_of(rows.EXPECTED / "clsQuintor.rows")

# The non-fiscal printer has no rows file of its own: its twins are the aggregate's rows under
# their twins' names.
GROUPS = {name: rows.GroupClass(name) for name in ("ECF", "MODEM", "UTIL")}
GROUPS["DUAL"] = rows.GroupClass("DUAL", rows=[
    r._replace(method=TWIN[r.method]) for r in AGGREGATE.rows
    if r.entry.endswith("_DUAL_ZarpenFramework")])


def group_of(row):
    return next(group for suffix, group in GROUP_OF_SUFFIX if row.entry.endswith(suffix))


def twin_call(call):
    """The same call made of the twin on its group object."""
    group = group_of(ROW[call.method])
    return group, Call(TWIN[call.method], call.args, call.returned, call.writes)


EVERY_METHOD = AGGREGATE.every_method

# One day at the counter on one object: a fiscal receipt, a receipt-printer text, an SMS through
# the by-reference readers, and a setting kept through the utility methods.
DAY = [
    Call("iCFAbrir_ECF", ["123.456.789-09", "Maria da Silva", "Rua das Flores, 10"], 1),
    Call("iCFVender_ECF", ["II", "2", "3,50", "D$", "0,50", "7891000100103", "UN", "Cafe"], 1),
    Call("iCFTotalizarCupom_ECF", ["D$", "1,00"], 1),
    Call("iCFEfetuarPagamento_ECF", ["Dinheiro", "10,00", ""], 1),
    Call("iCFEncerrar_ECF", ["0", "Obrigado, volte sempre"], 1),
    Call("regVelocidade", ["9600"], 1),
    Call("iImprimirTexto", ["Pedido 42 pronto", 16], 1),
    Call("rStatusImpressora", [], 65536 + 3),
    Call("regPorta_MODEM", ["COM3"], 1),
    Call("tEnviarSms_MODEM", ["+5511999990000", "Pedido 42 pronto"], 1),
    # The caller's texts are the native's buffers, and come back whole, untrimmed.
    Call("rReceberSms_MODEM", [Variable(" " * 4), Variable(" " * 16), Variable(" " * 10),
                               Variable(" " * 8), Variable(" " * 40)], 1,
         {1: "3", 2: "+5511988887777", 3: "18/12/2026", 4: "10:30:00",
          5: "Chego em 5 minutos"}),
    Call("rRetornarImei_MODEM", [Variable("?" * 15)], 1, {1: "356938035643809"}),
    # A caller's text too short for the answer keeps its own length.
    Call("rRetornarOperadora_MODEM", [Variable("")], 1, {1: "Operadora Vivo"}),
    Call("regAlteraValorChave", ["Quintor", "Loja", "42"], 1),
    Call("regRetornaValorChave", ["Quintor", "Loja", Variable("")], 1, {3: " 42 "}),
    Call("eDefinirProduto", ["Quintor"], 1),
]

# Names that the class lacks: the eight group methods without a twin, and group names without
# their group's mark.
ABSENT_NAMES = ["eTrocarBandeja", "regGeral_DUAL", "regGeral_MODEM", "regGeral_GERAL",
                "regGeral_START", "iSelecionarImpressao_QL7700", "tCarregarChaveRSA",
                "tCarregarChaveRSA_Arquivo", "comEnviarDados", "comReceberDados", "iCFVender",
                "rReceberSms", "regPorta", "regGeral"]


class AggregateTest(rows.RowsTest):
    subject = AGGREGATE


class EveryMethod(AggregateTest):
    def test_vbscript_calls_every_method_by_name_and_each_makes_its_twins_call(self):
        session = self.session(calls=EVERY_METHOD)
        _, output = self.run_script(session, "vbs", EVERY_METHOD)
        self.assertLines(output, AGGREGATE.every_line(EVERY_METHOD))
        self.assertEqual(session.records(), AGGREGATE.records(EVERY_METHOD))

    def test_early_bound_client_reaches_every_slot_whatever_its_place_in_the_listing(self):
        session = self.session(calls=EVERY_METHOD)
        class_key = "CLSID\\" + CLSID
        keys = [(class_key + "\\ProgID", "", PROGRAM_ID),
                (class_key + "\\InprocServer32", "ThreadingModel", "Apartment"),
                (class_key + "\\TypeLib", "", rows.LIBID),
                (PROGRAM_ID + "\\CLSID", "", CLSID)]
        iids = [AGGREGATE.iid] + AGGREGATE.earlier_iids
        plan = [plan_line("progid", PROGRAM_ID)]
        plan += [plan_line("interface", iid) for iid in iids]
        plan += [plan_line("dispid", name) for name in
                 ("iEnviarBMP", "eDefinirProduto", "eConfigurarServidorGprs_MODEM",
                  "rStatusGaveta_ECF")]
        plan += [plan_line("key", path, name) for path, name, _ in keys]
        plan += [AGGREGATE.call_step(c) for c in EVERY_METHOD]
        _, output = self.run_client(session, plan)
        identity = ["progid " + CLSID]
        identity += ["interface %s same" % iid for iid in iids]
        identity += ["dispid iEnviarBMP 600302CB", "dispid eDefinirProduto 600302D7",
                     "dispid eConfigurarServidorGprs_MODEM 600303B9",
                     "dispid rStatusGaveta_ECF 600303CE"]
        identity += ["key " + value for _, _, value in keys]
        self.assertLines(output, [re.escape(line) for line in identity] +
                         AGGREGATE.every_line(EVERY_METHOD, "early"))
        records = session.records()
        self.assertEqual(records, AGGREGATE.records(EVERY_METHOD))
        self.assertTrue(records[44].startswith("eAguardarRecepcao_Zarpen("), records[44])
        self.assertTrue(records[238].startswith("eConfigurarServidorGprs_MODEM_ZarpenFramework("),
                        records[238])


    def test_early_bound_client_without_the_library_fails_every_slot_as_its_twin_does(self):
        session = self.session(standin=None)
        plan = [plan_line("progid", PROGRAM_ID)]
        plan += [AGGREGATE.call_step(c) for c in EVERY_METHOD]
        _, output = self.run_client(session, plan)
        # The failure names the aggregate's method; result 0 and untouched variables, as the
        # twin's failure leaves them.
        expected = AGGREGATE.every_line(EVERY_METHOD, "early", failure="library")
        self.assertLines(output, [re.escape("progid " + CLSID)] + expected)
        self.assertEqual(session.records(), [])


class Twins(AggregateTest):
    def test_objects_of_all_five_classes_live_at_once_and_each_twin_makes_the_same_call(self):
        """Each method on clsQuintor, then its twin on the group object, all five objects alive
        throughout: each pair makes one native call each, the same but for the four readers'
        output forms."""
        made, between = [], {0: ['Set g%s = CreateObject("ZarpenQuintor.%s")' % (g, g)
                                 for g in GROUPS] + ["Set aggregate = o"]}
        for call in EVERY_METHOD:
            group, twin = twin_call(call)
            between[len(made)] = between.get(len(made), []) + ["Set o = aggregate"]
            made.append((AGGREGATE, call))
            between[len(made)] = ["Set o = g" + group]
            made.append((GROUPS[group], twin))
        calls = [call for _, call in made]
        session = self.session(calls=EVERY_METHOD)
        _, output = self.run_script(session, "vbs", calls, between)
        self.assertLines(output, [line for subject, call in made
                                  for line in subject.expected_lines(call)])
        records = session.records()
        self.assertEqual(records, [subject.record(call) for subject, call in made])
        differing = [calls[i].method for i in range(0, len(calls), 2)
                     if records[i] != records[i + 1]]
        self.assertEqual(differing, ["rRetornarImei_MODEM", "rRetornarOperadora_MODEM",
                                     "rReceberSms_MODEM", "rReceberDadosCsd_MODEM"])


class Day(AggregateTest):
    def test_a_whole_day_on_one_object_from_vbscript(self):
        session = self.session(calls=DAY)
        _, output = self.run_script(session, "vbs", DAY)
        self.assertEqual(session.records(), AGGREGATE.records(DAY))
        self.assertLines(output, AGGREGATE.every_line(DAY))


class Dispatch(AggregateTest):
    def test_names_and_identifiers_the_class_lacks_fail_in_dispatch_with_no_native_call(self):
        session = self.session(calls=EVERY_METHOD)
        group_ids = [base + slot for base, count in GROUP_DISPIDS.values() for slot in range(count)]
        present = ["comEnviarDados_OCX", "regGeral_ECF", "regVelocidade_MODEM"]
        members = ABSENT_NAMES + present + ["0x%08X" % d for d in group_ids]
        code, output = session.run(windows_path(PROBE.resolve()), PROGRAM_ID, *members)
        self.assertEqual(code, 0, output)
        expected = ["name %s %s FFFFFFFF" % (n, UNKNOWN_NAME) for n in ABSENT_NAMES]
        expected += ["name %s 00000000 %08X" % (n, AGGREGATE.dispid_base + ROW[n].slot)
                     for n in present]
        expected += ["dispid %08X %s" % (d, MEMBER_NOT_FOUND) for d in group_ids]
        self.assertEqual(output.splitlines(), expected + ["END"])
        self.assertEqual(session.records(), [])


if __name__ == "__main__":
    unittest.main()
