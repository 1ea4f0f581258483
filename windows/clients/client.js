// The JScript client of KIVFileLib2.DLL, run by cscript: creates the object by both ProgIDs
// and calls what a script can call (methods with [out] arrays or records are out of reach of
// scripts). Ends with the line "N passed, M failed"; cscript itself exits 0 and prints
// nothing when a script stops on an error, so the caller looks for that line.
var passed = 0, failed = 0;
var E_FAIL = 0x80004005;

function check(ok, what, detail) {
    if (ok) {
        passed++;
        WScript.Echo("ok - " + what);
    } else {
        failed++;
        WScript.Echo("FAIL - " + what + (detail ? ": " + detail : ""));
    }
}

function hex(n) {
    var u = n < 0 ? n + 0x100000000 : n;
    var s = u.toString(16).toUpperCase();
    while (s.length < 8) s = "0" + s;
    return "0x" + s;
}

// The HRESULT a call fails with, or 0 when it succeeds.
function failureOf(call) {
    try {
        call();
        return 0;
    } catch (e) {
        return e.number < 0 ? e.number + 0x100000000 : e.number;
    }
}

var first = null, second = null;
try {
    first = new ActiveXObject("KIVFileLib2.KIVFile.1");
} catch (e) {
}
check(first !== null, "new ActiveXObject(\"KIVFileLib2.KIVFile.1\")");
try {
    second = new ActiveXObject("KIVFileLib2.KIVFile");
} catch (e) {
}
check(second !== null, "new ActiveXObject(\"KIVFileLib2.KIVFile\")");

if (first !== null && second !== null) {
    // A fresh process: the last-error text is empty, and taking it leaves nothing.
    var text = first.GetLastError();
    check(typeof text == "string" && text == "", "GetLastError gives an empty text first", typeof text + " '" + text + "'");
    text = second.GetLastError();
    check(text === null || text === undefined || text === "", "GetLastError again gives no text", "'" + text + "'");

    check(failureOf(function () { first.SetTimeFormat(true); }) == 0, "SetTimeFormat(true)");
    check(failureOf(function () { first.SetTimeFormat(false); }) == 0, "SetTimeFormat(false)");
    check(failureOf(function () { first.CloseFile(); }) == 0, "CloseFile without an open file");
    check(failureOf(function () { first.CloseFile(); }) == 0, "CloseFile twice");

    var hr = failureOf(function () { first.FindRecord(1, 1); });
    check(hr == E_FAIL, "FindRecord without an open file fails with E_FAIL", hex(hr));
    hr = failureOf(function () { return first.FindRecordByTime(1, 1500); });
    check(hr == E_FAIL, "FindRecordByTime without an open file fails with E_FAIL", hex(hr));
    // A failure without a file leaves the text as it was: taken, so nothing.
    text = first.GetLastError();
    check(text === null || text === undefined || text === "", "the failures without a file set no text", "'" + text + "'");

    hr = failureOf(function () { first.NoSuchMethod(); });
    check(hr != 0, "a name that is not in the type library is refused", hex(hr));

    // Both objects share the module; each answers on its own.
    check(failureOf(function () { second.SetTimeFormat(false); }) == 0, "the second object answers too");
}
first = null;
second = null;
CollectGarbage();
WScript.Echo(passed + " passed, " + failed + " failed");
