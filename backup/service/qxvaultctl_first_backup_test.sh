#!/usr/bin/env bash
# A fresh root's first backup, as the README shows it: the virtual tape that
# init-root makes as drive 0, a backup of the seeded system specification to the
# seeded tape device, the history, and a restore that brings back what was lost.
# Also "qxvaultctl tape create": its file, its drive value and its refusals.
# Usage: qxvaultctl_first_backup_test.sh BIN_DIR SOURCE_DIR
set -euo pipefail
bin=$1
src=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QX_ROOT=$work/root
QX_TAPE_MB=16 "$src/scripts/init-root" "$QX_ROOT" >/dev/null
fail() { echo "FAIL: $*" >&2; exit 1; }
ctl() { timeout 300 "$bin/qxvaultctl" "$@"; }
tapekey='HKEY_LOCAL_MACHINE\SOFTWARE\Dravik\KTRZ\Tape'
# The header of a virtual tape file: magic, version, block size, capacity in blocks, flags.
header() {
  /usr/bin/python3 -c '
import struct, sys
with open(sys.argv[1], "rb") as f:
    magic, version, block, blocks, flags = struct.unpack("<8sIIII", f.read(24))
print(magic.decode(), version, block, blocks, flags)' "$1"
}

# The tape init-root made, of QX_TAPE_MB megabytes, owner-only.
[ "$("$bin/qxreg" get "$tapekey" TAPE0)" = 'virtual:tapes/tape0.vtape' ] || fail "TAPE0 value"
[ "$(header "$QX_ROOT/tapes/tape0.vtape")" = "QXVTAPE1 1 512 32768 5" ] || fail "tape0: $(header "$QX_ROOT/tapes/tape0.vtape")"
[ "$(stat -c %a "$QX_ROOT/tapes/tape0.vtape")" = 600 ] || fail "tape0 mode"

# Another tape: relative to the root, named as drive 3; an existing file is kept
# unless --force; bad sizes and drives are usage errors.
out=$(ctl tape create tapes/two.vtape 3 --drive 3) || fail "tape create: $out"
[ "$out" = "$QX_ROOT/tapes/two.vtape	3 MB" ] || fail "tape create said: $out"
[ "$(header "$QX_ROOT/tapes/two.vtape")" = "QXVTAPE1 1 512 6144 5" ] || fail "two: $(header "$QX_ROOT/tapes/two.vtape")"
[ "$("$bin/qxreg" get "$tapekey" TAPE3)" = 'virtual:tapes/two.vtape' ] || fail "TAPE3 value"
echo keep > "$work/kept.vtape"
out=$(ctl tape create "$work/kept.vtape" 2>&1) && fail "an existing file was replaced"
case "$out" in *"exists"*"--force"*) ;; *) fail "existing file: $out" ;; esac
[ "$(cat "$work/kept.vtape")" = keep ] || fail "the existing file changed"
ctl tape create "$work/kept.vtape" 1 --force > /dev/null || fail "--force"
[ "$(header "$work/kept.vtape")" = "QXVTAPE1 1 512 2048 5" ] || fail "forced: $(header "$work/kept.vtape")"
for args in "" "$work/a 0" "$work/a x" "$work/a 1048577" "$work/a 1 2" "$work/a --drive 256" "$work/a --drive"; do
  # shellcheck disable=SC2086
  set +e; ctl tape create $args > /dev/null 2>&1; rc=$?; set -e
  [ "$rc" = 2 ] || fail "tape create $args: exit $rc"
done
[ ! -e "$work/a" ] || fail "a refused command made a file"

# The first backup: registration, the system specification to the system tape
# (formatted on first use), its history, and a restore of it.
ctl register
# Without --autoformat the blank tape is refused: the job's code and text, the
# hint, and a non-zero exit.
set +e; ctl backup RVD_System PrimaryServerTape > "$work/out" 2> "$work/err"; rc=$?; set -e
[ "$rc" = 1 ] || fail "a backup to a blank tape exited $rc"
grep -qxF '41825#The tape format is not Quorvane tape format.' "$work/err" || fail "no code and text: $(cat "$work/err")"
grep -qF -- '--autoformat' "$work/err" || fail "no --autoformat hint: $(cat "$work/err")"
grep -qF 'COMPLETED_NOTOK' "$work/out" || fail "the job's end: $(cat "$work/out")"
out=$(ctl backup RVD_System PrimaryServerTape --autoformat) || fail "backup: $out"
last=$(printf '%s\n' "$out" | tail -n 1)
case "$last" in "status 1	RVD_System "*"	COMPLETED_OK	"*) ;; *) fail "backup end: $last" ;; esac
id=$(ctl history list | cut -f3 | head -n 1)
case "$id" in "RVD_System "*) ;; *) fail "history list: $(ctl history list 2>&1)" ;; esac
ctl dir PrimaryServerTape | grep -qF "RVD_System	RVD_System	$id	" || fail "not on the tape: $(ctl dir PrimaryServerTape)"
app="$QX_ROOT/Dravik/Data/Backup/Applications/RVD_System.app"
cp "$app" "$work/app.before"
rm "$app"
out=$(ctl restore "$id" PrimaryServerTape --system) || fail "restore: $out"
last=$(printf '%s\n' "$out" | tail -n 1)
case "$last" in "status 2	$id"*"	COMPLETED_OK	"*) ;; *) fail "restore end: $last" ;; esac
cmp -s "$app" "$work/app.before" || fail "the restore did not bring back $app"
ctl history list --restore | grep -qF "RVD_System	RVD_System	$id" || fail "restore history"

# A root made again with --force keeps the tape and the backups on it.
"$src/scripts/init-root" --force "$QX_ROOT" >/dev/null
[ "$("$bin/qxreg" get "$tapekey" TAPE0)" = 'virtual:tapes/tape0.vtape' ] || fail "TAPE0 after --force"
ctl register
ctl dir PrimaryServerTape | grep -qF "RVD_System	RVD_System	$id	" || fail "the tape lost its backup: $(ctl dir PrimaryServerTape)"
echo "qxvaultctl_first_backup_test: ok"
