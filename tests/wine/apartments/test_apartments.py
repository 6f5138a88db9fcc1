"""End to end: DUAL, and every other class, from other apartments than its object's, through the platform's proxies of its
dual interface. A client in the multithreaded apartment creates it by program identifier and by
class identifier (the platform puts the object in a host single-threaded apartment), and a second
single-threaded apartment's thread uses an object that the first thread created and marshaled to
it. Each calls every method early-bound and late-bound; the answers and what the stand-in device
library receives must be those of an in-process call, which the same client makes without a
proxy."""

import os
import pathlib
import sys
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "dual"))
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "surrogate"))
import clients  # noqa: E402
import test_dual  # noqa: E402
import test_surrogate  # noqa: E402
from test_dual import CALLS, STANDIN  # noqa: E402
from wine_session import Session, windows_path  # noqa: E402

CLIENT = pathlib.Path(os.environ.get("ZQ_APARTMENT_CLIENT", "apartment_client.exe"))

IN_PROCESS = "direct"
PROXIED = ("mta-progid", "mta-clsid", "sta-thread")

# Wine 8's channel carries no error object between apartments: a client calling a slot learns the
# status and that the interface reports errors, but finds no error object on its own thread.
# Late-bound callers get the description all the same, in the EXCEPINFO that Invoke returns.
NO_ERROR_OBJECT = "<no error object>"


def calls_file(calls):
    """The calls as the client reads them: one a line, the method and its arguments by tabs."""
    lines = []
    for method, args, _, _ in calls:
        fields = [method] + [str(a) for a in args]
        assert not any(c in f for f in fields for c in "\t\r\n"), fields
        lines.append("\t".join(fields) + "\n")
    return "".join(lines)


class OtherApartments(unittest.TestCase):
    def run_client(self, apartment, calls, standin):
        session = Session(standin)
        self.addCleanup(session.close)
        session.answer(test_dual.answers(calls))
        (session.dir / "calls.txt").write_text(calls_file(calls), encoding="utf-8")
        code, output = session.run(windows_path(CLIENT.resolve()), "calls.txt", apartment, "DUAL")
        seen, ended = clients.parse(output)
        self.assertTrue(ended, "the client did not run to its end:\n" + output)
        self.assertEqual(code, 0, output)
        self.assertEqual(seen.get("proxy"), ["no" if apartment == IN_PROCESS else "yes"], output)
        return session, seen

    def test_every_method_answers_through_each_proxy_as_in_process(self):
        for apartment in (IN_PROCESS,) + PROXIED:
            with self.subTest(apartment=apartment):
                session, seen = self.run_client(apartment, CALLS, STANDIN)
                # Early-bound first, then late-bound: each pass reaches every native entry once.
                self.assertEqual(session.records(), test_dual.records_of(CALLS) * 2)
                for method, _, ret, _ in CALLS:
                    answer = "Integer %d" % test_dual.expected_result(ret)
                    self.assertEqual(seen[method], [answer, answer], method)

    def test_every_class_answers_through_each_proxy_as_in_process(self):
        with Session() as lister:
            code, output = lister.run(windows_path(CLIENT.resolve()), "methods")
        self.assertEqual(code, 0, output)
        methods = {}
        for line in output.splitlines():
            class_name, name, entry, listed_at, *kinds = line.split("\t")
            listed = methods.setdefault(class_name, [])
            listed.append(test_surrogate.Method(len(listed), name, entry, int(listed_at), kinds))
        self.assertEqual(len(methods), 5, output)
        returns = {}
        for class_name, listed in methods.items():
            # Wine's marshaler garbles the aggregate's slots listed out of their place.
            calls = [m.any_call(returns.setdefault(m.entry, 100 + len(returns)))
                     for m in listed if m.through_a_proxy_by_slot()]
            session = Session(STANDIN)
            self.addCleanup(session.close)
            session.answer(test_surrogate.answers(calls))
            (session.dir / "calls.txt").write_text("".join(c.line() for c in calls),
                                                   encoding="utf-8")
            outcomes = {}
            for apartment in (IN_PROCESS,) + PROXIED:
                session.log.unlink(missing_ok=True)
                code, output = session.run(windows_path(CLIENT.resolve()), "calls.txt", apartment,
                                           class_name)
                seen, ended = clients.parse(output)
                self.assertTrue(ended and code == 0, output)
                self.assertEqual(seen.pop("proxy"), ["no" if apartment == IN_PROCESS else "yes"])
                outcomes[apartment] = (seen, session.records())
            answered = [line for lines in outcomes[IN_PROCESS][0].values() for line in lines]
            self.assertFalse([line for line in answered if line.startswith("ERR")], class_name)
            for apartment in PROXIED:
                with self.subTest(class_name=class_name, apartment=apartment):
                    self.assertEqual(outcomes[apartment], outcomes[IN_PROCESS])
                    self.assertEqual(len(outcomes[apartment][1]), 2 * len(calls))

    def test_a_failing_call_brings_its_status_and_description_across(self):
        calls = [c for c in CALLS if c[0] == "iImprimirTexto"]
        _, seen = self.run_client(IN_PROCESS, calls, standin=None)
        early, late = seen["iImprimirTexto"]
        self.assertRegex(early, r"^ERR 8007007E 0 DUAL\.iImprimirTexto: .*Zarpenframework\.dll")
        self.assertRegex(late, r"^ERR 8007007E DUAL\.iImprimirTexto: .*Zarpenframework\.dll")
        for apartment in PROXIED:
            with self.subTest(apartment=apartment):
                session, seen = self.run_client(apartment, calls, standin=None)
                proxied_early, proxied_late = seen["iImprimirTexto"]
                self.assertEqual(proxied_late, late)
                self.assertIn(proxied_early, [early, "ERR 8007007E 0 " + NO_ERROR_OBJECT])
                self.assertEqual(session.records(), [])


if __name__ == "__main__":
    unittest.main()
