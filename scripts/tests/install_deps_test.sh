#!/usr/bin/env bash
# What scripts/install-deps.sh would install for each use, without installing
# anything: ./run and ./test name no Windows package, CI and DPZ_TEST_WINDOWS=1
# do; each use needs no less than the one before it; ./run needs no test tool.
# And the Windows toolchain's script without the dotnet CLI stops before it
# installs or builds anything, saying what is missing and why. And an
# install waits while another package manager holds apt's lock.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Stand-ins for the commands that change the machine: a call is a fault.
mkdir "$work/fake"
for tool in apt-get sudo; do
  printf '#!/bin/sh\necho "%s $*" >>"%s"\nexit 1\n' "$tool" "$work/calls" >"$work/fake/$tool"
  chmod +x "$work/fake/$tool"
done
: >"$work/calls"

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# name | environment | argument
cases=(
  "run|DISPLAY=|run"
  "run-with-display|DISPLAY=:99|run"
  "test||test"
  "test-windows|DPZ_TEST_WINDOWS=1|test"
  "ci|CI=true|test"
)
windows_packages='^(mingw-w64|wine|wine64|nsis|libz-mingw-w64-dev|dotnet)$'
for entry in "${cases[@]}"; do
  IFS='|' read -r name assignment argument <<<"$entry"
  env_args=(-u CI -u DPZ_TEST_WINDOWS -u DISPLAY -u WAYLAND_DISPLAY PATH="$work/fake:$PATH")
  [ -n "$assignment" ] && env_args+=("$assignment")
  if ! env "${env_args[@]}" "$root/scripts/install-deps.sh" --dry-run "$argument" >"$work/$name.out" 2>&1; then
    fail "$name: the dry run failed:"
    cat "$work/$name.out"
    continue
  fi
  # The package names alone, sorted, without "(missing)".
  cut -d' ' -f1 "$work/$name.out" | sort -u >"$work/$name"
  [ -s "$work/$name" ] || fail "$name: no package named"
done

for name in run run-with-display test; do
  if found=$(grep -E "$windows_packages" "$work/$name"); then
    fail "$name names Windows packages: $(echo $found)"
  fi
done
for name in test-windows ci; do
  for p in mingw-w64 wine64 nsis dotnet; do
    grep -qx "$p" "$work/$name" || fail "$name does not name $p"
  done
done
grep -qx clang-19 "$work/ci" || fail "ci does not name clang-19"
grep -qx clang-19 "$work/test" && fail "test names clang-19, which only CI builds with"

# The client's own packages, and for a run without a display the screenshot's.
for p in libwebkit2gtk-4.1-dev libgtk-3-dev libcpp-httplib-dev; do
  grep -qx "$p" "$work/run" || fail "run does not name $p"
done
for p in xvfb xdotool imagemagick; do
  grep -qx "$p" "$work/run" || fail "run without a display does not name $p"
  grep -qx "$p" "$work/run-with-display" && fail "run with a display names $p"
done
for p in libgtest-dev chromium webkit2gtk-driver clang-format-19 nodejs; do
  grep -qx "$p" "$work/run" && fail "run names $p, which only the tests need"
done

# Each use needs everything the one before it does.
for pair in "run test" "test test-windows" "test-windows ci"; do
  read -r smaller larger <<<"$pair"
  if extra=$(comm -23 "$work/$smaller" "$work/$larger" | grep .); then
    fail "$smaller needs what $larger does not: $(echo $extra)"
  fi
done

# The Windows toolchain without the dotnet CLI: every command of the machine
# but dotnet.
mkdir "$work/bin"
find /usr/bin -mindepth 1 -maxdepth 1 ! -name dotnet -exec ln -s -t "$work/bin" {} +
if timeout -k 5 300 env PATH="$work/fake:$work/bin:/usr/sbin" "$root/scripts/install-windows-toolchain.sh" \
  "$work/build-windows" >"$work/no-dotnet.out" 2>&1; then
  fail "the toolchain's script went on without dotnet"
fi
for text in "needs the dotnet CLI" "WebView2 SDK" "NuGet" "dotnet restore" "Nothing was installed or built."; do
  grep -qF "$text" "$work/no-dotnet.out" || fail "without dotnet the toolchain's script does not say \"$text\""
done
[ -e "$work/build-windows" ] && fail "without dotnet the toolchain's script made $work/build-windows"

# A package manager that holds apt's lock (unattended upgrades on a fresh
# desktop): the install says it waits and goes on once the lock is free. The
# fake apt-get finds the lock held at its first call and answers as apt-get
# does then; sudo and dpkg-query are fakes too, every package missing.
mkdir "$work/busy"
cat >"$work/busy/apt-get" <<FAKE
#!/bin/sh
echo "apt-get \$*" >>"$work/busy-calls"
if [ ! -e "$work/lock-seen" ]; then
  : >"$work/lock-seen"
  echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (apt-get)" >&2
  echo "E: Unable to lock directory /var/lib/apt/lists/" >&2
  exit 100
fi
FAKE
printf '#!/bin/sh
exec "$@"
' >"$work/busy/sudo"
printf '#!/bin/sh
exit 1
' >"$work/busy/dpkg-query"
chmod +x "$work/busy/apt-get" "$work/busy/sudo" "$work/busy/dpkg-query"
if ! timeout 120 env -u CI -u DPZ_TEST_WINDOWS PATH="$work/busy:$PATH" \
  "$root/scripts/install-deps.sh" run >"$work/busy.out" 2>&1; then
  fail "the install did not go on once apt's lock was free:"
  cat "$work/busy.out"
fi
grep -qF "Waiting for apt's lock, which another package manager holds (Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (apt-get))" \
  "$work/busy.out" || fail "the install does not say that it waits for apt's lock: $(cat "$work/busy.out")"
[ "$(cut -d' ' -f2 "$work/busy-calls" | tr '\n' ' ')" = "update update install " ] ||
  fail "apt-get was not called again after the held lock: $(cat "$work/busy-calls")"

if [ -s "$work/calls" ]; then
  fail "a dry run or the stopped toolchain script ran commands that change the machine:"
  cat "$work/calls"
fi

if ((failures)); then
  echo "without dotnet the toolchain's script said:"
  cat "$work/no-dotnet.out"
  exit 1
fi
echo "install-deps: every use names what it needs and no more"
