#!/usr/bin/env bash
# The shared library's defined dynamic symbols must be exactly the functions
# listed in the expected file: nothing missing, nothing else leaking out.
# Usage: check_symbols.sh libquenla.so expected_symbols.txt
set -euo pipefail
lib=$1
expected=$2
actual=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort)
wanted=$(grep -v '^#' "$expected" | sed '/^$/d' | sort)
if [[ "$actual" != "$wanted" ]]; then
  echo "exported symbols differ from $expected (< exported, > expected):"
  diff <(echo "$actual") <(echo "$wanted") || true
  exit 1
fi
echo "$(echo "$actual" | wc -l) exported symbols as expected"
