#!/usr/bin/env bash
# The scripts' apt helper against a stand-in apt-get: a lock held by another
# process is waited for with one line saying so, any other failure fails at
# once, and the wait ends at its limit.
#   apt_lock_test.sh SCRIPTS_DIR
set -euo pipefail
common=$1/common.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
# Fails as apt-get does while the lock is held, as many times as $work/held
# says; then fails with $work/other's text if there is one, else succeeds.
cat >"$work/bin/apt-get" <<STUB
#!/usr/bin/env bash
echo run >>"$work/runs"
held=\$(cat "$work/held")
if [ "\$held" -gt 0 ]; then
  echo \$((held - 1)) >"$work/held"
  echo 'E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 42 (apt-get)' >&2
  exit 100
fi
if [ -s "$work/other" ]; then cat "$work/other" >&2; exit 100; fi
echo installed
STUB
chmod +x "$work/bin/apt-get"

failures=0
# check NAME HELD OTHER WAIT STATUS RUNS WAITING_LINES
check() {
  echo "$2" >"$work/held"
  printf '%s' "$3" >"$work/other"
  rm -f "$work/runs"
  local status=0
  (
    PATH=$work/bin:$PATH APT_LOCK_WAIT=$4
    # shellcheck source=/dev/null
    . "$common"
    as_root() { "$@"; }
    with_apt_lock apt-get install -y time
  ) >"$work/out" 2>"$work/err" || status=$?
  local runs waiting
  runs=$(wc -l <"$work/runs")
  waiting=$(grep -c 'waiting up to .* for the apt lock (held by process 42 (apt-get))' "$work/err" || true)
  if [ "$status" != "$5" ] || [ "$runs" != "$6" ] || [ "$waiting" != "$7" ]; then
    echo "FAILED $1: status $status, $runs runs, $waiting waiting lines; stderr:" >&2
    cat "$work/err" >&2
    failures=$((failures + 1))
  else
    echo "ok $1"
  fi
}
check "the lock is waited for" 1 "" 600 0 2 1
check "the wait ends at its limit" 5 "" 0 100 1 0
check "another failure fails at once" 0 "E: Unable to locate package time" 600 100 1 0
grep -q 'Unable to locate package time' "$work/err" || { echo "FAILED: apt-get's own error is not shown" >&2; failures=$((failures + 1)); }
exit $((failures > 0))
