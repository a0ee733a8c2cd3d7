# shellcheck shell=bash
# What the scripts here share: running as root, apt, and configuring a build
# folder. Sourced, not run: `. scripts/common.sh` from the project's root.

# Runs a command as root: itself where the script already runs as root, else
# through sudo.
as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  else
    sudo "$@"
  fi
}

# The script's stderr as it is now: the line saying that it waits for the apt
# lock is seen even where a command's output goes to a log.
exec {script_stderr}>&2

# Runs a command of apt or dpkg as root (apt-get without questions). While
# another process holds their lock (an unattended upgrade, another setup),
# says so once and tries again every 5 seconds, for up to 10 minutes
# (APT_LOCK_WAIT seconds), rather than failing at once. What the command
# prints on stderr is shown once it has finished.
with_apt_lock() {
  local deadline=$((SECONDS + ${APT_LOCK_WAIT:-600})) waiting=0 status log
  log=$(mktemp)
  while :; do
    status=0
    as_root env DEBIAN_FRONTEND=noninteractive "$@" 2>"$log" || status=$?
    if [ $status -eq 0 ] || [ $SECONDS -ge $deadline ] ||
      ! grep -qE 'Could not get lock|Unable to acquire the dpkg frontend lock|Unable to lock|lock was locked by another process|database is locked' "$log"; then
      cat "$log" >&2
      rm -f "$log"
      return $status
    fi
    if [ $waiting -eq 0 ]; then
      echo "${0##*/}: waiting up to $(((deadline - SECONDS + 59) / 60)) minutes for the apt lock" \
        "($(grep -m1 -oE '(held by|locked by another).*' "$log" || echo 'held by another process'))" >&"$script_stderr"
      waiting=1
    fi
    sleep 5
  done
}

# Configures the build folder $1 from this tree, with Ninja when the folder
# is new; the other arguments go to cmake.
configure() {
  local build=$1
  shift
  local generator=()
  [ -f "$build/CMakeCache.txt" ] || generator=(-G Ninja)
  cmake -S . -B "$build" "${generator[@]}" "$@"
}
