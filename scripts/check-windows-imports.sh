#!/usr/bin/env bash
# Checks that Windows programs and libraries load on a clean 64-bit
# Windows 10: every DLL that one imports must be one that the system
# itself carries, or WebView2Loader.dll, which ships beside the client.
#   check-windows-imports.sh FILE...
# Prints each file's imports that no clean system has and exits 1 when there
# is one (or when a file is not a Windows program or library). Wine's own
# system folder carries DLLs that no Windows has (zlib1.dll among them), so a
# program that imports one runs under wine and fails to start on Windows.
set -euo pipefail

objdump=x86_64-w64-mingw32-objdump
if ! command -v "$objdump" >/dev/null; then
  echo "$objdump is missing (Debian's binutils-mingw-w64-x86-64)" >&2
  exit 1
fi

# What every 64-bit Windows 10 has in its system folder; the API sets
# (api-ms-win-*, ext-ms-win-*) are the system's own names for parts of these.
system_dlls=(
  advapi32 bcrypt comctl32 comdlg32 crypt32 dbghelp dwmapi gdi32 gdiplus imm32 iphlpapi kernel32
  mpr msvcrt netapi32 ntdll ole32 oleaut32 psapi rpcrt4 secur32 setupapi shcore shell32 shlwapi
  ucrtbase urlmon user32 userenv uxtheme version winhttp wininet winmm winspool.drv ws2_32
  wsock32 wtsapi32
)
# Shipped beside the client, and loaded from there.
shipped_dlls=(webview2loader)

allowed() {
  local name=${1,,}
  name=${name%.dll}
  case $name in
    api-ms-win-* | ext-ms-win-*) return 0 ;;
  esac
  local known
  for known in "${system_dlls[@]}" "${shipped_dlls[@]}"; do
    [ "$name" = "$known" ] && return 0
  done
  return 1
}

status=0
for file in "$@"; do
  if ! headers=$("$objdump" -p "$file" 2>&1); then
    echo "$file: not a Windows program or library: $headers" >&2
    status=1
    continue
  fi
  foreign=()
  while IFS= read -r dll; do
    allowed "$dll" || foreign+=("$dll")
  done < <(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers" | tr -d '\r')
  if ((${#foreign[@]})); then
    echo "$file imports DLLs that Windows does not carry: ${foreign[*]}" >&2
    status=1
  fi
done
exit $status
