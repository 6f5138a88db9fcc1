' A fiscal receipt whose card payment the till tries again when the printer refuses it.
' Every result is the device library's code, passed through: this till takes 1 for done.
Option Explicit
On Error Resume Next

Dim fiscal, r, attempt, status
Set fiscal = CreateObject("ZarpenQuintor.ECF")
Done "CreateObject", 1

r = fiscal.iCFAbrir("123.456.789-09", "Maria da Silva", "Rua das Flores, 10")
Done "iCFAbrir", r
r = fiscal.iCFVender("01", "1,000", "6,50", "$", "0,00", "7891234567895", "UN", "Caf" & Chr(233))
Done "iCFVender", r
r = fiscal.iCFTotalizarCupom("$", "0,00")
Done "iCFTotalizarCupom", r
For attempt = 1 To 3
  r = fiscal.iCFEfetuarPagamento("Cartao", "6,50", "tentativa " & attempt)
  If Err.Number <> 0 Or r = 1 Then Exit For
  WScript.Echo "iCFEfetuarPagamento refused with " & r & ", trying again"
Next
Done "iCFEfetuarPagamento", r
r = fiscal.iCFEncerrar("0", "Obrigado, volte sempre!")
Done "iCFEncerrar", r
r = fiscal.rStatusImpressora(status)
Done "rStatusImpressora", r
' The device library ends its text with a NUL, which the component hands on; shown up to it.
WScript.Echo "Printer status: " & Left(status, InStr(status & Chr(0), Chr(0)) - 1)

' Ends the receipt on an automation error (no device library, say) or a refusal.
Sub Done(what, result)
  If Err.Number <> 0 Then
    WScript.Echo what & " failed: " & Err.Description
    WScript.Quit 2
  End If
  If result <> 1 Then
    WScript.Echo what & " refused with " & result
    WScript.Quit 1
  End If
  WScript.Echo what & ": done"
End Sub
