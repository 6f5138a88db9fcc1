"""Writes the same list of late-bound calls as a VBScript and as a JScript client. Each client
prints one line per call, `<method> <result>` or `<method> ERR <hex status> <description>`, and
`END` last, so that a script that died midway is told apart from one that ran to its end. An
argument given as a Variable is passed as a script variable and shown after the call, on a line
`<method>.<position> <type name> <shown value>` (position 1 is the first argument; see shown())."""


class Variable:
    """An argument passed as a variable that holds `initial` before the call (None: nothing, the
    empty variant): VBScript hands it over by reference, JScript by value."""

    def __init__(self, initial):
        self.initial = initial


def shown(value):
    """A value as the clients print it; a text with printable ASCII as it is and every other
    character escaped. Wine's VBScript has Asc but no AscW, so a shown text keeps to characters
    whose 1252 byte is their code point."""
    if value is None:
        return ""
    if not isinstance(value, str):
        return str(value)
    return "".join(
        ch if 0x20 <= ord(ch) < 0x7F and ch != "\\"
        else "\\x%02x" % ord(ch) if ord(ch) < 0x100 else "\\u%04x" % ord(ch)
        for ch in value
    )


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


def literal(value, text, true="True", false="False", nothing="Empty"):
    if value is None:
        return nothing
    if isinstance(value, bool):
        return true if value else false
    return text(value) if isinstance(value, str) else str(value)


def variable_name(position):
    return "a%d" % position


def argument_list(args, text, **booleans):
    return ", ".join(
        variable_name(i) if isinstance(a, Variable) else literal(a, text, **booleans)
        for i, a in enumerate(args, 1)
    )


def variables(args):
    """(position, name, initial value) of each Variable among the arguments."""
    return [(i, variable_name(i), a.initial) for i, a in enumerate(args, 1)
            if isinstance(a, Variable)]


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
        lines += ["%s = %s" % (name, literal(v, vbs_text)) for _, name, v in variables(args)]
        lines += [
            "r = Empty",
            "r = o.%s(%s)" % (method, argument_list(args, vbs_text)),
            'Report "%s", r' % method,
        ]
        lines += ['Show "%s.%d", %s' % (method, i, name) for i, name, _ in variables(args)]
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
        "Sub Show(label, v)",
        "  Dim i, c, s",
        "  If VarType(v) <> vbString Then",
        "    s = CStr(v)",
        "  Else",
        "    For i = 1 To Len(v)",
        "      c = Asc(Mid(v, i, 1))",
        "      If c >= 32 And c < 127 And c <> 92 Then",
        "        s = s & Mid(v, i, 1)",
        "      Else",
        '        s = s & "\\x" & Right("0" & LCase(Hex(c)), 2)',
        "      End If",
        "    Next",
        "  End If",
        '  WScript.Echo label & " " & TypeName(v) & " " & s',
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
        "function show(label, v) {",
        "  var s = '';",
        "  if (typeof v != 'string') s = String(v);",
        "  else for (var i = 0; i < v.length; ++i) {",
        "    var c = v.charCodeAt(i);",
        "    s += c >= 32 && c < 127 && c != 92 ? v.charAt(i)",
        "       : (c < 256 ? '\\\\x' + (c < 16 ? '0' : '') : '\\\\u' + (c < 0x1000 ? '0' : ''))",
        "         + c.toString(16);",
        "  }",
        "  WScript.Echo(label + ' ' + typeof v + ' ' + s);",
        "}",
    ]
    for i, (method, args) in enumerate(calls):
        lines += (between or {}).get(i, [])
        lines += ["var %s = %s;" % (name, literal(v, js_text, "true", "false", "undefined"))
                  for _, name, v in variables(args)]
        arglist = argument_list(args, js_text, true="true", false="false")
        lines.append("report('%s', function () { return o.%s(%s); });" % (method, method, arglist))
        lines += ["show('%s.%d', %s);" % (method, i, name) for i, name, _ in variables(args)]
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
