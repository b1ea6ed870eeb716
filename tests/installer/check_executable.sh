#!/usr/bin/env bash
# The shipped executable imports from system libraries only (check_resources.py reads its manifest
# and icon).
set -u
exe=$1
failed=0
checks=0
check() {
  checks=$((checks + 1))
  if eval "$2"; then echo "ok: $1"; else echo "FAILED: $1"; failed=$((failed + 1)); fi
}
dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr 'a-z' 'A-Z' | sort -u)
echo "imports: $(echo $dlls)"
# The shell library is loaded only when there are arguments to split.
check "imports only kernel32 and advapi32" \
  '[ "$(echo $dlls)" = "ADVAPI32.DLL KERNEL32.DLL" ]'
# Nothing the loader binds before the entry point may lead it to a library it would search for,
# and the search is confined: SetDefaultDllDirectories looked up at run time, the imports by the
# load configuration's DependentLoadFlags (both and the configuration's sizes in check_imports.py).
check "imports no function that Windows forwards outside its known DLLs; confines the search" \
  '/usr/bin/python3 "$(dirname "$0")/check_imports.py" "$exe"'
check "a load configuration of 0x70 bytes, as objdump reads the directory" \
  'x86_64-w64-mingw32-objdump -p "$exe" |
   grep -q -E "^Entry a [0-9a-f]*[1-9a-f][0-9a-f]* 00000070 Load Configuration Directory"'
check "at most 16,384 bytes" '[ "$(stat -c %s "$exe")" -le 16384 ]'
check "no C runtime" '! echo "$dlls" | grep -q -i -E "MSVCRT|UCRT|API-MS-WIN-CRT|LIBSTDC|LIBGCC"'
check "no time stamp in the PE header" \
  'x86_64-w64-mingw32-objdump -p "$exe" | grep -q -E "^Time/Date\s+Thu Jan  1 00:00:00 1970"'
check "a Windows program, no console window" \
  'x86_64-w64-mingw32-objdump -p "$exe" | grep -q -E "^Subsystem\s+00000002"'
# The loader binds the address table where it lies; nothing else there may be written.
check "import tables in the read-only data" \
  'x86_64-w64-mingw32-objdump -h "$exe" | grep -A1 -E " \.rdata " | grep -q READONLY &&
   ! x86_64-w64-mingw32-objdump -h "$exe" | grep -q -E " \.idata "'
# Nothing would run them: there is no C runtime start-up.
check "no static constructors or destructors" \
  '! x86_64-w64-mingw32-objdump -h "$exe" | grep -q -E "\.(ctors|dtors|CRT)"'
echo "$((checks - failed)) passed, $failed failed"
exit $((failed != 0))
