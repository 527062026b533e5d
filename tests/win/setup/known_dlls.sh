#!/usr/bin/env bash
# Setup.exe runs elevated from wherever it was unpacked (a Downloads folder): every library it
# imports must be one Windows always loads from System32 (a KnownDLL), never from beside Setup.exe.
set -euo pipefail
exe="$1"
od=$(command -v x86_64-w64-mingw32-objdump)
dlls=$("$od" -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z')
[ -n "$dlls" ] || { echo "no import table read from $exe" >&2; exit 1; }
# The KnownDLLs of Windows 7 to 11 (HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\KnownDLLs);
# kernel32 brings kernelbase and ntdll with it.
known='^(advapi32|clbcatq|combase|comdlg32|gdi32|gdiplus|imagehlp|imm32|kernel32|msctf|msvcrt|normaliz|nsi|ole32|oleaut32|psapi|rpcrt4|sechost|setupapi|shcore|shell32|shlwapi|user32|wldap32|wow64|ws2_32)\.dll$'
bad=$(echo "$dlls" | grep -v -E "$known" || true)
echo "Setup.exe imports: $(echo $dlls)"
if [ -n "$bad" ]; then echo "not a KnownDLL, would be looked for beside Setup.exe: $bad" >&2; exit 1; fi
