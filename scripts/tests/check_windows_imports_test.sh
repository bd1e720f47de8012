#!/usr/bin/env bash
# scripts/check-windows-imports.sh on programs built here: it refuses what is
# not an x86-64 Windows program or library (an ELF program, a 32-bit one, an
# object file), and it fails a program that imports or delay-loads a DLL that
# Windows does not carry (oddity.dll), stripped or not, while system DLLs pass
# either way. Needs the mingw-w64 compilers and python3-pefile (the Windows
# toolchain); says it skipped (77) without them.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
for tool in x86_64-w64-mingw32-gcc i686-w64-mingw32-gcc x86_64-w64-mingw32-dlltool cc; do
  if ! command -v "$tool" >/dev/null; then
    echo "$tool is missing (the Windows toolchain): skipped"
    exit 77
  fi
done
if ! /usr/bin/python3 -c 'import pefile' 2>/dev/null; then
  echo "python3-pefile is missing (the Windows toolchain): skipped"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# Import libraries, normal and delay-loading, for a DLL that no Windows has
# and for one that every Windows has.
for dll in oddity user32; do
  printf 'LIBRARY %s.dll\nEXPORTS\n%s_value\n' "$dll" "$dll" >"$dll.def"
  x86_64-w64-mingw32-dlltool -d "$dll.def" -l "lib$dll.a"
  x86_64-w64-mingw32-dlltool -d "$dll.def" -y "lib$dll-delay.a"
done
cat >plain.c <<'C'
int main(void) { return 0; }
C
for dll in oddity user32; do
  printf 'int %s_value(void);\nint main(void) { return %s_value(); }\n' "$dll" "$dll" >"uses-$dll.c"
done

x86_64-w64-mingw32-gcc -o program.exe plain.c
x86_64-w64-mingw32-gcc -shared -o library.dll plain.c
i686-w64-mingw32-gcc -o program-32.exe plain.c
x86_64-w64-mingw32-gcc -c -o object.o plain.c
cc -o elf-program plain.c
x86_64-w64-mingw32-gcc -o imports-oddity.exe uses-oddity.c liboddity.a
x86_64-w64-mingw32-gcc -o delay-loads-oddity.exe uses-oddity.c liboddity-delay.a
x86_64-w64-mingw32-strip -o delay-loads-oddity-stripped.exe delay-loads-oddity.exe
x86_64-w64-mingw32-gcc -o delay-loads-user32.exe uses-user32.c libuser32-delay.a
x86_64-w64-mingw32-gcc -o imports-user32.exe uses-user32.c libuser32.a

failures=0
# file | expected status | text expected on standard error ("" for none)
cases=(
  "program.exe|0|"
  "library.dll|0|"
  "imports-user32.exe|0|"
  "delay-loads-user32.exe|0|"
  "elf-program|1|elf-program: not a 64-bit Windows program or library"
  "program-32.exe|1|not x86-64"
  "object.o|1|object.o: not a 64-bit Windows program or library"
  "imports-oddity.exe|1|imports-oddity.exe imports DLLs that Windows does not carry: oddity.dll"
  "delay-loads-oddity.exe|1|delay-loads-oddity.exe delay-loads DLLs that Windows does not carry: oddity.dll"
  "delay-loads-oddity-stripped.exe|1|delay-loads DLLs that Windows does not carry: oddity.dll"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r file expected text <<<"$entry"
  status=0
  "$root/scripts/check-windows-imports.sh" "$file" >out 2>err || status=$?
  if [ "$status" != "$expected" ]; then
    echo "FAIL: $file: status $status, not $expected: $(cat out err)"
    failures=$((failures + 1))
  elif [ -n "$text" ] && ! grep -qF "$text" err; then
    echo "FAIL: $file: expected \"$text\", got: $(cat err)"
    failures=$((failures + 1))
  elif [ -z "$text" ] && [ -s err ]; then
    echo "FAIL: $file: passed, but said: $(cat err)"
    failures=$((failures + 1))
  fi
done

# Several files at once: one bad file fails the whole check, and each is named.
status=0
"$root/scripts/check-windows-imports.sh" program.exe delay-loads-oddity.exe elf-program 2>err ||
  status=$?
if [ "$status" != 1 ] || ! grep -q "^delay-loads-oddity.exe " err || ! grep -q "^elf-program: " err; then
  echo "FAIL: three files at once: status $status: $(cat err)"
  failures=$((failures + 1))
fi

if ((failures)); then
  echo "$failures case(s) failed"
  exit 1
fi
echo "${#cases[@]} cases and one of several files passed"
