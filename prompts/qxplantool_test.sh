#!/usr/bin/env bash
# Drives qxplantool from a shell through every editing and run-time command,
# in a temporary root that is removed afterwards.
# Usage: qxplantool_test.sh PATH_TO_QXPLANTOOL
set -euo pipefail
tool=$1
root=$(mktemp -d "${TMPDIR:-/tmp}/qxplantool_test.XXXXXX")
trap 'rm -rf "$root"' EXIT
export QX_ROOT=$root
unset MAKE_TEMPLATE_HEADER PRINT_VOICE
mkdir -p "$root/mmfs/lang/1" "$root/mmfs/lang/2"

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# expect WANT_STATUS WANT_STDOUT ARGS...: runs the tool with a time limit and
# compares its exit status and standard output.
expect() {
  local want_status=$1 want_out=$2
  shift 2
  local out status=0
  out=$(timeout 20 "$tool" "$@" 2>"$root/stderr") || status=$?
  if [ "$status" != "$want_status" ]; then
    fail "$* exited $status, wanted $want_status ($(cat "$root/stderr"))"
  elif [ "$want_out" != "*" ] && [ "$out" != "$want_out" ]; then
    fail "$* printed [$out], wanted [$want_out]"
  fi
  if [ "$want_status" != 0 ] && [ ! -s "$root/stderr" ]; then fail "$* failed without a message on stderr"; fi
}

file=$root/mmfs/lang/1/app.L

expect 0 "*" --help
"$tool" --help | grep -q "^usage: qxplantool" || fail "--help shows no usage"
expect 2 "" 
expect 2 "" frobnicate "$file"

# Editing.
expect 0 "" create "$file" 1 3
expect 1 "" create "$file"
expect 1 "" create "$root/no/such/folder/app"
[ ! -e "$root/no" ] || fail "a failed save left something behind"
expect 0 1 add-template "$file" greet welcome
expect 0 2 add-template "$file" bye
expect 1 "" add-template "$file" greet
expect 0 1 add-component "$file" 1 0 0 101
expect 0 2 add-component "$file" 1 1 1 1
expect 0 3 add-component "$file" 1 0 0 102
expect 0 4 add-component "$file" 1 7 0 0
expect 0 "" del-component "$file" 1 4
expect 1 "" get-component "$file" 1 4
expect 0 "" set-component "$file" 1 2 1 0 9
expect 0 "type=1 subtype=0 value=9" get-component "$file" 1 2
expect 0 "" set-component "$file" 1 2 1 1 1
expect 0 1 add-component "$file" 2 0 0 103
expect 0 "" comment "$file" 2 "good bye"
expect 0 2 find "$file" bye
expect 0 __t_app_R2 full-name "$file" app bye
expect 0 __t_app_R0 full-name "$file" app nobody
expect 0 "" set-version "$file" 4
expect 0 "" set-language "$file" 1
expect 0 "" set-product "$file" DEADbeef
expect 0 deadbeef get-product "$file"
expect 1 "" set-product "$file" "$(printf '00%.0s' $(seq 513))"
expect 2 "" set-product "$file" abc
expect 2 "" add-component "$file" one 0 0 1
expect 0 "file $file
language 1
version 4
templates 2
product-data 4 bytes
template 1 greet components=3 comment=welcome
  1 type=0 subtype=0 value=101
  2 type=1 subtype=1 value=1
  3 type=0 subtype=0 value=102
template 2 bye components=1 comment=good bye
  1 type=0 subtype=0 value=103" list "$file"
expect 0 "file $file
language 1
version 4
templates 2
product-data 4 bytes
library 3.0" info "$file"

# Patch, with the C header written on the way.
expect 1 "" patch "$file" 101:201
expect 0 "patched with 3 mappings" --c-header patch "$file" 101:201 102:202 103:203
expect 1 "" patch "$file" 201:301
grep -q "TEMPLATE_${file}_greet "$'\t\t'"1" "$file.H" || fail "C header lacks the greet define"
expect 0 "type=0 subtype=0 value=202" get-component "$file" 1 3
expect 0 "" del-template "$file" 2
expect 1 "" find "$file" bye
expect 0 2 add-template "$file" later  # ids continue above the highest stored

# Run time: the same file for two languages, resolved for customer 7.
cp "$file" "$root/mmfs/lang/2/app.L"
expect 0 "L1.C7.P201
number_20
number_1
L1.C7.P202" resolve app 1 7 --id 1 21
expect 0 "L2.C7.P201
number_5
L2.C7.P202" resolve app 2 7 --name greet 5
expect 1 "" resolve app 1 7 --id 99
expect 1 "" resolve missing 1 7 --id 1
expect 0 "L1.C7.P5
L1.C7.P6" segments 1 7 5 6
expect 1 "*" segments 1 7 5 -1

expect 0 "" check app 2
expect 1 "" check missing 2

# Two templates of one name (a file from elsewhere: the editing calls refuse a
# second name) are both listed, each once, in ascending id order.
twins=$root/mmfs/lang/1/twins.L
printf '\x02\x00\x00\x00\x00\x00\x01\x00\x01\x00\x02\x00\x00\x00\x00\x00\x65\x00\x00\x00' > "$twins"
printf '\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x00\x00\x64\x00' >> "$twins"
printf '\x02\x00\x00\x00\x78\x00\x02\x00\x00\x00\x2d\x00\x02\x00\x00\x00\x78\x00\x04\x00\x00\x00two\x00' >> "$twins"
expect 0 "file $twins
language 0
version 0
templates 2
product-data 0 bytes
template 1 x components=0 comment=
template 2 x components=1 comment=two
  1 type=0 subtype=0 value=101" list "$twins"

# A damaged file is refused, not read, by the editing side and the run time.
head -c 9 "$file" > "$root/mmfs/lang/1/cut.L"
expect 1 "" list "$root/mmfs/lang/1/cut.L"
expect 1 "" check cut 1
expect 1 "" resolve cut 1 0 --id 1

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "qxplantool: all checks passed"
