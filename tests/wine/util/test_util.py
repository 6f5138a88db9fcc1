"""UTIL end to end: every method from its rows (rows.py), decoy entries, texts at the edges, a
settings and key session from VBScript, and key material and logins that only pass through,
against the stand-in device library."""

import pathlib
import sys
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "rows"))
import rows  # noqa: E402
from rows import Call, Variable  # noqa: E402

UTIL = rows.GroupClass(
    "UTIL", clsid="{1081F6C2-E345-4EB5-A0CC-3E71530E24FA}",
    iid="{37E87FBF-C44F-45FD-8F63-9C1E2EC13447}",
    earlier_iids=["{328F98DE-2B41-4D3B-A30C-50FFE04053B7}",
                  "{F3671B1B-942F-4144-99CC-ABC11BD9D888}"], dispid_base=0x6003001D)


class UtilTest(rows.RowsTest):
    subject = UTIL


class EveryMethod(rows.EveryMethodCases, UtilTest):
    pass


class Decoys(rows.DecoyCases, UtilTest):
    pass


class Texts(rows.TextCases, UtilTest):
    pass


# A 128-bit RSA private key, its components in hexadecimal, no one a part of another.
RSA_KEY = {
    "n": "AB8EED54BD2D16ED7EA6864F0A309AE3",
    "e": "10001",
    "d": "40ADCE04589E1B3A2854B38BB5788561",
    "p": "C3A51F279B4DE867",
    "q": "E07B94D236AF5C25",
    "dp": "A7D1C3DF9D803E91",
    "dq": "2ADA8CB380AB035D",
    "qp": "9EE1CE5E8595DCA3",
}
LOGIN = "operador;senha=Qu1nt0r!"

SESSION = [
    Call("eDefinirProduto", ["ECF"], 1),
    Call("regAlteraValorChave", ["ECF", "Porta", "COM2"], 1),
    # The inputs go first, then the buffer; the caller's two texts stay as they were.
    Call("regRetornaValorChave", [Variable("ECF"), Variable("Porta"), Variable("")], 1,
         {3: " COM2 "}),
    Call("regAlterarValor", ["Velocidade", "9600"], 1),
    Call("eXML_CriarArquivo", [], 1),
    Call("eXML_AlterarValor", ["Porta", "COM2"], 1),
    Call("eXML_CarregarArquivo", [], 1),
    # stValor is a by-value text: what the native writes into its copy does not come back.
    Call("eXML_RetornarValor", ["Porta", Variable("?????")], 1, {2: "COM2"}),
    Call("eRegistry_Gravar", [], 1),
    Call("tCarregarChaveRSA", list(RSA_KEY.values()), 1),
]


class Session(UtilTest):
    def test_vbscript_selects_a_product_keeps_settings_and_loads_an_rsa_key(self):
        session = self.session(calls=SESSION)
        _, output = self.run_script(session, "vbs", SESSION)
        self.assertEqual(session.records(), UTIL.records(SESSION))
        self.assertLines(output, UTIL.every_line(SESSION))


def key_script(library):
    """Loads the key and logs in twice: without the library, then with one that lacks both
    entries. Each failure shows every field of the error; the variables are compared, not
    shown."""
    names = ["k%d" % i for i in range(1, 9)]
    lines = ["On Error Resume Next", 'Set o = CreateObject("ZarpenQuintor.UTIL")']
    lines += ['%s = "%s"' % (name, value) for name, value in zip(names, RSA_KEY.values())]
    lines.append('login = "%s"' % LOGIN)
    # A call that fails skips the rest of its statement: it cannot be Told's argument.
    calls = ["r = o.tCarregarChaveRSA(%s)" % ", ".join(names), 'Told "tCarregarChaveRSA"',
             "r = o.regLogin(login)", 'Told "regLogin"']
    lines += calls + rows.copy_in(library) + calls
    same = " And ".join('%s = "%s"' % (n, v) for n, v in zip(names + ["login"],
                                                             list(RSA_KEY.values()) + [LOGIN]))
    lines += ['WScript.Echo "unchanged " & (%s)' % same, 'WScript.Echo "END"',
              "Sub Told(name)",
              '  WScript.Echo name & " " & Hex(Err.Number) & " [" & Err.Source & "] [" & '
              'Err.Description & "] [" & Err.HelpFile & "] " & Err.HelpContext',
              "  Err.Clear",
              "End Sub"]
    return "\n".join(lines) + "\n"


def told(method, status, cause):
    return r"%s %s \[[^]]*\] \[UTIL\.%s: %s\] \[\] 0" % (method, status, method, cause)


class KeyMaterial(UtilTest):
    def test_failures_tell_the_method_and_its_entry_but_no_key_component_and_no_login(self):
        session = self.session(standin=None)
        code, output = session.script(
            "client.vbs", key_script(rows.VARIANTS / "lacking" / "Zarpenframework.dll"))
        self.ended(code, output)
        library = r".*Zarpenframework\.dll.*"
        self.assertLines(output, [
            told("tCarregarChaveRSA", "8007007E", library), told("regLogin", "8007007E", library),
            "library",
            told("tCarregarChaveRSA", "8007007F", library + r"\btCarregarChaveRSA_Zarpen"),
            told("regLogin", "8007007F", library + r"\bregLogin_Zarpen"),
            "unchanged True"])
        secrets = list(RSA_KEY.values()) + [LOGIN]
        for secret in secrets:
            self.assertNotIn(secret, output)
        self.assertEqual(session.records(), [])
        # The component writes no file of its own either.
        written = {f.name for f in session.dir.iterdir()} - {"client.vbs", "answers.txt"}
        self.assertEqual(written, {"Zarpenframework.dll"})


if __name__ == "__main__":
    unittest.main()
