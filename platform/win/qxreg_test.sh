#!/usr/bin/env bash
# qxreg from the command line: set/get/list/delete, export and import round
# trip, all-or-nothing import, errors on stderr with exit status 1, and
# scripts/init-root loading the defaults.
# Usage: qxreg_test.sh QXREG SOURCE_DIR
set -euo pipefail
qxreg=$1
src=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QX_ROOT=$work/root
mkdir -p "$QX_ROOT"
fail() { echo "FAIL: $*" >&2; exit 1; }
key='HKEY_LOCAL_MACHINE\SOFTWARE\Dravik\Test'

"$qxreg" --help | grep -q '^usage: qxreg' || fail "--help"
"$qxreg" set "$key" Name sz 'o=quorvane, ünï "q"'
"$qxreg" set "$key" Count dword 0x2a
"$qxreg" set "$key" List multi_sz a 'b c'
"$qxreg" set "$key\\Sub" Blob binary 00,ff
"$qxreg" set "$key" "" sz dflt
[ "$("$qxreg" get "$key" name)" = 'o=quorvane, ünï "q"' ] || fail "get sz"
[ "$("$qxreg" get "hklm\\software\\dravik\\test" COUNT)" = 42 ] || fail "get dword"
[ "$("$qxreg" get "$key" List)" = $'a\nb c' ] || fail "get multi_sz"
[ "$("$qxreg" get "$key\\Sub" Blob)" = 'binary:00,ff' ] || fail "get binary"
[ "$("$qxreg" get "$key")" = dflt ] || fail "get default value"
"$qxreg" list "$key" | grep -qx 'Sub\\' || fail "list subkey"
"$qxreg" list "$key" | grep -qx '"Count"=dword:0x0000002a' || fail "list value"

# The store itself, seen by the sqlite3 shell: strings are UTF-16LE with their terminator.
if command -v sqlite3 >/dev/null; then
  "$qxreg" set "$key" Raw sz 'oé'
  hex=$(sqlite3 "$QX_ROOT/registry.db" "SELECT hex(data) FROM reg_values WHERE name='Raw'")
  [ "$hex" = 6F00E9000000 ] || fail "stored bytes $hex"
  [ "$(sqlite3 "$QX_ROOT/registry.db" 'PRAGMA journal_mode')" = wal ] || fail "journal mode"
  "$qxreg" delete "$key" Raw
fi

# Export, wipe, import: the same export again.
"$qxreg" export "$key" "$work/one.reg"
"$qxreg" delete "$key"
if "$qxreg" get "$key" Count 2>/dev/null; then fail "deleted key still there"; fi
"$qxreg" import "$work/one.reg"
"$qxreg" export "$key" > "$work/two.reg"
cmp "$work/one.reg" "$work/two.reg" || fail "export/import round trip"

# The export is the caller's alone and never follows a link planted at FILE.tmp.
[ "$(stat -c %a "$work/one.reg")" = 600 ] || fail "export mode $(stat -c %a "$work/one.reg")"
echo keep > "$work/victim"
ln -s "$work/victim" "$work/three.reg.tmp"
if "$qxreg" export "$key" "$work/three.reg" 2>"$work/err"; then fail "export through a planted link"; fi
grep -q 'three.reg.tmp' "$work/err" || fail "planted link message: $(cat "$work/err")"
[ "$(cat "$work/victim")" = keep ] || fail "planted link target overwritten"
[ ! -e "$work/three.reg" ] || fail "export written beside a planted link"
rm "$work/three.reg.tmp"

# A key without its root says which roots a key begins with.
set +e
"$qxreg" get 'SOFTWARE\Dravik\Test' Count 2>"$work/err"; rc=$?
set -e
[ $rc -eq 1 ] && grep -q 'HKEY_LOCAL_MACHINE (HKLM)' "$work/err" || fail "rootless key: $rc $(cat "$work/err")"

# Without QX_ROOT (and --root) nothing is made in the current folder.
mkdir "$work/cwd"
set +e
(cd "$work/cwd" && env -u QX_ROOT "$qxreg" set "$key" X dword 1 2>"$work/err"); rc=$?
set -e
[ $rc -eq 2 ] && grep -q 'QX_ROOT is not set' "$work/err" || fail "no root: $rc $(cat "$work/err")"
[ -z "$(ls -A "$work/cwd")" ] || fail "files made without a root: $(ls -A "$work/cwd")"
(cd "$work/cwd" && env -u QX_ROOT "$qxreg" --help | grep -q '^usage: qxreg') || fail "--help without a root"
(cd "$work/cwd" && env -u QX_ROOT "$qxreg" --root "$QX_ROOT" get "$key" Count >/dev/null) || fail "--root"

# A damaged import changes nothing and says which line.
printf 'QXREG 1\n[%s]\n"Count"=dword:7\n"Bad"=dword:zz\n' "$key" > "$work/bad.reg"
if "$qxreg" import "$work/bad.reg" 2>"$work/err"; then fail "bad import accepted"; fi
grep -q 'line 4' "$work/err" || fail "bad import message: $(cat "$work/err")"
[ "$("$qxreg" get "$key" Count)" = 42 ] || fail "bad import changed a value"

# Errors: exit 1 with a message; usage errors exit 2.
set +e
"$qxreg" get "$key" Missing 2>"$work/err"; rc=$?
set -e
[ $rc -eq 1 ] && grep -q 'no value "Missing"' "$work/err" || fail "missing value: $rc $(cat "$work/err")"
set +e
"$qxreg" set "$key" X dword notanumber 2>/dev/null; rc1=$?
"$qxreg" frobnicate 2>/dev/null; rc2=$?
"$qxreg" delete HKLM 2>/dev/null; rc3=$?
set -e
[ $rc1 -eq 1 ] && [ $rc2 -eq 2 ] && [ $rc3 -eq 1 ] || fail "exit codes $rc1 $rc2 $rc3"
echo 'not a registry' > "$work/corrupt.db"
set +e
QX_ROOT=$work/croot "$qxreg" get "$key" Count 2>/dev/null; rc=$?
mkdir -p "$work/croot" && cp "$work/corrupt.db" "$work/croot/registry.db"
QX_ROOT=$work/croot "$qxreg" get "$key" Count 2>"$work/err"; rc=$?
set -e
[ $rc -eq 1 ] && grep -q 'registry.db' "$work/err" || fail "corrupt registry: $rc $(cat "$work/err")"

# scripts/init-root makes a root whose registry holds the defaults.
QX_BIN=$(dirname "$qxreg") "$src/scripts/init-root" "$work/fresh" >/dev/null
export QX_ROOT=$work/fresh
[ "$("$qxreg" get 'HKLM\SOFTWARE\Dravik\KTRZ\QXLDAPCONF' Suffix)" = 'o=quorvane' ] || fail "defaults suffix"
[ "$("$qxreg" get 'HKLM\SOFTWARE\Dravik\KTRZ\QXLDAPCONF' LdapEnabled)" = yes ] || fail "defaults flag"
[ "$("$qxreg" get 'HKLM\SOFTWARE\DRAVIK\KTRZ\QXDIRSRV' 'Idle Timeout')" = 600 ] || fail "defaults server key"
if "$qxreg" get 'HKLM\SOFTWARE\Dravik\KTRZ\QXDIRSRV' ConfigDll 2>/dev/null; then fail "ConfigDll present"; fi
[ "$(stat -c %a "$work/fresh/registry.db")" = 600 ] || fail "registry.db mode"
echo "qxreg tests passed"
