#!/bin/bash
# qxmmfs from a shell: volumes, cabinets, entries, records and a dump, in a fresh root.
set -u
tool=$1
QX_ROOT=$(mktemp -d)
export QX_ROOT
trap 'rm -rf "$QX_ROOT"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$tool" --help | grep -q create-volume || fail "help"
"$tool" 2>/dev/null; [ $? -eq 2 ] || fail "usage status"
"$tool" create-volume 0 2>/dev/null; [ $? -eq 2 ] || fail "volume 0 accepted"
"$tool" create-volume 3 --quota 40000 || fail "create-volume"
"$tool" create-volume 3 2>/dev/null && fail "second create-volume"
"$tool" volumes | grep -q "^_F3	total=40000	free=40000	used=0" || fail "volumes: $("$tool" volumes)"
[ "$(stat -c %a "$QX_ROOT/mmfs/vol3.db")" = 600 ] || fail "volume file mode"

[ "$("$tool" mkcab '_F3\users' 1020)" = "_F3.2" ] || fail "mkcab users"
"$tool" mkcab '_F3\users\ann' 1021 >/dev/null || fail "mkcab ann"
"$tool" mkcab '_F3\users\ann' 2>/dev/null; [ $? -eq 1 ] || fail "duplicate cabinet"
"$tool" cabinets _F3 | grep -q '^_F3\\users\\ann	_F3.3	category=1021$' || fail "cabinets: $("$tool" cabinets _F3)"

head -c 20000 /dev/urandom > "$QX_ROOT/voice.raw"
id=$("$tool" import '_F3\users\ann\greeting' "$QX_ROOT/voice.raw") || fail "import"
"$tool" entries '_F3\users\ann' | grep -q "^greeting	$id	category=0	blocks=2$" || fail "entries"
"$tool" records "$id" | grep -q '^2	type=253	subtype=2	length=20000	blocks=3$' || fail "records"
"$tool" dump '_F3\users\ann\greeting' 2 | cmp -s - "$QX_ROOT/voice.raw" || fail "dump"
"$tool" dump "$id" 2 --hex | head -1 | grep -q '^00000000  ' || fail "hex dump"
"$tool" volumes | grep -q "used=20000" || fail "used bytes"

head -c 30000 /dev/urandom > "$QX_ROOT/big.raw"
out=$("$tool" import '_F3\users\ann\big' "$QX_ROOT/big.raw" 2>&1); [ $? -eq 1 ] || fail "quota not enforced"
echo "$out" | grep -q 44005 || fail "disk full code: $out"
"$tool" entries '_F3\users\ann' | grep -q big && fail "a refused import left an entry"
"$tool" records '_F3\users\nobody' 2>&1 | grep -q 44087 || fail "missing file"
"$tool" entries '_F9' 2>&1 | grep -q 44122 || fail "missing volume"
exit 0
