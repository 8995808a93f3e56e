#!/usr/bin/env bash
# Runs bench/run_frontend_bench end to end with a stand-in for the recording
# build of qxdirsrv (the reference server behind qxdirsrv's command line), so
# that the script's start, steering, stop, table and ratios keep working
# whatever state the real server is in.
# Usage: run_frontend_bench_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1 build=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; cat "$tmp/out" >&2 || true; exit 1; }

# The stand-in takes qxdirsrv's "-p PORT" and, as the recording build does, its
# answer from the database section of the root's slapd.conf.
cat >"$tmp/qxdirsrv-recording" <<FAKE
#!/usr/bin/env bash
port=389
while [ \$# -gt 0 ]; do [ "\$1" = -p ] && port=\$2; shift; done
conf=\$QX_ROOT/etc/slapd.conf
k=\$(awk '\$1 == "RecordSearchEntries" { print \$2 }' "\$conf")
n=\$(awk '\$1 == "RecordValueBytes" { print \$2 }' "\$conf")
echo "\$k \$n" >"$tmp/fake.args"
exec "$build/bin/ldap_reference_server" --port "\$port" --threads 2 --entries "\$k" --value-bytes "\$n" \\
  --lifetime 100 --port-file "$tmp/fake.port"
FAKE
chmod +x "$tmp/qxdirsrv-recording"

BUILD_DIR=$build "$src/bench/run_frontend_bench" --seconds 0.2 --conns "1 8" --entries 3 --value-bytes 50 \
  --workers 2 --server "$tmp/qxdirsrv-recording" >"$tmp/out" 2>&1 || fail "the run failed"
for row in "1 +reference" "1 +qxdirsrv" "8 +reference" "8 +qxdirsrv"; do
  grep -Eq "^$row +[0-9.]+ +[0-9.]+ +[0-9.]+ +[0-9.]+ +0 +0 +[0-9]+$" "$tmp/out" || fail "no clean row \"$row\""
done
# The stand-in was told the reference's answer, so every row has the same octets per search.
[ "$(cat "$tmp/fake.args")" = "3 50" ] || fail "the database section said: $(cat "$tmp/fake.args")"
octets=$(awk '$2 == "reference" || $2 == "qxdirsrv" { print $9 }' "$tmp/out" | sort -u)
[ "$(wc -l <<<"$octets")" = 1 ] || fail "octets per search differ: $octets"
grep -Eq '^8 +[0-9]+\.[0-9]{2} +[0-9]+\.[0-9]{2} +[0-9]+\.[0-9]{2} +[0-9]+\.[0-9]{2}$' "$tmp/out" || fail "no ratios for 8"
grep -Eq '^target on 8 connections .*: (met|missed)$' "$tmp/out" || fail "no verdict"
if grep -q '^note:' "$tmp/out"; then fail "the stand-in was not measured"; fi

# A server whose searches bring another count fails the run, and the script says so.
if BUILD_DIR=$build "$src/bench/run_frontend_bench" --seconds 0.2 --conns 2 --entries 3 --workers 2 \
  --server "$tmp/qxdirsrv-recording" --server-entries 4 >"$tmp/out" 2>&1; then
  fail "a wrong entry count passed"
fi
grep -q 'ldap_load qxdirsrv-2 failed' "$tmp/out" || fail "the failed run is not named"
# No stand-in process outlives the script.
if pgrep -f "$tmp/fake" >/dev/null; then
  fail "a server outlived the script"
fi
echo "run_frontend_bench: passed"
