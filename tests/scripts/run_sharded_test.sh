#!/usr/bin/env bash
# run_sharded (scripts/lib/shards.bash) against a stand-in test program whose
# last shard is the slowest and fails, while the calling shell has another
# child that ended before the shards began (as the sanitizer builds' signal
# writer has): every shard is waited for, the failure counts, and each
# shard's output is printed. A passing run passes.
set -euo pipefail
source "$1/scripts/lib/shards.bash"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
jobs=2

# Stand-ins for dbus-run-session and the test program.
mkdir "$scratch/bin"
cat >"$scratch/bin/dbus-run-session" <<'SCRIPT'
#!/usr/bin/env bash
shift
exec "$@"
SCRIPT
cat >"$scratch/program" <<'SCRIPT'
#!/usr/bin/env bash
if [[ $GTEST_SHARD_INDEX == $((GTEST_TOTAL_SHARDS - 1)) && -n ${FAIL_LAST:-} ]]; then
  while [[ ! -e $RELEASE ]]; do sleep 0.05; done
  echo "shard $GTEST_SHARD_INDEX failed"
  exit 1
fi
echo "shard $GTEST_SHARD_INDEX passed"
SCRIPT
chmod +x "$scratch/bin/dbus-run-session" "$scratch/program"
export PATH=$scratch/bin:$PATH RELEASE=$scratch/release

problems=0
check() {
  if ! eval "$2"; then
    echo "FAILED: $1"
    problems=1
  fi
}

# Another child of this shell, ended and not yet waited for: a writer to a
# named pipe, let go by a read, as the sanitizer builds signal theirs.
mkfifo "$scratch/signal"
(: >"$scratch/signal") &
: <"$scratch/signal"

# The last shard holds on until every other one has passed.
(
  while (($(grep -l passed "$scratch"/failing/shard-*.out 2>/dev/null | wc -l) < 7)); do sleep 0.05; done
  : >"$RELEASE"
) &
# Called in this shell, not a subshell of its own, as scripts/test calls it.
status=0
FAIL_LAST=1 run_sharded "$scratch/program" '*' "$scratch/failing" >"$scratch/output" || status=$?
output=$(<"$scratch/output")
check "a failing last shard fails the run (status $status)" '((status == 1))'
check "the failing shard's output is printed" '[[ $output == *"shard 7 failed"* ]]'
check "every shard's output is printed" '(($(grep -c passed <<<"$output") == 7))'

status=0
run_sharded "$scratch/program" '*' "$scratch/passing" >"$scratch/output" || status=$?
output=$(<"$scratch/output")
check "a run whose shards all pass passes (status $status)" '((status == 0))'
check "and prints every shard" '(($(grep -c passed <<<"$output") == 8))'
exit $problems
