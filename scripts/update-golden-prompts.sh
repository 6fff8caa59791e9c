#!/usr/bin/env bash
# Rewrites the golden prompts of tests/builtin_templates/golden/ after a
# deliberate change of a built-in template, of the renderer or of the corpus;
# the properties and the jinja2/liquidjs differential are checked as usual.
# Read the diff of the golden files before committing them.
# Usage: scripts/update-golden-prompts.sh [build-dir]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cmake --build "$build" --target render_context_cli
ctest --test-dir "$build" -R '^differential_liquid_oracle_npm_ci$' --output-on-failure >/dev/null
/usr/bin/python3 tests/builtin_templates/prompts_test.py --update \
  --cli "$build/tests/templating/render_context_cli" \
  --oracle "$build/tests/differential/liquid_oracle"
