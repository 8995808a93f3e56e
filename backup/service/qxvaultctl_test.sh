#!/usr/bin/env bash
# qxvaultctl on a fresh root: registration seen with qxreg, every kind of
# definition managed through the service object, failures as "code#text",
# and the records handed out read at their offsets by a Python reader.
# Usage: qxvaultctl_test.sh BIN_DIR SOURCE_DIR
set -euo pipefail
bin=$1
src=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QX_ROOT=$work/root
QX_BIN=$bin "$src/scripts/init-root" "$QX_ROOT" >/dev/null
fail() { echo "FAIL: $*" >&2; exit 1; }
ctl() { timeout 60 "$bin/qxvaultctl" "$@"; }
reader="/usr/bin/python3 $src/backup/service/testdata/qxvault_records.py"
cls='HKEY_CLASSES_ROOT\CLSID\{75BE62D3-AA49-41ec-8A9F-ED85570CBA0E}'

ctl --help | grep -q '^usage: qxvaultctl' || fail "--help"
ctl register
[ "$("$bin/qxreg" get 'HKEY_CLASSES_ROOT\Quorvane.BackupRestore2\CurVer')" = Quorvane.BackupRestore2.1 ] || fail CurVer
[ "$("$bin/qxreg" get 'HKEY_CLASSES_ROOT\Quorvane.BackupRestore2.1\CLSID')" = '{75BE62D3-AA49-41ec-8A9F-ED85570CBA0E}' ] ||
  fail "ProgID CLSID"
[ "$("$bin/qxreg" get "$cls\\InprocServer32" ThreadingModel)" = Free ] || fail ThreadingModel
"$bin/qxreg" get "$cls\\InprocServer32" | grep -q 'libqxvaultsrv.so$' || fail InprocServer32
[ "$("$bin/qxreg" get "$cls\\ProgID")" = Quorvane.BackupRestore2.1 ] || fail ProgID

# The definitions init-root wrote.
ctl device list | grep -q '^PrimaryServerTape	1	' || fail "system device"
ctl app list | grep -q '^RVD_System	' || fail "system application"
ctl spec list | grep -q '^RVD_System	' || fail "system specification"
# The system specification shows the system version its source gives.
[ "$(ctl spec show RVD_System | head -n 1 | cut -f4)" = 1.0 ] || fail "system version: $(ctl spec show RVD_System)"

# qxvault-spec refuses an item kind the format does not have, and writes nothing.
for t in 3 131 4294967296 4294967312 -1 x; do
  printf 'application B\nnode %s "x"\n' "$t" > "$work/bad.spec"
  out=$("$bin/qxvault-spec" spec "$work/bad.spec" "$work/bad.bsp" 2>&1) && fail "type $t accepted"
  case "$out" in *"line 2: bad type"*) ;; *) fail "type $t: $out" ;; esac
  [ ! -e "$work/bad.bsp" ] && [ ! -e "$work/bad.bsp.tmp" ] || fail "type $t wrote a file"
done

# Applications.
ctl app add MAIL "mail box" mailbk.dll
out=$(ctl app add Mail "Mail Box" other.dll 2>&1) && fail "duplicate application"
[ "$out" = "41819#This backup application already exists. Calling the function AddBackupApplication failed." ] ||
  fail "duplicate text: $out"
ctl --hex app show MAIL | $reader app > "$work/app"
grep -qx '0.tcApplicationName=mail box' "$work/app" || fail "app record"
grep -qx '0.tcPathToApplicationExecutable=mailbk.dll' "$work/app" || fail "app library"
out=$(ctl app delete 'a/b' 2>&1) && fail "slash id"
[ "${out%%#*}" = 41803 ] || fail "slash id code: $out"
ctl app delete MAIL
out=$(ctl app show MAIL 2>&1) && fail "deleted application"
[ "${out%%#*}" = 41809 ] || fail "deleted application: $out"

# Specifications: a backup and a restore specification, read at their offsets.
ctl spec add Nightly RVD_Other 2.02a "every night" Share1
ctl spec add Back RVD_Other 2.02.7 "" "" --restore
ctl --hex spec list rvd_other | $reader spec > "$work/specs"
grep -qx '0.tcBackupSpecificationName=Back' "$work/specs" || fail "spec order: $(cat "$work/specs")"
grep -qx '0.nTypeFlag=0' "$work/specs" || fail "restore flag"
grep -qx '0.tcBackupID=No data for backup' "$work/specs" || fail "restore side"
grep -qx '0.nRevision=7' "$work/specs" || fail "numeric revision"
grep -qx '0.enRevisionType=0' "$work/specs" || fail "numeric revision type"
grep -qx '1.tcBackupSpecificationName=Nightly' "$work/specs" || fail "backup spec"
grep -qx '1.tcRestoreStartDate=No data for restore' "$work/specs" || fail "backup side"
grep -qx '1.tcBackupStartDate=Monday, January 01, 1601' "$work/specs" || fail "date 0"
grep -qx '1.nMajorVersion=2' "$work/specs" || fail major
grep -qx '1.nMinorVersion=2' "$work/specs" || fail minor
grep -qx '1.nRevision=1' "$work/specs" || fail "letter revision"
grep -qx '1.enRevisionType=1' "$work/specs" || fail "letter revision type"
grep -qx '1.tcBackupDeviceName=Share1' "$work/specs" || fail "device name"
grep -qx '1.RestoreStatus=0,0,0,0' "$work/specs" || fail "restore status"
out=$(ctl spec show '..\x' 2>&1) && fail "dot-dot name"
[ "${out%%#*}" = 41803 ] || fail "dot-dot code: $out"
ctl spec delete Back
out=$(ctl spec delete Back 2>&1) && fail "deleted spec"
[ "${out%%#*}" = 41809 ] || fail "deleted spec: $out"

