#!/usr/bin/env bash
# Checks that Windows programs and libraries load on a clean 64-bit
# Windows 10: every DLL that one imports or delay-loads must be one that the
# system itself carries, or WebView2Loader.dll, which ships beside the client.
#   check-windows-imports.sh FILE...
# Prints each file's DLLs that no clean system has and exits 1 when there is
# one, or when a file is not an x86-64 Windows program or library (PE32+).
# Wine's own system folder carries DLLs that no Windows has (zlib1.dll among
# them), so a program that imports one runs under wine and fails to start on
# Windows; one that delay-loads it fails at its first call into it.
set -euo pipefail
reader=$(dirname "$0")/read-windows-imports.py
# Debian's python3-pefile (the Windows toolchain's script installs it) is
# Debian's own Python's, whatever python3 comes first on PATH.
if ! /usr/bin/python3 -c 'import pefile' 2>/dev/null; then
  echo "Python's PE reader is missing (Debian's python3-pefile)" >&2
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
  if ! dlls=$(/usr/bin/python3 "$reader" "$file"); then
    status=1
    continue
  fi
  for kind in import delay-load; do
    foreign=()
    while read -r dll_kind dll; do
      if [ "$dll_kind" = "$kind" ] && ! allowed "$dll"; then
        foreign+=("$dll")
      fi
    done <<<"$dlls"
    if ((${#foreign[@]})); then
      echo "$file ${kind}s DLLs that Windows does not carry: ${foreign[*]}" >&2
      status=1
    fi
  done
done
exit $status
