#!/usr/bin/env bash
# The Windows check: cross-builds KIVFileLib2.DLL and its clients with mingw-w64, registers
# the DLL in a fresh Wine prefix with regsvr32 and runs, against Wine's own COM:
#   1. the C++ COM client (both ProgIDs, early and late binding, single-threaded apartment and
#      multithreaded apartment through the merged proxy/stub) on sample files of all three
#      formats, whose transcripts must equal those of the Linux build line for line, and
#      whose transcript of the type library must equal the Linux one apart from the known
#      differences listed, with their reasons, in windows/compare_type_libraries.py;
#   2. the JScript and the VBScript client under cscript, and the README's VBScript example,
#      whose output must be the recorded one;
#   3. the platform conformance program, whose Wine output must equal the Linux output;
# then unregisters the DLL and checks that its keys are gone, and registers and unregisters it
# for the user (regsvr32 /n /i:user), whose keys must go to HKCU\Software\Classes and nowhere
# else, and then be gone again. Every client ends with
# "N passed, M failed"; Wine's cscript exits 0 and prints nothing when a script stops on an
# error, so that line is required.
#
#   windows/check.sh            (build folders below build/, KIV_JOBS=2 by default)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="${KIV_JOBS:-2}"
cross_build="${KIV_WINDOWS_BUILD:-$root/build/windows}"
host_build="${KIV_WINDOWS_HOST_BUILD:-$root/build/windows-host}"
started=$(date +%s)

step() { printf '\n== %s (%ss)\n' "$*" "$(( $(date +%s) - started ))"; }
die() { printf 'windows/check.sh: %s\n' "$*" >&2; exit 1; }
# Runs a command with its output in a log, shown (its end) only when the command fails.
quiet() {
  local log
  log="$(mktemp /tmp/kiv-windows-check-log.XXXXXX)"
  if ! "$@" >"$log" 2>&1; then
    tail -n 60 "$log"
    rm -f "$log"
    die "failed: $*"
  fi
  rm -f "$log"
}

# ---- What the check needs, installed when it lacks it ------------------------------------
step "Packages"
# The Linux build's own packages (the comparison programs are built from the Linux tree).
quiet "$root/scripts/install-deps"
# The cross compilers, widl, the system IDL files and Wine.
packages=(g++-mingw-w64-x86-64 mingw-w64-tools wine64 wine libwine-dev)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -q
  $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# ---- Builds -------------------------------------------------------------------------------
step "Cross build (x86_64-w64-mingw32)"
quiet cmake -S "$root/windows" -B "$cross_build" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/windows/toolchain-x86_64-w64-mingw32.cmake"
quiet cmake --build "$cross_build" -j "$jobs"
dll="$cross_build/KIVFileLib2.DLL"
[ -f "$dll" ] || die "no $dll"

# Nothing beyond system DLLs, the five exports by name.
imports=$(x86_64-w64-mingw32-objdump -p "$dll" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort | tr '\n' ' ')
echo "imports: $imports"
for name in $imports; do
  case "$name" in
    advapi32.dll|kernel32.dll|msvcrt.dll|ole32.dll|oleaut32.dll|rpcrt4.dll|user32.dll) ;;
    *) die "KIVFileLib2.DLL needs $name, which is not a system DLL" ;;
  esac
done
exports=$(x86_64-w64-mingw32-objdump -p "$dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
          sed -n 's/^\s*\[ *[0-9]*\] //p' | sort | tr '\n' ' ')
[ "$exports" = "DllCanUnloadNow DllGetClassObject DllInstall DllRegisterServer DllUnregisterServer " ] ||
  die "unexpected exports: $exports"
echo "exports: $exports"

step "Linux build of the comparison programs"
quiet cmake -S "$root/windows/host" -B "$host_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
quiet cmake --build "$host_build" -j "$jobs" --target kiv_windows_host

