#!/usr/bin/env bash
# Installs zanthe_quenla as the README says, with pip and no network, into
# a fresh virtual environment from a copy of the tracked tree (as a fresh
# clone has it): once with the first python3 on PATH, once with PyPy. Each
# time it checks that the install left the tree as it was, that the module
# and its stub are in the environment, and what the Python example prints
# with it: the prompt's turn tokens and the streamed answer, reasoning,
# citation and tool call.
#
# Both installs share one CMake build folder (QUENLA_PIP_BUILD_DIR), so the
# core is built once, in Release, and the second install builds only its
# module; QUENLA_BUILD_JOBS sets the compile jobs.
# Usage: scripts/python-package-check.sh [python3 [pypy3]]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cpython=${1:-$(command -v python3)}
pypy=${2:-$(command -v pypy3 || true)}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir "$work/src"
if git -C "$root" rev-parse --git-dir >/dev/null 2>&1; then
  # What git tracks, and new files it does not ignore.
  git -C "$root" ls-files -z --cached --others --exclude-standard |
    (cd "$root" && tar --null --ignore-failed-read -T - -cf - 2>/dev/null) | tar -C "$work/src" -xf -
else
  tar -C "$root" --exclude='./build*' --exclude=./.git --exclude=node_modules \
      --exclude=__pycache__ -cf - . | tar -C "$work/src" -xf -
fi
export QUENLA_PIP_BUILD_DIR="$work/cmake"

# The tree's files; Python's byte-code caches (which git ignores) aside.
listing() { (cd "$work/src" && find . -name __pycache__ -prune -o -print | LC_ALL=C sort); }
before=$(listing)

check() {
  local python=$1 name=$2 start=$SECONDS
  echo "== $name: $python ($("$python" --version 2>&1 | head -1))"
  mkdir "$work/$name"
  cd "$work/$name"
  # The README's install line.
  "$python" -m venv --system-site-packages venv
  venv/bin/python -c 'import importlib.util as u
print("   packages the build does not need:", *(f"{n}: {bool(u.find_spec(n))}" for n in ("setuptools", "wheel")))'
  venv/bin/pip install --no-build-isolation "$work/src"
  if [ "$(listing)" != "$before" ]; then
    echo "the install changed the source tree:"
    diff <(echo "$before") <(listing) || true
    exit 1
  fi
  venv/bin/python - <<'PY'
import pathlib, sysconfig
import zanthe_quenla
site = pathlib.Path(sysconfig.get_paths()["platlib"])
assert pathlib.Path(zanthe_quenla.__file__).parent == site, zanthe_quenla.__file__
for stub in ("zanthe_quenla.pyi", "zanthe_quenla-stubs/__init__.pyi", "zanthe_quenla-stubs/py.typed"):
    assert (site / stub).is_file(), stub
PY
  venv/bin/python "$work/src/examples/zanthe_quenla_example.py" >example.out
  venv/bin/python - example.out <<'PY'
import re, sys
out = open(sys.argv[1], encoding="utf-8").read()
prompt, _, stream = out.partition("\n\n'<|START_THINKING|>'")
assert prompt.startswith("<BOS_TOKEN><|START_OF_TURN_TOKEN|><|SYSTEM_TOKEN|>"), prompt[:80]
user_turn = ("<|START_OF_TURN_TOKEN|><|USER_TOKEN|><|START_TEXT|>What is the capital of France?"
             "<|END_TEXT|><|END_OF_TURN_TOKEN|>")
assert user_turn in prompt, prompt
assert prompt.endswith("<|START_OF_TURN_TOKEN|><|CHATBOT_TOKEN|>"), prompt[-80:]
def joined(field):
    return "".join(eval(m) for m in re.findall(field + r"=('(?:[^'\\]|\\.)*')", stream))
assert joined("reasoning") == "The user asks about Paris.", joined("reasoning")
assert joined("content") == "Paris is the capital of France.", joined("content")
assert "citation=[24,30) 'France' <- 0:[1] ['almanac']" in stream, stream
assert "name='search'" in stream and "arguments='\"Paris weather\"}'" in stream, stream
PY
  echo "== $name: installed, example checked ($((SECONDS - start)) s)"
}

check "$cpython" cpython
if [ -n "$pypy" ]; then
  check "$pypy" pypy
else
  echo "== pypy: no pypy3 on PATH, skipped"
fi
