"""End to end: DUAL created by program identifier from VBScript and JScript, and by class
identifier from an early-bound client, against the stand-in device library."""

import os
import pathlib
import sys
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).parent))
import clients  # noqa: E402
from wine_session import Session, windows_path  # noqa: E402

STANDIN = pathlib.Path(os.environ.get("ZQ_STANDIN_DLL", "dist/standin/Zarpenframework.dll"))
VARIANTS = pathlib.Path(os.environ.get("ZQ_STANDIN_VARIANTS", "build/win/standin"))
EARLY_CLIENT = pathlib.Path(os.environ.get("ZQ_EARLY_CLIENT", "early_client.exe"))

PROGRAM_ID = "ZarpenQuintor.DUAL"
SUFFIX = "_DUAL_ZarpenFramework"

# One call of every method: its arguments, what the native returns, and what the native must
# receive, as the stand-in records it (texts as their narrow bytes in the 1252 code page).
CALLS = [
    ("iEnviarBMP", ["C:\\logo.bmp"], 1, '"C:\\\\logo.bmp"'),
    ("iAcionarGaveta", [], 65537, ""),
    ("iImprimirArquivo", ["C:\\cupom.txt"], -1, '"C:\\\\cupom.txt"'),
    ("rStatusGaveta", [-2], 40000, "-2"),
    ("rStatusDocumento", [], 65536, ""),
    ("rStatusImpressora", [], 65535, ""),
    ("iImprimirTexto", ["Ol\u00e1, mundo", 0], 32768, '"Ol\\xe1, mundo", 0'),
    ("iAutenticarDocumento", ["AUTENTICADO", "topo", "30"], 2, '"AUTENTICADO", "topo", "30"'),
    ("rStatusGuilhotina", [], -65536, ""),
    ("iReinicializar", [], 9, ""),
    ("iLimparBuffer", [], 10, ""),
    ("iConfigurarGuilhotina", [1, 5], 11, "1, 5"),
    ("regVelocidade", ["9600"], 12, '"9600"'),
    ("regTermica", ["1"], 13, '"1"'),
    ("regTabulacao", ["8"], 14, '"8"'),
    ("regPortaComunicacao", ["COM1"], 15, '"COM1"'),
    ("regModoGaveta", ["0"], 16, '"0"'),
    ("regLinhasGuilhotina", ["5"], 17, '"5"'),
    ("regEnterFinal", ["1"], 18, '"1"'),
    ("regAguardarProcesso", ["0"], 19, '"0"'),
    ("regCodePageAutomatico", ["850"], 20, '"850"'),
    ("regInicializou", ["1"], 21, '"1"'),
    ("regZeroCortado", [""], 22, '""'),
]

# What the scripts see of a native return: its low 16 bits as a signed integer.
RESULTS = {1: 1, 65537: 1, -1: -1, 40000: -25536, 65536: 0, 65535: -1, 32768: -32768,
           -65536: 0}


def expected_result(native_return):
    return RESULTS.get(native_return, native_return)


def quoted(narrow):
    """A narrow text as the stand-in records it."""
    escaped = {ord('"'): '\\"', ord("\\"): "\\\\"}
    return '"' + "".join(
        escaped.get(b) or (chr(b) if 0x20 <= b < 0x7F else "\\x%02x" % b) for b in narrow
    ) + '"'


def representable(argument):
    try:
        clients.vbs_text(argument) if isinstance(argument, str) else None
        return True
    except UnicodeEncodeError:
        return False


def answers(calls):
    return ["%s%s %d" % (m, SUFFIX, ret) for m, _, ret, _ in calls]


def records_of(calls):
    return ["%s%s(%s) -> %d" % (m, SUFFIX, received, ret) for m, _, ret, received in calls]


