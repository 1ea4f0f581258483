' Shows a recording's segments and its first records, item by item, through KIVFileLib2.DLL.
'
'   cscript //nologo first_records.vbs FILE
'
' The DLL must be registered first (regsvr32 KIVFileLib2.DLL). VBScript passes its variables
' by reference, so the methods fill them in: OpenFileForReading gives the segment count, the
' item names, the item count and the overtime count; ReadDataRecord the record's values.
Option Explicit
Dim kiv, path, segments, names, items, overtimes
Dim s, records, startTime, stopTime, annotations, annotationsRight
Dim values, count, r, i, line

If WScript.Arguments.Count <> 1 Then
    WScript.Echo "usage: cscript //nologo first_records.vbs FILE"
    WScript.Quit 2
End If
path = WScript.Arguments(0)

Set kiv = CreateObject("KIVFileLib2.KIVFile")
kiv.SetTimeFormat True  ' "time_secs" rather than "time" and "total_secs"

On Error Resume Next
kiv.OpenFileForReading path, segments, names, items, overtimes
If Err.Number <> 0 Then
    ' The library's reason, in its own words.
    WScript.Echo "cannot open " & path & ": " & kiv.GetLastError()
    WScript.Quit 1
End If
On Error GoTo 0

WScript.Echo segments & " segments, " & items & " items, " & overtimes & " overtime entries"
For s = 1 To segments
    kiv.GetSegmentInfo s, records, startTime, stopTime, annotations, annotationsRight
    WScript.Echo "segment " & s & ": " & records & " records, " & startTime & " s to " & stopTime & " s"
Next

' The first three records of segment 1, one line each.
kiv.FindRecord 1, 1
For r = 1 To 3
    kiv.ReadDataRecord values, count
    line = ""
    For i = 0 To count - 1
        line = line & names(i) & "=" & values(i)
        If i < count - 1 Then line = line & " "
    Next
    WScript.Echo line
Next
kiv.CloseFile
