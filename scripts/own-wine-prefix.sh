#!/usr/bin/env bash
# Makes sure that a wine prefix is the calling user's own, and made:
#   own-wine-prefix.sh PREFIX
# A prefix belongs to the user that made it. Wine refuses a prefix folder of
# another user ("is not owned by you"), and one handed over with chown still
# names its maker's private server folder in the temporary folder (the
# prefix's file "wineserver"), which wine then cannot enter. Such a prefix is
# set aside (renamed beside it, with a line saying so) and a new one is made
# in its place; a missing one is made. A link is followed: the prefix it
# names is the one checked and made. The environment (DISPLAY, WINEARCH) is
# the caller's.
set -euo pipefail
if (($# != 1)); then
  echo "usage: $0 PREFIX" >&2
  exit 64
fi
prefix=$(realpath -m "$1")
me=$(id -u)

# The user, other than the caller, that the prefix was made by; nothing for
# the caller's own prefix or a missing one.
maker() {
  local path
  for path in "$prefix" "$prefix"/{system,user,userdef}.reg "$prefix/wineserver"; do
    if [ -e "$path" ] && [ "$(stat -c %u "$path")" != "$me" ]; then
      stat -c %U "$path"
      return
    fi
  done
  local server
  if [ -f "$prefix/wineserver" ] && server=$(head -c 64 "$prefix/wineserver") &&
    [[ $server =~ ^wine-[A-Za-z0-9]+$ ]]; then
    for path in "${TMPDIR:-/tmp}/$server" "/tmp/$server"; do
      if [ -e "$path" ] && [ "$(stat -c %u "$path")" != "$me" ]; then
        stat -c %U "$path"
        return
      fi
    done
  fi
}

other=$(maker)
if [ -n "$other" ]; then
  aside=$prefix.set-aside-$(date +%Y%m%d-%H%M%S)
  [ -e "$aside" ] && aside=$aside-$$
  if ! mv -T "$prefix" "$aside" 2>/dev/null; then
    echo "The wine prefix $prefix was made by $other, not by $(id -un), and cannot be set aside" \
      "here: remove it, or run this as $other." >&2
    exit 1
  fi
  echo "The wine prefix $prefix was made by $other, not by $(id -un): set aside as $aside," \
    "and a new one is made."
fi

if [ ! -f "$prefix/system.reg" ]; then
  started=$(date +%s)
  mkdir -p "$prefix"
  export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES=winemenubuilder.exe=d
  if ! wine wineboot -i </dev/null >/dev/null 2>&1 || ! wineserver -w ||
    [ ! -f "$prefix/system.reg" ]; then
    echo "Could not make the wine prefix $prefix (wine wineboot -i failed)" >&2
    exit 1
  fi
  echo "wine prefix $prefix made in $(($(date +%s) - started)) s"
fi
