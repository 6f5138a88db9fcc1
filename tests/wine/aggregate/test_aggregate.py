"""End to end: clsQuintor created by program identifier from VBScript and by a client that calls
its slots, beside objects of the four group classes, against the stand-in device library. Every
call and every expectation is derived here from the class's rows as its documentation states them,
tests/expected/clsQuintor.rows, and from the group classes' rows files, never from the component's
own tables. The rows-driven helpers are those of the ECF end-to-end test."""

import os
import pathlib
import re
import sys
import unittest
from unittest import mock

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "ecf"))
import test_ecf as rows_driver  # noqa: E402
from clients import Variable  # noqa: E402
from wine_session import windows_path  # noqa: E402

EXPECTED = HERE.parents[1] / "expected"
PROBE = pathlib.Path(os.environ.get("ZQ_DISPATCH_PROBE", "dispatch_probe.exe"))

PROGRAM_ID = "ZarpenQuintor.clsQuintor"
CLSID = "{73E200A8-C371-4354-B915-BD8F127482D4}"
IID = "{224F9585-78E0-49E7-9E12-1216F83B6EA9}"
EARLIER_IIDS = ["{F525B2EF-2313-4396-B34D-8703C5318735}", "{B1D8647E-C3F3-408F-89B1-B78667D34C2E}",
                "{F4992230-37D4-45FB-B13C-665278CA4A77}"]
LIBID = "{F1A704F7-98F9-408D-88F2-B2C8BFB6437E}"
DISPID_BASE = 0x600302CB
# The group classes' dispatch identifier bases and method counts.
GROUP_DISPIDS = {"MODEM": (0x60030015, 31), "ECF": (0x600300B7, 189), "DUAL": (0x6003002F, 23),
                 "UTIL": (0x6003001D, 25)}
UNKNOWN_NAME = "80020006"
MEMBER_NOT_FOUND = "80020003"
# The entry suffix tells a twin row's group.
GROUP_OF_SUFFIX = [("_ECF_Zarpen", "ECF"), ("_MODEM_ZarpenFramework", "MODEM"),
                   ("_DUAL_ZarpenFramework", "DUAL"), ("_Zarpen", "UTIL"),
                   ("_ZarpenFramework", "UTIL")]


def call_kind(rows):
    """A Call of the rows-driven helpers whose row is looked up among the given rows."""

    class RowsCall(rows_driver.Call):
        __slots__ = ()
        row = property(lambda self: rows[self.method])

    return RowsCall


def twins_of(path):
    return {line.split()[1]: line.split()[2] for line in path.read_text(encoding="ascii").splitlines()
            if line.strip() and not line.startswith("#")}


ROWS = rows_driver.read_rows(EXPECTED / "clsQuintor.rows")
ROW = {r.method: r for r in ROWS}
TWIN = twins_of(EXPECTED / "clsQuintor.rows")
Aggregate = call_kind(ROW)

# The non-fiscal printer has no rows file of its own: its twins are the aggregate's rows unchanged.
GROUP_ROWS = {name: {r.method: r for r in rows_driver.read_rows(EXPECTED / (name + ".rows"))}
              for name in ("ECF", "MODEM", "UTIL")}
GROUP_ROWS["DUAL"] = {TWIN[r.method]: r for r in ROWS if r.entry.endswith("_DUAL_ZarpenFramework")}
Group = {name: call_kind(rows) for name, rows in GROUP_ROWS.items()}


def group_of(row):
    return next(group for suffix, group in GROUP_OF_SUFFIX if row.entry.endswith(suffix))


def twin_call(call):
    """The same call made of the twin on its group object."""
    group = group_of(call.row)
    return group, Group[group](TWIN[call.method], call.args, call.returned, call.writes)


EVERY_METHOD = [Aggregate(*rows_driver.sample_call(r)) for r in ROWS]

