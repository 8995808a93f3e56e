#!/usr/bin/env bash
# libsetupcore.so exports InstallPEPs and InstallPrecheck and nothing else, and
# qxinstall holds neither: it calls them through the library it loads by name
# (without the library it says so and fails).
# Usage: setupcore_library_test.sh LIBSETUPCORE QXINSTALL SOURCE_DIR
set -euo pipefail
lib=$1
qxinstall=$2
src=$3
fail() { echo "FAIL: $*" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

exports=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TtWwDdBbRrVviu]$/ {print $3}' | sed 's/@.*//' | sort -u)
[ "$exports" = "$(printf 'InstallPEPs\nInstallPrecheck')" ] || fail "exports of $lib: $exports"
nm -D --defined-only "$lib" | grep -q ' T InstallPEPs$' || fail "InstallPEPs is no function"
nm -D --defined-only "$lib" | grep -q ' T InstallPrecheck$' || fail "InstallPrecheck is no function"
if nm "$qxinstall" 2>/dev/null | grep -q 'InstallPEPs\|InstallPrecheck'; then fail "qxinstall has its own copy"; fi

export QX_ROOT=$work/root
QX_BIN=$(dirname "$qxinstall") "$src/scripts/init-root" "$QX_ROOT" >/dev/null
# Through the library: a tool check with nothing running answers 0.
"$qxinstall" precheck >"$work/out" 2>&1 || fail "precheck through the library: $(cat "$work/out")"
# Without it: a clear message and a failure, nothing run.
mkdir "$work/nolib"
if QX_LIB_DIR=$work/nolib "$qxinstall" precheck >"$work/out" 2>&1; then fail "ran without setupcore"; fi
grep -q 'cannot load setupcore (libsetupcore.so in ' "$work/out" || fail "message: $(cat "$work/out")"
echo "setupcore_library_test: ok"
