#!/bin/bash
# qxmsgtool from a shell: the box folders on a fresh root's volume.
set -u
tool=$1
mmfs=$2
QX_ROOT=$(mktemp -d)
export QX_ROOT
mkdir -p "$QX_ROOT/log"
trap 'rm -rf "$QX_ROOT"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$tool" 2>/dev/null; [ $? -eq 2 ] || fail "usage status"
"$tool" boxes 0 2>/dev/null; [ $? -eq 2 ] || fail "volume 0 accepted"
"$tool" boxes 4 2>/dev/null; [ $? -eq 1 ] || fail "a missing volume is a failure"
"$mmfs" create-volume 4 || fail "create-volume"
out=$("$tool" boxes 4) || fail "boxes: $out"
[ "$out" = $'_F4\\server\\MTABox\n_F4\\server\\ARCBox' ] || fail "boxes output: $out"
out=$("$tool" boxes 4) || fail "boxes again: $out"
echo "$out" | grep -q "MTABox kept" || fail "second run: $out"
"$mmfs" entries '_F4\server' | grep -q MTABox || fail "entries: $("$mmfs" entries '_F4\server')"
"$mmfs" entries '_F4\server' | grep -q ARCBox || fail "entries ARCBox"
echo ok