# One day at the counter on one object: a fiscal receipt, a receipt-printer text, an SMS through
# the by-reference readers, and a setting kept through the utility methods.
DAY = [
    Aggregate("iCFAbrir_ECF", ["123.456.789-09", "Maria da Silva", "Rua das Flores, 10"], 1),
    Aggregate("iCFVender_ECF", ["II", "2", "3,50", "D$", "0,50", "7891000100103", "UN", "Cafe"], 1),
    Aggregate("iCFTotalizarCupom_ECF", ["D$", "1,00"], 1),
    Aggregate("iCFEfetuarPagamento_ECF", ["Dinheiro", "10,00", ""], 1),
    Aggregate("iCFEncerrar_ECF", ["0", "Obrigado, volte sempre"], 1),
    Aggregate("regVelocidade", ["9600"], 1),
    Aggregate("iImprimirTexto", ["Pedido 42 pronto", 16], 1),
    Aggregate("rStatusImpressora", [], 65536 + 3),
    Aggregate("regPorta_MODEM", ["COM3"], 1),
    Aggregate("tEnviarSms_MODEM", ["+5511999990000", "Pedido 42 pronto"], 1),
    # The caller's texts are the native's buffers, and come back whole, untrimmed.
    Aggregate("rReceberSms_MODEM", [Variable(" " * 4), Variable(" " * 16), Variable(" " * 10),
                                    Variable(" " * 8), Variable(" " * 40)], 1,
              {1: "3", 2: "+5511988887777", 3: "18/12/2026", 4: "10:30:00",
               5: "Chego em 5 minutos"}),
    Aggregate("rRetornarImei_MODEM", [Variable("?" * 15)], 1, {1: "356938035643809"}),
    # A caller's text too short for the answer keeps its own length.
    Aggregate("rRetornarOperadora_MODEM", [Variable("")], 1, {1: "Operadora Vivo"}),
    Aggregate("regAlteraValorChave", ["Quintor", "Loja", "42"], 1),
    Aggregate("regRetornaValorChave", ["Quintor", "Loja", Variable("")], 1, {3: " 42 "}),
    Aggregate("eDefinirProduto", ["Quintor"], 1),
]

# Names that the class lacks: the eight group methods without a twin, and group names without
# their group's mark.
ABSENT_NAMES = ["eTrocarBandeja", "regGeral_DUAL", "regGeral_MODEM", "regGeral_GERAL",
                "regGeral_START", "iSelecionarImpressao_QL7700", "tCarregarChaveRSA",
                "tCarregarChaveRSA_Arquivo", "comEnviarDados", "comReceberDados", "iCFVender",
                "rReceberSms", "regPorta", "regGeral"]


class AggregateTest(rows_driver.EcfTest):
    def run_script(self, session, language, calls, between=None):
        write = rows_driver.clients.vbscript
        code, output = session.script(
            "client.vbs", write(PROGRAM_ID, [(c.method, c.args) for c in calls], between))
        return self.ended(code, output), output


class EveryMethod(AggregateTest):
    def test_vbscript_calls_every_method_by_name_and_each_makes_its_twins_call(self):
        session = self.session(calls=EVERY_METHOD)
        _, output = self.run_script(session, "vbs", EVERY_METHOD)
        self.assertLines(output, rows_driver.every_line(EVERY_METHOD))
        self.assertEqual(session.records(), [rows_driver.record(c) for c in EVERY_METHOD])

    def test_early_bound_client_reaches_every_slot_whatever_its_place_in_the_listing(self):
        session = self.session(calls=EVERY_METHOD)
        class_key = "CLSID\\" + CLSID
        keys = [(class_key + "\\ProgID", "", PROGRAM_ID),
                (class_key + "\\InprocServer32", "ThreadingModel", "Apartment"),
                (class_key + "\\TypeLib", "", LIBID),
                (PROGRAM_ID + "\\CLSID", "", CLSID)]
        plan = [rows_driver.plan_line("progid", PROGRAM_ID)]
        plan += [rows_driver.plan_line("interface", iid) for iid in [IID] + EARLIER_IIDS]
        plan += [rows_driver.plan_line("dispid", name) for name in
                 ("iEnviarBMP", "eDefinirProduto", "eConfigurarServidorGprs_MODEM",
                  "rStatusGaveta_ECF")]
        plan += [rows_driver.plan_line("key", path, name) for path, name, _ in keys]
        plan += [rows_driver.call_step(c) for c in EVERY_METHOD]
        _, output = self.run_client(session, plan)
        identity = ["progid " + CLSID]
        identity += ["interface %s same" % iid for iid in [IID] + EARLIER_IIDS]
        identity += ["dispid iEnviarBMP 600302CB", "dispid eDefinirProduto 600302D7",
                     "dispid eConfigurarServidorGprs_MODEM 600303B9",
                     "dispid rStatusGaveta_ECF 600303CE"]
        identity += ["key " + value for _, _, value in keys]
        self.assertLines(output, [re.escape(line) for line in identity] +
                         rows_driver.every_line(EVERY_METHOD, "early"))
        records = session.records()
        self.assertEqual(records, [rows_driver.record(c) for c in EVERY_METHOD])
        self.assertTrue(records[44].startswith("eAguardarRecepcao_Zarpen("), records[44])
        self.assertTrue(records[238].startswith("eConfigurarServidorGprs_MODEM_ZarpenFramework("),
                        records[238])


    def test_early_bound_client_without_the_library_fails_every_slot_as_its_twin_does(self):
        session = self.session(standin=None)
        plan = [rows_driver.plan_line("progid", PROGRAM_ID)]
        plan += [rows_driver.call_step(c) for c in EVERY_METHOD]
        _, output = self.run_client(session, plan)
        # The failure names the aggregate's method; result 0 and untouched variables, as the
        # twin's failure leaves them.
        with mock.patch.object(rows_driver, "MISSING_LIBRARY",
                               r"%s ERR 8007007E clsQuintor\.%s: .*Zarpenframework\.dll.*"):
            expected = rows_driver.every_line(EVERY_METHOD, "early", succeeded=False)
        self.assertLines(output, [re.escape("progid " + CLSID)] + expected)
        self.assertEqual(session.records(), [])


