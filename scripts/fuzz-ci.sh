#!/usr/bin/env bash
# CI's fuzz stage: builds the libFuzzer targets of fuzz/ with clang (and
# nothing else), then runs every target for a fixed number of executions
# with a fixed seed over its committed seed corpus, fuzz/seeds/<target>/.
# The same inputs run on every machine, so a failure is a finding, never
# noise: a crash, a sanitizer report, a leak or a timeout fails the stage,
# and the log then shows the target's report and the reproducer (its path
# and its bytes in base64).
#
# Usage: scripts/fuzz-ci.sh [build-dir]      (default build-fuzz)
# Targets run side by side, as many as there are CPUs to this process
# (QUENLA_FUZZ_JOBS overrides). To reproduce a failure:
#   build-fuzz/fuzz/<target> <reproducer file>
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=${1:-build-fuzz}

# Executions per target, sized so that all targets together take about five
# minutes on two CPUs here (the seed corpus runs first and counts). The
# slowest start first, so that the ones left at the end are short.
slowest_first=(render_fuzz injection_fuzz jinja_fuzz ffi_fuzz filter_fuzz python_fuzz
               plix_fuzz liquid_fuzz utf8_fuzz vision_fuzz)
declare -A runs=(
  [render_fuzz]=15000
  [injection_fuzz]=1500
  [jinja_fuzz]=60000
  [ffi_fuzz]=14000
  [filter_fuzz]=7000
  [python_fuzz]=6000
  [plix_fuzz]=28000
  [liquid_fuzz]=70000
  [utf8_fuzz]=300000
  [vision_fuzz]=100000
)
default_runs=5000

# Line tables only: enough for the stacks of a report, at a fraction of the
# compile time of full debug information.
CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -gline-tables-only -DNDEBUG" \
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -gline-tables-only -DNDEBUG" \
  -DQUENLA_BUILD_FUZZ=ON -DQUENLA_BUILD_TESTS=OFF -DQUENLA_BUILD_BENCH=OFF >/dev/null

# Every fuzz/*_fuzz.cpp is a target, unless the build left it out (the
# Python target needs the CPython module build).
built=$(ninja -C "$build" -t targets all)
targets=()
names=("${slowest_first[@]}")
for source in fuzz/*_fuzz.cpp; do
  name=$(basename "$source" .cpp)
  [[ " ${slowest_first[*]} " == *" $name "* ]] || names+=("$name")
done
for name in "${names[@]}"; do
  [ -f "fuzz/$name.cpp" ] || continue
  if grep -q "^$name: phony" <<<"$built"; then
    targets+=("$name")
  else
    echo "fuzz: $name is not built here, skipped"
  fi
done
cmake --build "$build" --target "${targets[@]}"

out="$build/fuzz-ci"
rm -rf "$out"
mkdir -p "$out"

# The mutations follow the compared values that libFuzzer records, and
# some of those are addresses: the same run needs the same addresses, so
# address randomisation is off for the targets where the system lets us.
# Neither does a target reread its corpus directory while it runs (-reload=0).
# A target starts with a fixed environment, so that the stack sits at the
# same address wherever the checkout lies (the environment is copied onto
# it), and Python hashes with a fixed seed.
fixed_environment=(env -i PATH=/usr/bin:/bin PYTHONHASHSEED=0
                   UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1)
fixed_addresses=()
if setarch "$(uname -m)" -R true 2>/dev/null; then
  fixed_addresses=(setarch "$(uname -m)" -R)
else
  echo "fuzz: address randomisation stays on here; runs may differ from other machines"
fi

# Runs one target in $out/<target>/: corpus/ (the inputs it adds), log,
# status (the exit code) and, on failure, the reproducer <target>-crash-...
run_target() {
  local t=$1 dir="$out/$1"
  mkdir -p "$dir/corpus"
  local args=(-seed=1 "-runs=${runs[$t]:-$default_runs}" -reload=0 -timeout=10 -rss_limit_mb=2048
              -print_final_stats=1 "-artifact_prefix=$dir/$t-")
  # The seeds in a fixed order (a corpus directory is read in the file
  # system's order, which differs between machines).
  if [ -d "fuzz/seeds/$t" ]; then
    find "fuzz/seeds/$t" -type f | LC_ALL=C sort | paste -sd, - >"$dir/seeds"
    args+=("-seed_inputs=@$dir/seeds")
  fi
  # Python's caches keep objects between inputs, so the check for leaks
  # after an input would run after nearly every one: leaks of this target
  # are checked once, at its exit.
  [ "$t" = python_fuzz ] && args+=(-detect_leaks=0)
  local dict="fuzz/${t%_fuzz}.dict"
  [[ $t = ffi_fuzz || $t = plix_fuzz ]] && dict=fuzz/filter.dict
  [ -f "$dict" ] && args+=("-dict=$dict")
  local start=$SECONDS status=0
  "${fixed_environment[@]}" "${fixed_addresses[@]}" "$build/fuzz/$t" "${args[@]}" "$dir/corpus" >"$dir/log" 2>&1 || status=$?
  echo "$status" >"$dir/status"
  local verdict=ok
  [ "$status" -eq 0 ] || verdict=FAILED
  printf 'fuzz: %-6s %-16s %7s runs %4d s  %s\n' "$verdict" "$t" "${runs[$t]:-$default_runs}" \
    $((SECONDS - start)) "$(grep -o 'cov: [0-9]*' "$dir/log" | tail -1)"
}

jobs_max=${QUENLA_FUZZ_JOBS:-$(nproc)}
start=$SECONDS
for t in "${targets[@]}"; do
  while (($(jobs -rp | wc -l) >= jobs_max)); do wait -n || true; done
  run_target "$t" &
done
wait
echo "fuzz: ${#targets[@]} targets in $((SECONDS - start)) s"

failed=0
for t in "${targets[@]}"; do
  [ "$(cat "$out/$t/status")" -eq 0 ] && continue
  failed=1
  echo "===== $t failed: the end of its log ($out/$t/log)"
  tail -n 150 "$out/$t/log"
  for reproducer in "$out/$t/$t"-*; do
    [ -f "$reproducer" ] || continue
    echo "===== reproducer $reproducer ($(stat -c %s "$reproducer") bytes), base64:"
    base64 "$reproducer"
    echo "===== run it again with: $build/fuzz/$t $reproducer"
  done
done
exit "$failed"
