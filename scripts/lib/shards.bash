# Sourced by scripts/test, and by its own test (tests/scripts).

# Runs a test program of a sanitizer build in shards of the tests the
# filter picks, each with its own session bus: four shards a processor, as
# many at once as there are processors ($jobs), so that the shard with the
# longest tests leaves no processor idle for long at the end. Fails on a
# failed test or any report the sanitizer wrote (into $reports, also by the
# programs a test starts).
run_sharded() {
  local program=$1 filter=$2 reports=$3
  local shards=$((jobs * 4)) failed=0 ended
  # The shards still running, by process id. Each wait names them: a bare
  # `wait -n` also takes any other child of this shell that has ended (the
  # sanitizer builds' signal writer, the builds themselves), and would count
  # a shard as done that is still running, its result unread.
  local -A running=()
  mkdir -p "$reports"
  for ((shard = 0; shard < shards; shard++)); do
    if ((${#running[@]} == jobs)); then
      wait -n -p ended "${!running[@]}" || failed=1
      unset "running[$ended]"
    fi
    GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$shard timeout 1200 dbus-run-session -- \
      "$program" --gtest_filter="$filter" --gtest_brief=1 >"$reports/shard-$shard.out" 2>&1 &
    running[$!]=1
  done
  while ((${#running[@]} > 0)); do
    wait -n -p ended "${!running[@]}" || failed=1
    unset "running[$ended]"
  done
  # dbus-daemon says it for every session where it may not raise its file limit.
  grep -hv 'Failed to set fd limit' "$reports"/shard-*.out || true
  if compgen -G "$reports/report.*" >/dev/null; then
    echo "$(basename "$program"): the sanitizer reported:"
    cat "$reports"/report.*
    failed=1
  fi
  return $failed
}
