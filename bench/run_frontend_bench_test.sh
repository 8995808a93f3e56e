#!/usr/bin/env bash
# Runs bench/run_frontend_bench end to end with a stand-in for qxdirsrv (the
# reference server behind qxdirsrv's command line), so that the script's start,
# stop, table and ratios keep working whatever state the real server is in.
# Usage: run_frontend_bench_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1 build=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; cat "$tmp/out" >&2 || true; exit 1; }

cat >"$tmp/fake-server" <<FAKE
#!/usr/bin/env bash
# Takes qxdirsrv's "-p PORT" and serves 3 entries per search on it.
port=389
while [ \$# -gt 0 ]; do [ "\$1" = -p ] && port=\$2; shift; done
exec "$build/bin/ldap_reference_server" --port "\$port" --threads 2 --entries 3 --lifetime 100 \\
  --port-file "$tmp/fake.port"
FAKE
chmod +x "$tmp/fake-server"

BUILD_DIR=$build "$src/bench/run_frontend_bench" --seconds 0.2 --conns "1 8" --entries 3 --workers 2 \
  --server "$tmp/fake-server" --server-entries 3 >"$tmp/out" 2>&1 || fail "the run failed"
for row in "1 +reference" "1 +qxdirsrv" "8 +reference" "8 +qxdirsrv"; do
  grep -Eq "^$row +[0-9.]+ +[0-9.]+ +[0-9.]+ +[0-9.]+ +0 +0$" "$tmp/out" || fail "no clean row \"$row\""
done
grep -Eq '^8 +[0-9]+\.[0-9]{2} +[0-9]+\.[0-9]{2} +[0-9]+\.[0-9]{2} +[0-9]+\.[0-9]{2}$' "$tmp/out" || fail "no ratios for 8"
grep -Eq '^target on 8 connections .*: (met|missed)$' "$tmp/out" || fail "no verdict"
if grep -q '^note:' "$tmp/out"; then fail "the stand-in was not measured"; fi

# A server whose searches bring another count fails the run, and the script says so.
if BUILD_DIR=$build "$src/bench/run_frontend_bench" --seconds 0.2 --conns 2 --entries 3 --workers 2 \
  --server "$tmp/fake-server" --server-entries 4 >"$tmp/out" 2>&1; then
  fail "a wrong entry count passed"
fi
grep -q 'ldap_load qxdirsrv-2 failed' "$tmp/out" || fail "the failed run is not named"
# No stand-in process outlives the script.
if pgrep -f "$tmp/fake" >/dev/null; then
  fail "a server outlived the script"
fi
echo "run_frontend_bench: passed"
