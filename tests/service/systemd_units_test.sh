#!/usr/bin/env bash
# The service units of data/systemd: each passes "systemd-analyze verify" with
# its programs pointed at this build, is a notify service that takes QX_ROOT from
# its environment file, and gives the service more than its own 20 s stop wait.
# A copy whose program is missing must fail the same check (the checker works).
# Usage: systemd_units_test.sh BIN_DIR SOURCE_DIR
set -euo pipefail
bin=$(cd "$1" && pwd)
src=$2
if ! command -v systemd-analyze >/dev/null; then
  echo "SKIP: systemd-analyze is not installed (scripts/deps installs systemd)"
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
verify() { timeout 120 systemd-analyze verify --man=no "$1" > "$work/verify.out" 2>&1; }
shopt -s nullglob
units=("$src"/data/systemd/*.service)
[ ${#units[@]} -gt 0 ] || fail "no units in data/systemd"
for unit in "${units[@]}"; do
  name=$(basename "$unit" .service)
  env="$src/data/systemd/$name.env"
  [ -f "$env" ] || fail "$name: no environment file $env"
  grep -qx 'QX_ROOT=/[^ ]*' "$env" || fail "$name: the environment file sets no absolute QX_ROOT"
  grep -qx 'Type=notify' "$unit" || fail "$name: not a notify service"
  grep -qx "EnvironmentFile=/etc/quorvane/$name.env" "$unit" || fail "$name: QX_ROOT not from its environment file"
  stop=$(sed -n 's/^TimeoutStopSec=\([0-9]*\)$/\1/p' "$unit")
  [ -n "$stop" ] && [ "$stop" -gt 20 ] || fail "$name: TimeoutStopSec '$stop' not above the service's 20 s stop wait"
  grep -qx 'UMask=0077' "$unit" || fail "$name: files of the root would not stay owner-only"
  # The copy that systemd checks: the programs of this build, the environment file of the tree.
  sed -e "s#/opt/quorvane/bin/#$bin/#g" -e "s#^EnvironmentFile=.*#EnvironmentFile=$env#" "$unit" \
    > "$work/$name.service"
  grep -o "$bin/[^ ]*" "$work/$name.service" | while read -r prog; do
    [ -x "$prog" ] || fail "$name: $prog is not built"
  done
  verify "$work/$name.service" || fail "$name: systemd-analyze verify: $(cat "$work/verify.out")"
  if grep -q "$name.service" "$work/verify.out"; then fail "$name: $(cat "$work/verify.out")"; fi
  sed "s#^ExecStart=.*#ExecStart=$work/no-such-program#" "$work/$name.service" > "$work/broken.service"
  if verify "$work/broken.service"; then fail "$name: a unit without its program passed the check"; fi
  echo "$name.service: ok"
done
echo "systemd_units_test: ok"
