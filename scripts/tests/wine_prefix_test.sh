#!/usr/bin/env bash
# The Windows test scripts run wine in a prefix of the calling user's own
# (scripts/own-wine-prefix.sh): a missing prefix is made; the caller's own is
# left as it is; one made by another user (its folder or its registry is that
# user's, or, handed over with chown, it still names that user's server
# folder) is set aside whole, with a line saying so, and a new one is made,
# through a link too; scripts/test-windows.sh does so before its suites.
# Wine itself is a recording stand-in here, except in the last case, where
# the real wine runs in the prefix made in place of one of another user.
# Prefixes of another user can be made only by root: a normal user's run
# checks the rest and says so.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
other=nobody
as_root=false
[ "$(id -u)" -eq 0 ] && as_root=true

# Stand-ins for wine and wineserver: each call is noted with its prefix;
# "wine wineboot -i" makes the prefix's registry, as wine does.
mkdir "$work/fake"
cat >"$work/fake/wine" <<'SH'
#!/bin/sh
echo "wine $* in $WINEPREFIX" >>"$CALLS"
if [ "$1 $2" = "wineboot -i" ]; then
  mkdir -p "$WINEPREFIX" && touch "$WINEPREFIX/system.reg" "$WINEPREFIX/user.reg"
fi
SH
printf '#!/bin/sh\necho "wineserver $* in $WINEPREFIX" >>"$CALLS"\n' >"$work/fake/wineserver"
chmod +x "$work/fake/wine" "$work/fake/wineserver"
export CALLS=$work/calls TMPDIR=$work/tmp
mkdir "$work/tmp"

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# A prefix with its registry and a file that shows where it went.
made_prefix() {
  mkdir -p "$1"
  touch "$1/system.reg" "$1/user.reg" "$1/userdef.reg"
  echo "$2" >"$1/marker"
}
# run_helper PREFIX: the helper with the stand-ins, its output in $work/out.
run_helper() {
  : >"$CALLS"
  PATH="$work/fake:$PATH" "$root/scripts/own-wine-prefix.sh" "$1" >"$work/out" 2>&1
}
# kept NAME PREFIX: the caller's own prefix is used as it is, silently.
kept() {
  run_helper "$2" || fail "$1: the helper failed: $(cat "$work/out")"
  [ -s "$work/out" ] && fail "$1: said: $(cat "$work/out")"
  [ -s "$CALLS" ] && fail "$1: ran wine: $(cat "$CALLS")"
  [ "$(cat "$2/marker")" = "$1" ] || fail "$1: the prefix changed"
  compgen -G "$2.set-aside-*" >/dev/null && fail "$1: something was set aside"
}
# set_aside NAME PREFIX [TARGET]: the prefix (at TARGET when PREFIX is a link
# to it) is renamed whole beside itself with a line naming its maker, and a
# new one of the caller's own is made.
set_aside() {
  local name=$1 prefix=$2 target=${3:-$2} aside
  run_helper "$prefix" || fail "$name: the helper failed: $(cat "$work/out")"
  aside=$(compgen -G "$target.set-aside-*")
  if [ -z "$aside" ] || [ "$(cat "$aside/marker" 2>/dev/null)" != "$name" ]; then
    fail "$name: not set aside whole: $(ls -d "$target"*)"
  fi
  grep -qF "The wine prefix $target was made by $other, not by $(id -un): set aside as $aside" \
    "$work/out" || fail "$name: said: $(cat "$work/out")"
  grep -qx "wine wineboot -i in $target" "$CALLS" || fail "$name: no new prefix made: $(cat "$CALLS")"
  [ "$(stat -c %u "$target")" = "$(id -u)" ] || fail "$name: the new prefix is not the caller's"
  [ -e "$target/marker" ] && fail "$name: the new prefix holds the old one's files"
}

# A missing prefix is made, without a word about setting anything aside.
run_helper "$work/missing" || fail "missing: the helper failed: $(cat "$work/out")"
grep -qx "wine wineboot -i in $work/missing" "$CALLS" || fail "missing: not made: $(cat "$CALLS")"
grep -q "set aside" "$work/out" && fail "missing: said: $(cat "$work/out")"

made_prefix "$work/own" own
kept own "$work/own"
# Its server folder is the caller's too.
made_prefix "$work/own-server" own-server
mkdir "$work/tmp/wine-Own123"
printf wine-Own123 >"$work/own-server/wineserver"
kept own-server "$work/own-server"

if $as_root; then
  made_prefix "$work/folder" folder
  chown "$other" "$work/folder"
  set_aside folder "$work/folder"

  made_prefix "$work/registry" registry
  chown "$other" "$work/registry/system.reg"
  set_aside registry "$work/registry"

  # Made by another user and handed over with chown: its server folder, in
  # the temporary folder, is still that user's.
  made_prefix "$work/chowned" chowned
  mkdir "$work/tmp/wine-Oth456"
  chown "$other" "$work/tmp/wine-Oth456"
  printf wine-Oth456 >"$work/chowned/wineserver"
  set_aside chowned "$work/chowned"

  # A link (as test-as-user.sh keeps prefixes in the user's home): the
  # prefix it names is set aside and made again; the link stays.
  made_prefix "$work/linked" linked
  chown "$other" "$work/linked"
  ln -s "$work/linked" "$work/link"
  set_aside linked "$work/link" "$work/linked"
  [ -L "$work/link" ] || fail "linked: the link is gone"

  # scripts/test-windows.sh sets it aside before the suites (none here).
  build=$work/build
  made_prefix "$build/wine" test-windows
  chown "$other" "$build/wine"
  : >"$CALLS"
  if ! PATH="$work/fake:$PATH" DPZ_WINDOWS_BUILD=$build "$root/scripts/test-windows.sh" \
    >"$work/out" 2>&1; then
    fail "test-windows.sh failed: $(cat "$work/out")"
  fi
  grep -q "The wine prefix $build/wine was made by $other.*set aside" "$work/out" ||
    fail "test-windows.sh said: $(cat "$work/out")"
  grep -qx "wineserver -p in $build/wine" "$CALLS" ||
    fail "test-windows.sh ran no wine server in the new prefix: $(cat "$CALLS")"

  # The real wine refuses a prefix folder of another user; in the one made in
  # its place it runs.
  if command -v wine >/dev/null; then
    real=$work/real
    mkdir "$real"
    chown "$other" "$real"
    if "$root/scripts/own-wine-prefix.sh" "$real" >"$work/out" 2>&1 &&
      said=$(WINEPREFIX=$real WINEDEBUG=-all wine cmd /c echo own prefix 2>&1); then
      grep -q "own prefix" <<<"$said" || fail "real wine: said: $said"
    else
      fail "real wine: $(cat "$work/out") ${said:-}"
    fi
    WINEPREFIX=$real wineserver -k 2>/dev/null
    WINEPREFIX=$real wineserver -w 2>/dev/null
  else
    echo "wine is not installed: the real wine's case did not run"
  fi
else
  echo "running as $(id -un), not root: prefixes of another user cannot be made, so only the" \
    "caller's own and a missing one were checked"
fi

if ((failures)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "wine prefixes: all checks passed"