# ---- The files the clients read -----------------------------------------------------------
work="$(mktemp -d /tmp/kiv-windows-check.XXXXXX)"
export WINEPREFIX="$work/prefix"
cleanup() {
  timeout 30 wineserver -k >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

samples="$work/samples"
mkdir -p "$samples" "$work/bin" "$work/linux" "$work/wine"
if [ -x "$host_build/examples/generate_samples" ]; then
  "$host_build/examples/generate_samples" "$samples" >/dev/null
else
  # The bundled samples, when the generator is not built.
  find "$root/examples" -maxdepth 1 -type f \( -name '*.eyd' -o -name '*.ehd' -o -name '*.csv' -o -name '*.dat' \) \
    -exec cp {} "$samples" \;
fi
mapfile -t sample_files < <(find "$samples" -type f | sort)
[ ${#sample_files[@]} -gt 0 ] || die "no sample files"
echo "samples: $(cd "$samples" && ls | tr '\n' ' ')"
cp "$dll" "$cross_build/clients/com_client.exe" "$cross_build/conformance/platform_conformance.exe" \
   "$root/windows/clients/client.js" "$root/windows/clients/client.vbs" "$work/bin/"

# ---- Wine ---------------------------------------------------------------------------------
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LANG=C.UTF-8
unset DISPLAY WAYLAND_DISPLAY
winpath() { local p="$1"; printf 'Z:%s' "${p//\//\\}"; }
# Runs a Windows program; its output, without the CR of its line ends, goes to the file $1.
wine_run() {
  local out="$1" limit="$2"; shift 2
  local rc=0
  timeout "$limit" wine "$@" >"$out.raw" 2>"$out.err" || rc=$?
  tr -d '\r' <"$out.raw" >"$out"
  return $rc
}
# The closing line of a client: "N passed, 0 failed" with N > 0.
require_passed() {
  local out="$1" what="$2" last
  last=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$out" | tail -n 1 || true)
  grep -E '^(FAIL|skip) ' "$out" || true
  [ -n "$last" ] || { tail -n 20 "$out" "$out.err"; die "$what printed no closing line"; }
  echo "$what: $last"
  case "$last" in
    0\ passed*) die "$what checked nothing" ;;
    *\ 0\ failed) ;;
    *) die "$what: $last" ;;
  esac
}

step "Wine prefix"
timeout 180 wine wineboot -i >"$work/wineboot.log" 2>&1 || { tail -n 20 "$work/wineboot.log"; die "wineboot failed"; }

step "regsvr32"
wine_run "$work/regsvr32.txt" 60 regsvr32 /s "$(winpath "$work/bin/KIVFileLib2.DLL")" ||
  { cat "$work/regsvr32.txt" "$work/regsvr32.txt.err"; die "regsvr32 failed"; }
server_keys=('HKCR\KIVFileLib2.KIVFile.1' 'HKCR\KIVFileLib2.KIVFile' 'HKCR\CLSID\{1749F7FC-6691-42DB-A9A5-4E9802D18E26}'
             'HKCR\AppID\{68F1D6B7-551D-469D-B200-4086179159C5}' 'HKCR\AppID\KIVFileLib2.DLL'
             'HKCR\Interface\{AFCEFE85-5F26-4300-BBB2-6FF55E5C9553}' 'HKCR\TypeLib\{131E446A-F4B1-4558-AEDC-9ACB87BC9838}')
# Writes every key of the server, with all below it, into the files $1.<n>.reg.
export_keys() {
  local n=0 key
  for key in "${server_keys[@]}"; do
    n=$((n + 1))
    wine_run "$work/export.txt" 60 reg export "$key" "$(winpath "$1.$n.reg")" /y || die "registration left no $key"
  done
}
export_keys "$work/first"
for key in 'HKCR\CLSID\{1749F7FC-6691-42DB-A9A5-4E9802D18E26}\InprocServer32' \
           'HKCR\Interface\{AFCEFE85-5F26-4300-BBB2-6FF55E5C9553}\ProxyStubClsid32'; do
  wine_run "$work/reg.txt" 60 reg query "$key" || die "registration left no $key"