class ScriptClients(unittest.TestCase):
    def run_client(
        self, language, calls, between=None, standin=STANDIN, extra_env=None, answered=None
    ):
        write = clients.vbscript if language == "vbs" else clients.jscript
        session = Session(standin)
        self.addCleanup(session.close)
        session.answer(answers(calls if answered is None else answered))
        code, output = session.script(
            "client." + language,
            write(PROGRAM_ID, [(m, a) for m, a, _, _ in calls], between),
            extra_env,
        )
        seen, ended = clients.parse(output)
        self.assertTrue(ended, "the client did not run to its end:\n" + output)
        self.assertEqual(code, 0, output)
        return session, seen

    def check_all_methods(self, language, type_name):
        session, seen = self.run_client(language, CALLS)
        self.assertEqual(session.records(), records_of(CALLS))
        for method, _, ret, _ in CALLS:
            self.assertEqual(seen[method], ["%s %d" % (type_name, expected_result(ret))], method)

    def test_vbscript_calls_every_method_by_name(self):
        self.check_all_methods("vbs", "Integer")

    def test_jscript_calls_every_method_by_name(self):
        self.check_all_methods("js", "number")

    def test_arguments_are_passed_unchecked_and_texts_narrowed_without_best_fit(self):
        calls = [
            ("iImprimirTexto", ["", 40], 0, '"", 40'),
            ("iImprimirTexto", ["x" * 300, 0], 0, '"%s", 0' % ("x" * 300)),
            # Longer than what is converted on the stack.
            ("iImprimirTexto", ["y" * 4999 + "\u00e1", 0], 0, '"%s\\xe1", 0' % ("y" * 4999)),
            ("iImprimirTexto", ["a\0b", 3], 0, '"a\\x00b", 3'),
            # Look-alikes of '/', '\' and '"' must not turn into them in a file name.
            ("iImprimirArquivo", ["C:\uff0fa\u2215b\uff3cc\uff02d.txt"], 0, '"C:?a?b?c?d.txt"'),
            ("iImprimirTexto", ["\u20ac \u2018ok\u2019 \u2113", -32768], 0,
             '"\\x80 \\x91ok\\x92 ?", -32768'),
            ("rStatusGaveta", [32767], 0, "32767"),
            ("iConfigurarGuilhotina", [-1, 0], 0, "-1, 0"),
        ]
        session, seen = self.run_client("js", calls)
        self.assertEqual(session.records(), records_of(calls))
        # VBScript can only make the characters of the code page; it gets those cases.
        in_vbscript = [c for c in calls if all(representable(a) for a in c[1])]
        self.assertGreater(len(in_vbscript), 3)
        session, seen = self.run_client("vbs", in_vbscript)
        self.assertEqual(session.records(), records_of(in_vbscript))

    def test_a_multibyte_code_page_narrows_each_character_to_its_bytes(self):
        text = "\u65e5\u672c\u8a9e \uff0f \u00e1"
        calls = [("iImprimirTexto", [text, 3], 0, '%s, 3' % quoted(text.encode("cp932", "replace")))]
        session, seen = self.run_client("js", calls, extra_env={"LC_ALL": "ja_JP.UTF-8"})
        self.assertEqual(session.records(), records_of(calls))

    def test_without_the_library_every_method_fails_until_it_appears(self):
        copy_in = [
            'CreateObject("Scripting.FileSystemObject").CopyFile "%s", ".\\"'
            % windows_path(STANDIN.resolve()),
        ]
        calls = CALLS + [("iImprimirTexto", ["depois", 6], 7, '"depois", 6')]
        # Only the last call reaches the native: it alone is answered.
        session, seen = self.run_client(
            "vbs", calls, {len(CALLS): copy_in}, standin=None, answered=calls[-1:]
        )
        for method, _, _, _ in CALLS:
            if method == "iImprimirTexto":
                continue
            self.assertEqual(len(seen[method]), 1, method)
            self.assertRegex(seen[method][0], r"^ERR 8007007E .*Zarpenframework\.dll", method)
        self.assertRegex(seen["iImprimirTexto"][0], r"^ERR 8007007E .*Zarpenframework\.dll")
        self.assertEqual(seen["iImprimirTexto"][1], "Integer 7")
        self.assertEqual(session.records(), records_of(calls[-1:]))

    def test_a_library_lacking_one_entry_fails_only_that_method(self):
        session, seen = self.run_client("js", CALLS, standin=VARIANTS / "lacking" / "Zarpenframework.dll")
        self.assertRegex(seen["iImprimirTexto"][0], r"^ERR 8007007F .*iImprimirTexto_DUAL_ZarpenFramework")
        others = [c for c in CALLS if c[0] != "iImprimirTexto"]
        self.assertEqual(session.records(), records_of(others))
        for method, _, ret, _ in others:
            self.assertEqual(seen[method], ["number %d" % expected_result(ret)], method)

    def test_decorated_or_wrongly_cased_exports_are_not_found(self):
        for variant in ("decorated", "wrongcase"):
            with self.subTest(variant=variant):
                session, seen = self.run_client(
                    "vbs", CALLS, standin=VARIANTS / variant / "Zarpenframework.dll")
                for method, _, _, _ in CALLS:
                    self.assertRegex(seen[method][0], r"^ERR 8007007F .*%s%s" % (method, SUFFIX))
                self.assertEqual(session.records(), [])


class EarlyBoundClient(unittest.TestCase):
    def run_client(self, standin):
        session = Session(standin)
        self.addCleanup(session.close)
        session.answer(answers(CALLS))
        code, output = session.run(windows_path(EARLY_CLIENT.resolve()))
        seen, ended = clients.parse(output)
        self.assertTrue(ended, output)
        self.assertEqual(code, 0, output)
        return session, seen

    def test_without_the_library_every_slot_fails_with_result_zero(self):
        session, seen = self.run_client(None)
        for method, _, _, _ in CALLS:
            self.assertEqual(seen[method][0], "ERR 8007007E 0", method)
        self.assertEqual(seen["null-result"], ["80004003"])
        self.assertEqual(session.records(), [])

    def test_every_slot_reaches_its_method(self):
        session, seen = self.run_client(STANDIN)
        regVelocidade_null = ("regVelocidade", [], 12, '""')  # a null BSTR is the empty text
        self.assertEqual(session.records(), records_of(CALLS + [regVelocidade_null]))
        for method, _, ret, _ in CALLS:
            self.assertEqual(seen[method][0], "Integer %d" % expected_result(ret), method)
        self.assertEqual(seen["null-result"], ["80004003"])


if __name__ == "__main__":
    unittest.main()
