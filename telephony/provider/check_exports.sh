#!/usr/bin/env bash
# Fails unless the provider library exports exactly the 36 TSPI entry points.
set -euo pipefail
lib=$1
got=$(nm -D --defined-only "$lib" | awk '$2 ~ /[TtWw]/ {print $3}' | sort)
want=$(sed -n 's/^KWTL_TSPI LONG \([A-Za-z_]*\)(.*/\1/p' "$(dirname "$0")/tspi.h" | sort)
if [ "$(echo "$want" | wc -l)" -ne 36 ]; then echo "tspi.h does not declare 36 entry points"; exit 1; fi
if [ "$got" != "$want" ]; then
  echo "exports differ from the entry points:"; diff <(echo "$want") <(echo "$got") || true; exit 1
fi
echo "36 entry points exported, nothing else"
