"""Writes the same list of late-bound calls as a VBScript and as a JScript client. Each client
prints one line per call, `<method> <result>` or `<method> ERR <hex status> <description>`, and
`END` last, so that a script that died midway is told apart from one that ran to its end."""


def vbs_text(value):
    """A VBScript expression for the text. Wine's VBScript has Chr but no ChrW, so a character
    outside ASCII must be one the 1252 code page holds; others raise ValueError."""
    if value == "":
        return '""'
    parts, plain = [], ""
    for ch in value:
        if 0x20 <= ord(ch) < 0x7F and ch != '"':
            plain += ch
            continue
        if plain:
            parts.append('"' + plain + '"')
            plain = ""
        parts.append("Chr(%d)" % ch.encode("cp1252")[0])
    if plain:
        parts.append('"' + plain + '"')
    return " & ".join(parts)


def js_text(value):
    out = ""
    for ch in value:
        out += ch if 0x20 <= ord(ch) < 0x7F and ch not in '"\\' else "\\u%04x" % ord(ch)
    return '"' + out + '"'


def literal(value, text):
    return text(value) if isinstance(value, str) else str(value)


def vbscript(program_id, calls, between=None):
    """calls: (method, args) pairs; between: {index: vbscript lines run before that call}."""
    lines = [
        "On Error Resume Next",
        'Set o = CreateObject("%s")' % program_id,
        'If Err.Number <> 0 Then WScript.Echo "create ERR " & Hex(Err.Number) & " " & Err.Description',
        "Err.Clear",
    ]
    for i, (method, args) in enumerate(calls):
        lines += (between or {}).get(i, [])
        arglist = ", ".join(literal(a, vbs_text) for a in args)
        lines += [
            "r = Empty",
            "r = o.%s(%s)" % (method, arglist),
            'Report "%s", r' % method,
        ]
    lines += [
        'WScript.Echo "END"',
        "Sub Report(name, r)",
        "  If Err.Number <> 0 Then",
        '    WScript.Echo name & " ERR " & Hex(Err.Number) & " " & Err.Description',
        "  Else",
        '    WScript.Echo name & " " & TypeName(r) & " " & r',
        "  End If",
        "  Err.Clear",
        "End Sub",
    ]
    return "\n".join(lines) + "\n"


def jscript(program_id, calls, between=None):
    lines = [
        "function hex(n) { return (n < 0 ? n + 0x100000000 : n).toString(16).toUpperCase(); }",
        "function report(name, f) {",
        "  try { var r = f(); WScript.Echo(name + ' ' + typeof r + ' ' + r); }",
        "  catch (e) { WScript.Echo(name + ' ERR ' + hex(e.number) + ' ' + e.description); }",
        "}",
        "var o;",
        "try { o = new ActiveXObject('%s'); }" % program_id,
        "catch (e) { WScript.Echo('create ERR ' + hex(e.number) + ' ' + e.description); }",
    ]
    for i, (method, args) in enumerate(calls):
        lines += (between or {}).get(i, [])
        arglist = ", ".join(literal(a, js_text) for a in args)
        lines.append("report('%s', function () { return o.%s(%s); });" % (method, method, arglist))
    lines.append("WScript.Echo('END');")
    return "\n".join(lines) + "\n"


def parse(output):
    """The per-call lines of a client's output as {method: [line tails]}, and whether it ended."""
    seen, ended = {}, False
    for line in output.splitlines():
        if line == "END":
            ended = True
            continue
        name, _, rest = line.partition(" ")
        seen.setdefault(name, []).append(rest)
    return seen, ended
