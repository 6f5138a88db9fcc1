' Drives the non-fiscal receipt printer through ZarpenQuintor.DUAL: prints a text,
' authenticates a document, reads the statuses and writes a setting. After each call it shows
' what the device library received, as the stand-in library recorded it.
Option Explicit
On Error Resume Next

Dim shell, fso, logPath, seen, printer
Set shell = CreateObject("WScript.Shell")
Set fso = CreateObject("Scripting.FileSystemObject")
logPath = shell.ExpandEnvironmentStrings("%ZQ_STANDIN_LOG%")
seen = 0

Set printer = CreateObject("ZarpenQuintor.DUAL")
If Err.Number <> 0 Then
  WScript.Echo "Cannot create ZarpenQuintor.DUAL: " & Err.Description
  WScript.Quit 1
End If
WScript.Echo "Created ZarpenQuintor.DUAL"
WScript.Echo ""
Dim r
r = printer.iImprimirTexto("Obrigado pela prefer" & Chr(234) & "ncia!", 27)
Show "iImprimirTexto(""Obrigado pela prefer" & Chr(234) & "ncia!"", 27)", r
r = printer.iAutenticarDocumento("PAGO 18/12/2026 R$ 42,00", "1", "30")
Show "iAutenticarDocumento(""PAGO 18/12/2026 R$ 42,00"", ""1"", ""30"")", r
r = printer.rStatusImpressora()
Show "rStatusImpressora()", r
r = printer.rStatusGaveta(0)
Show "rStatusGaveta(0)", r
r = printer.rStatusDocumento()
Show "rStatusDocumento()", r
r = printer.rStatusGuilhotina()
Show "rStatusGuilhotina()", r
r = printer.regPortaComunicacao("COM2")
Show "regPortaComunicacao(""COM2"")", r
r = printer.iConfigurarGuilhotina(1, 5)
Show "iConfigurarGuilhotina(1, 5)", r

' Shows one automation call, the native calls it made and its result or error.
' (Texts use Chr, not ChrW, and Echo always gets an argument: Wine's script host needs both.)
Sub Show(callText, result)
  Dim failure, lines, i
  failure = ""
  If Err.Number <> 0 Then failure = "&H" & Hex(Err.Number) & " " & Err.Description
  Err.Clear
  On Error Resume Next
  WScript.Echo "DUAL." & callText
  lines = Split(ReadLog(), vbLf)
  For i = seen To UBound(lines)
    If Len(lines(i)) > 0 Then WScript.Echo "  device library received: " & lines(i)
  Next
  seen = UBound(lines)
  If failure <> "" Then
    WScript.Echo "  failed: " & failure
  Else
    WScript.Echo "  result: " & result
  End If
  WScript.Echo ""
End Sub

Function ReadLog()
  ReadLog = ""
  If Not fso.FileExists(logPath) Then Exit Function
  If fso.GetFile(logPath).Size = 0 Then Exit Function
  ReadLog = Replace(fso.OpenTextFile(logPath).ReadAll(), vbCr, "")
End Function