done
grep -q 'AFCEFE85-5F26-4300-BBB2-6FF55E5C9553' "$work/reg.txt" || die "IKIVFile is not marshaled by the merged proxy/stub"
# Registering twice leaves the same keys as registering once; the class key is rewritten
# whole, so a key that someone left below it goes.
wine_run "$work/reg.txt" 60 reg add 'HKCR\CLSID\{1749F7FC-6691-42DB-A9A5-4E9802D18E26}\Stray' /f || die "reg add failed"
wine_run "$work/regsvr32.txt" 60 regsvr32 /s "$(winpath "$work/bin/KIVFileLib2.DLL")" || die "the second regsvr32 failed"
export_keys "$work/second"
for n in $(seq 1 ${#server_keys[@]}); do
  cmp -s "$work/first.$n.reg" "$work/second.$n.reg" || die "a second registration changed ${server_keys[$((n - 1))]}"
done
echo "registered: ${#server_keys[@]} keys, the same after a second registration over a stray class subkey"

step "C++ COM client"
wine_args=()
for file in "${sample_files[@]}"; do wine_args+=("$(winpath "$file")"); done
wine_run "$work/com_client.txt" 300 "$(winpath "$work/bin/com_client.exe")" "$(winpath "$work/wine")" "${wine_args[@]}" || true
require_passed "$work/com_client.txt" "com_client"

step "Transcripts: Windows build under Wine against the Linux build"
"$host_build/kiv_transcript" "$work/linux" "${sample_files[@]}" >/dev/null
for file in "${sample_files[@]}"; do
  name="$(basename "$file").txt"
  [ "$name" != type_library.txt ] || die "a sample may not be named type_library"
  [ -f "$work/wine/$name" ] || die "com_client wrote no transcript of $(basename "$file")"
  if ! cmp -s "$work/linux/$name" "$work/wine/$name"; then
    diff "$work/linux/$name" "$work/wine/$name" | head -n 40
    die "the transcripts of $(basename "$file") differ (< Linux, > Windows under Wine)"
  fi
  echo "same transcript: $(basename "$file") ($(wc -l <"$work/linux/$name") lines)"
done

# The type library as clients read it: widl's, read by the system, against the library's
# own, read by the platform layer. They must be equal apart from the short list of known
# differences in windows/compare_type_libraries.py, each there with its reason. Both
# transcripts are kept in $cross_build/transcripts.
[ -f "$work/wine/type_library.txt" ] || die "com_client wrote no type library transcript"
mkdir -p "$cross_build/transcripts"
cp "$work/linux/type_library.txt" "$cross_build/transcripts/type_library.linux.txt"
cp "$work/wine/type_library.txt" "$cross_build/transcripts/type_library.wine.txt"
python3 "$root/windows/compare_type_libraries.py" "$work/linux/type_library.txt" "$work/wine/type_library.txt" ||
  die "the type library transcripts differ beyond the known differences"

step "JScript and VBScript clients"
for script in client.js client.vbs; do
  wine_run "$work/$script.txt" 120 cscript.exe //nologo "$(winpath "$work/bin/$script")" || true
  require_passed "$work/$script.txt" "$script"
done

step "README's VBScript example"
# windows/examples/first_records.vbs as a Windows user runs it, from the folder of the file,
# on the bundled Mirvex sample and on a file that is missing; its output must be the recorded one.
cp "$root/windows/examples/first_records.vbs" "$root/examples/mirvex_binocular.eyd" "$work/bin/"
for run in sample:mirvex_binocular.eyd missing:missing.eyd; do
  ( cd "$work/bin" && wine_run "$work/example.${run%%:*}.txt" 120 cscript.exe //nologo first_records.vbs "${run#*:}" ) || true
done
cat "$work/example.sample.txt" "$work/example.missing.txt" >"$work/example.txt"
if ! diff "$root/windows/examples/first_records.expected" "$work/example.txt"; then
  cat "$work/example.sample.txt.err" "$work/example.missing.txt.err"
  die "first_records.vbs printed other lines than windows/examples/first_records.expected (< recorded, > now)"
fi
echo "first_records.vbs: $(wc -l <"$work/example.txt") lines as recorded"

step "Platform conformance: Linux against Wine"
"$host_build/kiv_platform_conformance" >"$work/conformance.linux.txt" || true
wine_run "$work/conformance.wine.txt" 120 "$(winpath "$work/bin/platform_conformance.exe")" || true
require_passed "$work/conformance.linux.txt" "conformance (Linux)"
require_passed "$work/conformance.wine.txt" "conformance (Wine)"
# The recorded Wine output that the Linux test (tests/windows) compares with.
if ! diff "$root/windows/conformance/wine_reference.txt" "$work/conformance.wine.txt" >"$work/reference.diff"; then
  cat "$work/reference.diff"
  die "Wine's output differs from windows/conformance/wine_reference.txt (< recorded, > now)"
fi
if ! diff "$work/conformance.linux.txt" "$work/conformance.wine.txt" >"$work/conformance.diff"; then
  cat "$work/conformance.diff"
  die "the platform layer differs from Wine in $(grep -c '^<' "$work/conformance.diff") of $(wc -l <"$work/conformance.linux.txt") lines (< Linux, > Wine)"
fi
echo "conformance: $(wc -l <"$work/conformance.linux.txt") lines equal"

step "regsvr32 /u"
wine_run "$work/unregister.txt" 60 regsvr32 /s /u "$(winpath "$work/bin/KIVFileLib2.DLL")" ||
  { cat "$work/unregister.txt" "$work/unregister.txt.err"; die "regsvr32 /u failed"; }
for key in "${server_keys[@]}"; do
  if wine_run "$work/reg.txt" 60 reg query "$key"; then die "unregistration left $key"; fi
done
for key in 'HKCR\CLSID' 'HKCR\AppID'; do
  wine_run "$work/reg.txt" 60 reg query "$key" >/dev/null || die "unregistration removed $key"
done
echo "the ProgIDs, the class, the AppID, the interface and the type library keys are gone; CLSID and AppID stay"

step "regsvr32 /n /i:user"
# The registration of the user: the same keys, below HKCU\Software\Classes rather than the
# machine's classes (Wine 8 shows the user's classes under HKCR neither, so they are looked for
# where they are written). Wine's COM finds classes only in the machine's classes, so no client
# can create the object from this registration here (CreateObject gives error 429); on Windows
# the user's classes come first in HKCR.
dll_path="$(winpath "$work/bin/KIVFileLib2.DLL")"
if wine_run "$work/peruser.txt" 60 regsvr32 /s /n /i:machine "$dll_path"; then
  die "regsvr32 /n /i:machine succeeded; only \"user\" is a known command line"
fi
wine_run "$work/peruser.txt" 60 regsvr32 /s /n /i:user "$dll_path" ||
  { cat "$work/peruser.txt" "$work/peruser.txt.err"; die "regsvr32 /n /i:user failed"; }
for key in "${server_keys[@]}"; do
  user_key="HKCU\\Software\\Classes\\${key:5}"   # the key without "HKCR\"
  machine_key="HKLM\\Software\\Classes\\${key:5}"
  wine_run "$work/reg.txt" 60 reg query "$user_key" || die "the registration of the user left no $user_key"
  if wine_run "$work/reg.txt" 60 reg query "$machine_key"; then die "the registration of the user wrote $machine_key"; fi
done
wine_run "$work/reg.txt" 60 reg query 'HKCU\Software\Classes\CLSID\{1749F7FC-6691-42DB-A9A5-4E9802D18E26}\InprocServer32' ||
  die "the registration of the user left no InprocServer32"
grep -qi 'KIVFileLib2.DLL' "$work/reg.txt" || die "the user's InprocServer32 does not name the DLL"
wine_run "$work/reg.txt" 60 reg query 'HKCU\Software\Classes\TypeLib\{131E446A-F4B1-4558-AEDC-9ACB87BC9838}' /s ||
  die "the registration of the user left no type library"
grep -q 'win64' "$work/reg.txt" || die "the user's type library key names no win64 file"
echo "registered for the user: ${#server_keys[@]} keys below HKCU\Software\Classes, none in the machine's classes"
wine_run "$work/peruser.txt" 60 regsvr32 /s /u /n /i:user "$dll_path" ||
  { cat "$work/peruser.txt" "$work/peruser.txt.err"; die "regsvr32 /u /n /i:user failed"; }
for key in "${server_keys[@]}"; do
  user_key="HKCU\\Software\\Classes\\${key:5}"
  if wine_run "$work/reg.txt" 60 reg query "$user_key"; then die "the unregistration of the user left $user_key"; fi
done
for key in 'HKCU\Software\Classes\CLSID' 'HKCU\Software\Classes\AppID'; do
  wine_run "$work/reg.txt" 60 reg query "$key" >/dev/null || die "the unregistration of the user removed $key"
done
echo "unregistered for the user: the server's keys are gone; the user's CLSID and AppID stay"

step "Done"
echo "windows/check.sh: passed in $(( $(date +%s) - started ))s"
