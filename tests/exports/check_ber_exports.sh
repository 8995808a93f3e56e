#!/usr/bin/env bash
# Checks that a program or library exports, by name, every codec function that
# directory/protocol/ber/ber.h declares for outside callers.
# Usage: check_ber_exports.sh BER_H BINARY
set -euo pipefail
header=$1 binary=$2
mapfile -t wanted < <(grep -E '^QX_EXPORT ' "$header" | grep -oE '[a-z_]+[A-Za-z_0-9]*\(' | tr -d '(' | sort -u)
[ ${#wanted[@]} -gt 0 ] || { echo "no exported declarations found in $header" >&2; exit 1; }
exported=$(nm -D --defined-only "$binary" | awk '$2 == "T" {print $3}' | sort -u)
missing=0
for name in "${wanted[@]}"; do
  if ! grep -qx "$name" <<<"$exported"; then
    echo "not exported by $(basename "$binary"): $name"
    missing=1
  fi
done
echo "${#wanted[@]} codec functions checked"
exit $missing