# Devices: the share password goes in through stdin and never comes back.
echo 's3cret' | ctl --password-stdin device add Share1 disk '\\nas\backups' admin
ctl --hex device show Share1 | $reader device > "$work/dev"
grep -qx '0.tcUserName=admin' "$work/dev" || fail "device user"
grep -qx '0.passwordBytesZero=1' "$work/dev" || fail "password handed out"
grep -q 's3cret' "$QX_ROOT/Dravik/Data/Backup/Devices/Share1.dev" && fail "password in the clear"
ctl device edit Share1 Share2 disk '\\nas\other' admin
ctl device list | grep -q '^Share2	2	\\\\nas\\other	admin$' || fail "edited device"
ctl device list | grep -q '^Share1' && fail "old device name left"
[ "$(ctl device verify V1 tape '')" = good ] || fail "verify tape"
out=$(ctl device verify V1 disk 'C:\backup' 2>&1) && fail "verify fixed drive"
case "$out" in "41806#Backup to Quorvane fixed drives is not allowed!"*) ;; *) fail "fixed drive: $out" ;; esac
out=$(ctl device delete primaryservertape 2>&1) && fail "system device deleted"
[ "$out" = "41806#PrimaryServerTape is a Quorvane Server system file. You cannot delete it." ] || fail "$out"
ctl device delete Share2
[ -z "$(ls "$QX_ROOT/Dravik/Data/Backup/Devices" | grep -v PrimaryServerTape.dev)" ] || fail "files left"

# Operations: a backup of a tree to a removable drive, followed to its end,
# then a restore of it; the job slot held elsewhere; the tape without a drive
# (the virtual tape that init-root names as drive 0 taken away).
"$bin/qxreg" delete 'HKEY_LOCAL_MACHINE\SOFTWARE\Dravik\KTRZ\Tape' TAPE0
cp "$src/data/drives.conf" "$QX_ROOT/etc/drives.conf"
echo 'drive H drive_h removable Stick' >> "$QX_ROOT/etc/drives.conf"
mkdir -p "$QX_ROOT/drive_h/backup" "$QX_ROOT/data/sub"
head -c 3000 /dev/urandom > "$QX_ROOT/data/a.bin"
echo hello > "$QX_ROOT/data/sub/b.txt"
cat > "$work/tree.txt" <<'TREE'
application RVD_Other
name Tree
description Tree data
node 64 "Data" path="D:\data" filter="*.*" recurse=1
TREE
"$bin/qxvault-spec" spec "$work/tree.txt" "$QX_ROOT/Dravik/Data/Backup/Definitions/Tree.bsp"
ctl device add Stick disk 'H:\backup'
ctl backup Tree Stick > "$work/backup.out" || fail "backup: $(cat "$work/backup.out")"
grep -q '	RUNNING	' "$work/backup.out" || fail "no running line: $(cat "$work/backup.out")"
last=$(tail -n 1 "$work/backup.out")
case "$last" in "status 1	Tree "*"	COMPLETED_OK	"*) ;; *) fail "backup end: $last" ;; esac
id=$(printf '%s' "$last" | cut -f2)
[ -f "$QX_ROOT/drive_h/backup/$id.dat" ] || fail "no data file for '$id'"
[ -f "$QX_ROOT/Dravik/Data/Backup/BackupLogs/$id.bkp" ] || fail "no history"
[ ! -e "$QX_ROOT/drive_h/backup/testdevice.dev" ] || fail "probe file left"
ctl history list rvd_other | grep -q "^Tree	RVD_Other	$id	" || fail "history list: $(ctl history list 2>&1)"
ctl history show "$id" | grep -q "^Tree	RVD_Other	$id	" || fail "history show"
ctl disk list Stick | grep -q "^Tree	RVD_Other	$id	" || fail "disk list"
ctl disk items Stick | grep -qxF "$id.dat" || fail "disk items: $(ctl disk items Stick 2>&1)"
out=$(ctl dir Stick 2>&1) && fail "asynchronous directory of a disk"
[ "$out" = "41849#Device is fast, call the method in synch mode instead." ] || fail "dir: $out"
out=$(ctl history list --restore 2>&1) && fail "restore history on a fresh root"
[ "$out" = "41809#There is no previous backup/restore." ] || fail "restore history: $out"
out=$(ctl backup Missing Stick 2>&1) && fail "missing specification"
case "$out" in "41809#Cannot get the specified backup specification from the system. "*) ;; *) fail "missing: $out" ;; esac
out=$(ctl cancel 2>&1) && fail "cancel without a job"
[ "$out" = "41804#Cannot perform cancel operation because no backup operation is running now." ] || fail "cancel: $out"
out=$(ctl restore "$id" Stick 2>&1) && fail "restore without its definition"
[ "${out%%#*}" = 41809 ] || fail "restore code: $out"
out=$(ctl ready PrimaryServerTape 2>&1) && fail "ready without a drive"
[ "$out" = "41800#There is no tape device on the system." ] || fail "ready: $out"
out=$(ctl erase PrimaryServerTape 2>&1) && fail "erase without a drive"
[ "${out%%#*}" != 41800 ] || fail "erase checked the drive first: $out"
# Data file names of a disk are cut to 49 characters.
long=$(printf 'L%.0s' $(seq 56)).dat
echo x > "$QX_ROOT/drive_h/backup/$long"
ctl disk items Stick | grep -qxF "${long:0:49}" || fail "cut data name: $(ctl disk items Stick 2>&1)"
ctl disk items Stick | grep -qxF "$long" && fail "uncut data name"
rm "$QX_ROOT/drive_h/backup/$long"