class Twins(AggregateTest):
    def test_objects_of_all_five_classes_live_at_once_and_each_twin_makes_the_same_call(self):
        """Each method on clsQuintor, then its twin on the group object, all five objects alive
        throughout: each pair makes one native call each, the same but for the four readers'
        output forms."""
        calls, between = [], {0: ['Set g%s = CreateObject("ZarpenQuintor.%s")' % (g, g)
                                  for g in GROUP_ROWS] + ["Set aggregate = o"]}
        for call in EVERY_METHOD:
            group, twin = twin_call(call)
            between[len(calls)] = between.get(len(calls), []) + ["Set o = aggregate"]
            calls.append(call)
            between[len(calls)] = ["Set o = g" + group]
            calls.append(twin)
        session = self.session(calls=EVERY_METHOD)
        _, output = self.run_script(session, "vbs", calls, between)
        self.assertLines(output, rows_driver.every_line(calls))
        records = session.records()
        self.assertEqual(records, [rows_driver.record(c) for c in calls])
        differing = [calls[i].method for i in range(0, len(calls), 2)
                     if records[i] != records[i + 1]]
        self.assertEqual(differing, ["rRetornarImei_MODEM", "rRetornarOperadora_MODEM",
                                     "rReceberSms_MODEM", "rReceberDadosCsd_MODEM"])


class Day(AggregateTest):
    def test_a_whole_day_on_one_object_from_vbscript(self):
        session = self.session(calls=DAY)
        _, output = self.run_script(session, "vbs", DAY)
        self.assertEqual(session.records(), [rows_driver.record(c) for c in DAY])
        self.assertLines(output, rows_driver.every_line(DAY))


class Dispatch(AggregateTest):
    def test_names_and_identifiers_the_class_lacks_fail_in_dispatch_with_no_native_call(self):
        session = self.session(calls=EVERY_METHOD)
        group_ids = [base + slot for base, count in GROUP_DISPIDS.values() for slot in range(count)]
        present = ["comEnviarDados_OCX", "regGeral_ECF", "regVelocidade_MODEM"]
        members = ABSENT_NAMES + present + ["0x%08X" % d for d in group_ids]
        code, output = session.run(windows_path(PROBE.resolve()), PROGRAM_ID, *members)
        self.assertEqual(code, 0, output)
        expected = ["name %s %s FFFFFFFF" % (n, UNKNOWN_NAME) for n in ABSENT_NAMES]
        expected += ["name %s 00000000 %08X" % (n, DISPID_BASE + ROW[n].slot) for n in present]
        expected += ["dispid %08X %s" % (d, MEMBER_NOT_FOUND) for d in group_ids]
        self.assertEqual(output.splitlines(), expected + ["END"])
        self.assertEqual(session.records(), [])


if __name__ == "__main__":
    unittest.main()
