' Drives the two receipt printers. The non-fiscal one through ZarpenQuintor.DUAL: prints a text,
' authenticates a document, reads the statuses and writes a setting. Then a fiscal receipt through
' ZarpenQuintor.ECF: opens it, sells two items, totals, pays, closes it and reads the printer's
' status text. After each call it shows what the device library received, as the stand-in library
' recorded it.
Option Explicit
On Error Resume Next

Dim shell, fso, logPath, seen, printer, fiscal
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
Show "DUAL", "iImprimirTexto(""Obrigado pela prefer" & Chr(234) & "ncia!"", 27)", r
r = printer.iAutenticarDocumento("PAGO 18/12/2026 R$ 42,00", "1", "30")
Show "DUAL", "iAutenticarDocumento(""PAGO 18/12/2026 R$ 42,00"", ""1"", ""30"")", r
r = printer.rStatusImpressora()
Show "DUAL", "rStatusImpressora()", r
r = printer.rStatusGaveta(0)
Show "DUAL", "rStatusGaveta(0)", r
r = printer.rStatusDocumento()
Show "DUAL", "rStatusDocumento()", r
r = printer.rStatusGuilhotina()
Show "DUAL", "rStatusGuilhotina()", r
r = printer.regPortaComunicacao("COM2")
Show "DUAL", "regPortaComunicacao(""COM2"")", r
r = printer.iConfigurarGuilhotina(1, 5)
Show "DUAL", "iConfigurarGuilhotina(1, 5)", r

Set fiscal = CreateObject("ZarpenQuintor.ECF")
If Err.Number <> 0 Then
  WScript.Echo "Cannot create ZarpenQuintor.ECF: " & Err.Description
  WScript.Quit 1
End If
WScript.Echo "Created ZarpenQuintor.ECF"
WScript.Echo ""
Dim coffee, bread, status
coffee = "Caf" & Chr(233) & " expresso"
bread = "A" & Chr(231) & Chr(250) & "car mascavo"
r = fiscal.iCFAbrir("123.456.789-09", "Maria da Silva", "Rua das Flores, 10")
Show "ECF", "iCFAbrir(""123.456.789-09"", ""Maria da Silva"", ""Rua das Flores, 10"")", r
r = fiscal.iCFVender("01", "1,000", "6,50", "$", "0,00", "7891234567895", "UN", coffee)
Show "ECF", "iCFVender(""01"", ""1,000"", ""6,50"", ""$"", ""0,00"", ""7891234567895"", ""UN"", """ & coffee & """)", r
r = fiscal.iCFVender("01", "3,000", "4,50", "%", "10,00", "7890000000011", "UN", bread)
Show "ECF", "iCFVender(""01"", ""3,000"", ""4,50"", ""%"", ""10,00"", ""7890000000011"", ""UN"", """ & bread & """)", r
r = fiscal.iCFTotalizarCupom("$", "0,00")
Show "ECF", "iCFTotalizarCupom(""$"", ""0,00"")", r
r = fiscal.iCFEfetuarPagamento("Dinheiro", "20,00", "troco R$ 1,35")
Show "ECF", "iCFEfetuarPagamento(""Dinheiro"", ""20,00"", ""troco R$ 1,35"")", r
r = fiscal.iCFEncerrar("0", "Obrigado, volte sempre!")
Show "ECF", "iCFEncerrar(""0"", ""Obrigado, volte sempre!"")", r
r = fiscal.rStatusImpressora(status)
' The native ends its text with a NUL, which the trimmed output keeps; shown up to it.
Show "ECF", "rStatusImpressora(status)", r & ", status: """ & Left(status, InStr(status & Chr(0), Chr(0)) - 1) & """"

' Shows one automation call, the native calls it made and its result or error.
' (Texts use Chr, not ChrW, and Echo always gets an argument: Wine's script host needs both.)
Sub Show(className, callText, result)
  Dim failure, lines, i
  failure = ""
  If Err.Number <> 0 Then failure = "&H" & Hex(Err.Number) & " " & Err.Description
  Err.Clear
  On Error Resume Next
  WScript.Echo className & "." & callText
  lines = Split(ReadLog(), vbLf)
  For i = seen To UBound(lines)
    If Len(lines(i)) > 0 Then WScript.Echo "  device library received: " & Replace(lines(i), Space(512), "<512 spaces>")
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