# The virtual tape (its file made as docs/formats/virtual_tape.md says):
# formatted, three backups on it, the asynchronous directory lists all three,
# and one of them comes whole.
/usr/bin/python3 -c '
import struct, sys
with open(sys.argv[1], "wb") as f:
    f.write(struct.pack("<8sIIIIII32s", b"QXVTAPE1", 1, 512, 8192, 1 | 4, 1, 0, bytes(32)))
' "$QX_ROOT/tape0.vtape"
"$bin/qxreg" set 'HKEY_LOCAL_MACHINE\SOFTWARE\Dravik\KTRZ\Tape' TAPE0 sz 'virtual:tape0.vtape'
ctl format PrimaryServerTape > /dev/null || fail "format the virtual tape"
for name in One Two Three; do
  sed "s/^name Tree/name $name/" "$work/tree.txt" > "$work/$name.txt"
  "$bin/qxvault-spec" spec "$work/$name.txt" "$QX_ROOT/Dravik/Data/Backup/Definitions/$name.bsp"
  last=$(ctl backup "$name" PrimaryServerTape | tail -n 1)
  case "$last" in "status 1	$name "*"	COMPLETED_OK	"*) ;; *) fail "tape backup $name: $last" ;; esac
done
# (the engine's progress lines on the console start with the date)
ctl dir PrimaryServerTape | grep -v '^[0-9]\{6\} ' > "$work/dir"
[ "$(wc -l < "$work/dir")" = 3 ] || fail "tape directory: $(cat "$work/dir")"
for name in One Two Three; do grep -q "^$name	RVD_Other	$name " "$work/dir" || fail "$name not on the tape"; done
[ -z "$(ctl dir PrimaryServerTape nosuchapp | grep -v '^[0-9]\{6\} ')" ] || fail "filter matching none"
two=$(grep "^Two	" "$work/dir" | cut -f3)
ctl dir show PrimaryServerTape "$two" | grep -q "^Two	RVD_Other	$two	" || fail "directory item"
[ -f "$QX_ROOT/Dravik/Data/Backup/BackupLogs/$two.arc" ] || fail "no archive of the item"

# A new process's engine has run nothing yet.
ctl status | grep -q '^status 0	' || fail "status of a fresh process"

# A caller not on the allow-list is refused before anything is read.
"$bin/qxreg" set 'HKEY_LOCAL_MACHINE\SOFTWARE\Dravik\Base\Backup\Configuration' ClientApplicationIds multi_sz other
out=$(ctl app list 2>&1) && fail "refused caller"
[ "$out" = 0x80070005 ] || fail "refused caller: $out"

ctl unregister
"$bin/qxreg" list "$cls" >/dev/null 2>&1 && fail "class key left: $("$bin/qxreg" list "$cls" 2>&1)"
"$bin/qxreg" list 'HKEY_CLASSES_ROOT\CLSID' >/dev/null || fail "CLSID root removed"
"$bin/qxreg" get 'HKEY_CLASSES_ROOT\Quorvane.BackupRestore2' >/dev/null 2>&1 && fail "ProgID left"
out=$(ctl app list 2>&1) && fail "unregistered class"
echo "qxvaultctl_test: ok"
