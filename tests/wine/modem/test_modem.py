"""MODEM end to end: every method from its rows (rows.py), decoy entries, texts at the edges,
and a modem session from VBScript against the stand-in device library."""

import pathlib
import sys
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "rows"))
import rows  # noqa: E402
from rows import Call, Variable  # noqa: E402

MODEM = rows.GroupClass(
    "MODEM", clsid="{F0F91F71-FAE9-43E9-B58E-BA670B4591DC}",
    iid="{BB397F4E-A904-4793-9E49-E4FA01F4F03D}",
    earlier_iids=["{4F343F0E-217D-4997-96FD-62AE2CA6DF66}"], dispid_base=0x60030015)


class ModemTest(rows.RowsTest):
    subject = MODEM


class EveryMethod(rows.EveryMethodCases, ModemTest):
    pass


class Decoys(rows.DecoyCases, ModemTest):
    pass


class Texts(rows.TextCases, ModemTest):
    pass


# The native answers as a modem would; its answers end with the NUL that it writes.
SESSION = [
    Call("regPorta", ["COM3"], 1),
    Call("regVelocidade", ["115200"], 1),
    Call("eInicializar", [], 1),
    Call("rNivelSinalRecebido", [], 24),
    # Fifteen digits and their NUL; the 496 spaces behind them are trimmed.
    Call("rRetornarImei", [Variable("")], 1, {1: "356938035643809"}),
    Call("rRetornarOperadora", [Variable(0)], 1, {1: "VIVO"}),
    Call("tEnviarSms", ["+5511987654321", "Pedido 42 saiu para entrega"], 1),
    Call("rListarSms", [], 2),
    # Five texts, each into its own variable, none into another's.
    Call("rReceberSms", [Variable("antes"), Variable(7), Variable(None), Variable(""),
                         Variable("")], 1,
         {1: "3", 2: "+5521912345678", 3: "01/02/2026", 4: "14:05:09",
          5: "Recebido, obrigado"}),
    Call("eApagarSms", ["3"], 1),
    # A CSD call: dial, connect, send, receive, hang up.
    Call("eRealizarChamadaCsd", ["+551133334444"], 1),
    Call("eAtivarConexaoCsd", [], 1),
    Call("tEnviarDadosCsd", ["LOTE 17;TOTAL 3,50"], 1),
    Call("rReceberDadosCsd", [Variable("")], 1, {1: "ACK 17"}),
    Call("eFinalizarChamadaCsd", [], 65536),
    # A GPRS connection as a client. Its address and data do not come back through stDados.
    Call("eConfigurarClienteGprs", [], 1),
    Call("eRealizarConexaoClienteGprs", [], 1),
    Call("rObterStatusConexaoGprs", [], 3),
    Call("rObterIpConexaoGprs", [Variable("ip?")], 1, {1: "10.0.0.7"}),
    Call("tEnviarDadosGprs", ["GET /status"], 1),
    Call("rReceberDadosGprs", [Variable("")], 1, {1: "200 OK"}),
    Call("eFinalizarConexaoGprs", [], 1),
]


class Session(ModemTest):
    def test_vbscript_initialises_reads_texts_and_runs_a_csd_call_and_a_gprs_connection(self):
        session = self.session(calls=SESSION)
        _, output = self.run_script(session, "vbs", SESSION)
        self.assertEqual(session.records(), MODEM.records(SESSION))
        self.assertLines(output, MODEM.every_line(SESSION))


if __name__ == "__main__":
    unittest.main()
