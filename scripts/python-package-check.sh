#!/usr/bin/env bash
# Installs zanthe_quenla as a Python user would, into a fresh virtual
# environment with pip, offline, from a copy of this tree (as a fresh clone
# has it), then runs the Python example with the installed module.
# Usage: scripts/python-package-check.sh [python interpreter]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
python=${1:-/usr/bin/python3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir "$work/src"
tar -C "$root" --exclude='./build*' --exclude=./.git --exclude=node_modules \
    --exclude=__pycache__ -cf - . | tar -C "$work/src" -xf -

"$python" -m venv --system-site-packages "$work/venv"
# No build isolation: setuptools and wheel come from Debian, not from an index.
(cd "$work" && venv/bin/pip install --quiet --no-index --no-build-isolation ./src)

cd "$work"
venv/bin/python - <<'PY'
import pathlib, sys, sysconfig
import zanthe_quenla
site = pathlib.Path(sysconfig.get_paths()["platlib"])
assert pathlib.Path(zanthe_quenla.__file__).parent == site, zanthe_quenla.__file__
for stub in ("zanthe_quenla.pyi", "zanthe_quenla-stubs/__init__.pyi", "zanthe_quenla-stubs/py.typed"):
    assert (site / stub).is_file(), stub
PY
venv/bin/python "$root/examples/zanthe_quenla_example.py" >/dev/null
echo "installed and ran the example: $("$work/venv/bin/python" -c 'import zanthe_quenla; print(zanthe_quenla.__file__)')"
