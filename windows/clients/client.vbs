' The VBScript client of KIVFileLib2.DLL, run by cscript: creates the object by both ProgIDs
' and calls what a script can call (methods with [out] arrays or records are out of reach of
' scripts). Ends with the line "N passed, M failed"; cscript itself exits 0 and prints
' nothing when a script stops on an error, so the caller looks for that line.
Option Explicit
Dim passed, failed, first, second, text, hr
Const E_FAIL = &H80004005
passed = 0
failed = 0

Sub Check(ok, what, detail)
    If ok Then
        passed = passed + 1
        WScript.Echo "ok - " & what
    Else
        failed = failed + 1
        If detail <> "" Then
            WScript.Echo "FAIL - " & what & ": " & detail
        Else
            WScript.Echo "FAIL - " & what
        End If
    End If
End Sub

On Error Resume Next
Set first = Nothing
Set second = Nothing
Set first = CreateObject("KIVFileLib2.KIVFile.1")
Check Err.Number = 0 And Not first Is Nothing, "CreateObject(""KIVFileLib2.KIVFile.1"")", Hex(Err.Number)
Err.Clear
Set second = CreateObject("KIVFileLib2.KIVFile")
Check Err.Number = 0 And Not second Is Nothing, "CreateObject(""KIVFileLib2.KIVFile"")", Hex(Err.Number)
Err.Clear

If Not first Is Nothing And Not second Is Nothing Then
    text = first.GetLastError()
    Check Err.Number = 0 And VarType(text) = vbString And text = "", "GetLastError gives an empty text first", Hex(Err.Number)
    Err.Clear
    text = second.GetLastError()
    Check Err.Number = 0 And text = "", "GetLastError again gives no text", Hex(Err.Number)
    Err.Clear

    first.SetTimeFormat True
    Check Err.Number = 0, "SetTimeFormat True", Hex(Err.Number)
    Err.Clear
    first.SetTimeFormat False
    Check Err.Number = 0, "SetTimeFormat False", Hex(Err.Number)
    Err.Clear
    first.CloseFile
    Check Err.Number = 0, "CloseFile without an open file", Hex(Err.Number)
    Err.Clear
    first.CloseFile
    Check Err.Number = 0, "CloseFile twice", Hex(Err.Number)
    Err.Clear

    first.FindRecord 1, 1
    hr = Err.Number
    Err.Clear
    Check hr = E_FAIL, "FindRecord without an open file fails with E_FAIL", Hex(hr)
    text = first.FindRecordByTime(1, 1500)
    hr = Err.Number
    Err.Clear
    Check hr = E_FAIL, "FindRecordByTime without an open file fails with E_FAIL", Hex(hr)
    text = first.GetLastError()
    Check Err.Number = 0 And text = "", "the failures without a file set no text", Hex(Err.Number)
    Err.Clear

    first.NoSuchMethod
    hr = Err.Number
    Err.Clear
    Check hr <> 0, "a name that is not in the type library is refused", Hex(hr)

    second.SetTimeFormat False
    Check Err.Number = 0, "the second object answers too", Hex(Err.Number)
    Err.Clear
End If
Set first = Nothing
Set second = Nothing
WScript.Echo passed & " passed, " & failed & " failed"
