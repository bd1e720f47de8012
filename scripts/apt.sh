# Sourced by the scripts that install Debian packages: apt_get runs apt-get
# as root (through sudo when not root), non-interactively, and waits while
# another package manager holds apt's or dpkg's lock, as unattended upgrades
# do on a fresh Debian desktop: it says so once, then tries again every 5
# seconds, for 15 minutes at most. Any other failure, or a lock still held
# then, is apt-get's own, with its messages.

apt_get() {
  local sudo=() errors status waited=0
  local -r pause=5 limit=900
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  errors=$(mktemp)
  while :; do
    status=0
    # Apt's own words, so that a held lock can be told from other failures.
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive LC_ALL=C apt-get "$@" 2>"$errors" || status=$?
    if ((status == 0)) || ((waited >= limit)) ||
      ! grep -qE 'Could not get lock|Unable to acquire the dpkg frontend lock' "$errors"; then
      cat "$errors" >&2
      rm -f "$errors"
      return $status
    fi
    if ((waited == 0)); then
      echo "Waiting for apt's lock, which another package manager holds ($(grep -m1 'Could not get lock' "$errors" | sed 's/^E: //')): trying again every $pause s for up to $((limit / 60)) minutes" >&2
    fi
    sleep "$pause"
    waited=$((waited + pause))
  done
}
