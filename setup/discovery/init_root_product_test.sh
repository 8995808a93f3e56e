#!/usr/bin/env bash
# A fresh root from scripts/init-root holds an installed server product that the
# scan of installed packages finds, and an owner-only account table without rows.
set -euo pipefail
top=$1 driver=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
QX_BIN=$(dirname "$driver") "$top/scripts/init-root" "$dir/root" >/dev/null
[ "$(stat -c %a "$dir/root/etc/setup/accounts")" = 600 ] || { echo "accounts not owner-only"; exit 1; }
if grep -v '^#' "$dir/root/etc/setup/accounts" | grep -q .; then echo "accounts has rows"; exit 1; fi
out=$(QX_ROOT="$dir/root" "$driver" --installed 'C:\Quorvane\')
[ "$out" = "Dravik|Quorvane Server|05.00.41|1" ] || { echo "scan found: $out"; exit 1; }
echo ok
