"""Scripts as they are written, in a loop: VBScript and JScript call every method of a class that has
a by-reference parameter, with literals, with expressions and with variables, many times over, and
the process's memory must stay flat. The stand-in device library samples the script host's memory
every so many calls (ZQ_STANDIN_MEMORY); the growth from the end of a warm-up to the end of the run
is printed and must stay within a bound that a leak of one string per call exceeds many times over.
The methods and their kinds come from the class's rows in tests/expected.

    script_soak.py [calls per script]     (100000 by default)"""

import pathlib
import sys
from typing import NamedTuple

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "rows"))
sys.path.insert(0, str(HERE.parent / "dual"))
from rows import EXPECTED, STANDIN, read_rows  # noqa: E402
from wine_session import Session, windows_path  # noqa: E402

CLASSES = ("ECF", "clsQuintor")
BY_REFERENCE = {"out-text", "out-text-raw", "ref-text", "ref-text-address", "ref-int16-value",
                "ref-int16-address"}
SAMPLE_EVERY = 500
WARM_UP = 0.25  # of the calls, before the memory that counts is read
ALLOWED_GROWTH = 128 << 10  # bytes; a leaked 512-character text per call exceeds it in 130 calls

# Per kind: a literal, an expression of the loop counter i, and a variable's first value; each in
# VBScript and in JScript. VBScript passes a variable by reference and the other two by value;
# JScript passes everything by value.
SHAPES = {
    "in-text": (('"x"', '"a" & i', '"abc"'), ('"x"', '"a" + i', '"abc"')),
    "in-int16": (("1", "(i Mod 3)", "2"), ("1", "i % 3", "2")),
    "in-flag": (("True", "(i Mod 2 = 0)", "True"), ("true", "i % 2 == 0", "true")),
    "ref-int16-value": (("0", "(i Mod 3)", "2"), ("0", "i % 3", "2")),
    "ref-int16-address": (("0", "(i Mod 3)", "2"), ("0", "i % 3", "2")),
    "out-text": (('""', '("" & i)', "Empty"), ('""', '"" + i', "undefined")),
    "out-text-raw": (('""', '("" & i)', "Empty"), ('""', '"" + i', "undefined")),
    "ref-text": (('"abc"', '"t" & i', '"texto"'), ('"abc"', '"t" + i', '"texto"')),
    "ref-text-address": (('"abc"', '"t" & i', '"texto"'), ('"abc"', '"t" + i', '"texto"')),
}


def methods_with_outputs(cls):
    rows = read_rows(EXPECTED / ("%s.rows" % cls))
    return [r for r in rows if any(a.kind in BY_REFERENCE for a in r.args)]


class Language(NamedTuple):
    extension: str
    shapes: int  # which half of SHAPES
    begin: str  # with %(cls)s and %(iterations)d
    assign: str  # with %(name)s and %(value)s; joined by separator
    separator: str
    call: str  # with %(method)s and %(args)s
    end: str


LANGUAGES = {
    "VBScript": Language(
        "vbs", 0,
        'On Error Resume Next\nSet o = CreateObject("ZarpenQuintor.%(cls)s")\nerrors = 0\n'
        'last = ""\nFor i = 1 To %(iterations)d',
        "%(name)s = %(value)s", " : ",
        'r = o.%(method)s(%(args)s)\nIf Err.Number <> 0 Then errors = errors + 1 : '
        'last = "%(method)s: " & Err.Description : Err.Clear',
        'Next\nWScript.Echo "DONE " & errors & " " & last'),
    "JScript": Language(
        "js", 1,
        'var o = new ActiveXObject("ZarpenQuintor.%(cls)s");\nvar errors = 0, last = "";\n'
        "for (var i = 1; i <= %(iterations)d; i++) {",
        "var %(name)s = %(value)s;", " ",
        'try { o.%(method)s(%(args)s); } catch (e) { errors++; last = "%(method)s: " + e.message; }',
        '}\nWScript.Echo("DONE " + errors + " " + last);'),
}


def script(language, cls, rows, iterations):
    """Each method three times an iteration: with literals, with expressions, with variables."""
    lines = [language.begin % {"cls": cls, "iterations": iterations}]
    for r in rows:
        shapes = [SHAPES[a.kind][language.shapes] for a in r.args]
        names = ["p%d" % n for n in range(len(r.args))]
        lines.append(language.separator.join(
            language.assign % {"name": n, "value": shape[2]} for n, shape in zip(names, shapes)))
        for args in ([shape[0] for shape in shapes], [shape[1] for shape in shapes], names):
            lines.append(language.call % {"method": r.method, "args": ", ".join(args)})
    lines.append(language.end)
    return "\n".join(lines) + "\n"


def soak(session, language, cls, calls):
    rows = methods_with_outputs(cls)
    iterations = max(1, calls // (3 * len(rows)))
    lang = LANGUAGES[language]
    samples_file = session.dir / "memory.txt"
    samples_file.unlink(missing_ok=True)
    env = {"ZQ_STANDIN_MEMORY": windows_path(samples_file),
           "ZQ_STANDIN_MEMORY_EVERY": str(SAMPLE_EVERY)}
    code, output = session.script("soak." + lang.extension, script(lang, cls, rows, iterations),
                                  env)
    text = samples_file.read_text() if samples_file.exists() else ""
    samples = [tuple(map(int, line.split())) for line in text.splitlines()]
    done = [line for line in output.splitlines() if line.startswith("DONE ")]
    problems = []
    if code != 0 or not done or not done[-1].startswith("DONE 0 "):
        problems.append("the script did not run every call: %r" % output[-400:])
    if len(samples) < 8:
        problems.append("too few memory samples: %d" % len(samples))
        return problems
    warm = samples[int(len(samples) * WARM_UP)]
    growth = samples[-1][1] - warm[1]
    print("%s %s: %d calls of %d methods, private bytes %.1f MB after %d calls, %.1f MB at the end:"
          " growth %+d KB" % (language, cls, samples[-1][0], len(rows), warm[1] / 1e6, warm[0],
                              samples[-1][1] / 1e6, growth // 1024), flush=True)
    if growth > ALLOWED_GROWTH:
        problems.append("%s %s: memory grew by %d KB" % (language, cls, growth // 1024))
    return problems


def main():
    calls = int(sys.argv[1]) if len(sys.argv) > 1 else 100000
    problems = []
    with Session(STANDIN) as session:
        for cls in CLASSES:
            for language in ("VBScript", "JScript"):
                problems += soak(session, language, cls, calls)
    for p in problems:
        print("FAILED: " + p)
    print("SCRIPT SOAK " + ("FAILED" if problems else "PASSED"))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
