#!/usr/bin/env python3
"""Differential test of the Jinja engine against Python's jinja2.

Every case of the corpus is rendered by our engine (through the command-line
front end) and by jinja2's sandboxed environment with the options prompt
rendering uses. The two must give the same output, or both an error. A crash
or a timeout of our engine always fails. A case may carry a golden
expectation (`--- expect`), which our output must equal as well.

Corpus format, one case after the other:

    === case name
    {"json": "context"}      (optional; an empty context is {})
    --- template
    template text
    --- expect               (optional)
    expected output          ("!error" when our engine must fail)

Section texts are their lines joined by newlines (no final newline; end a
section with an empty line to give it one).
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile

from jinja2.sandbox import SandboxedEnvironment

# Deliberate differences from jinja2, each with its reason. For these cases
# only our engine is checked, against the case's golden expectation.
KNOWN_DIFFERENCES = {
    "range printed": "range() gives a list here; jinja2 prints a range object as 'range(0, 3)'",
    "integer beyond 64 bits": "integers are 64-bit; jinja2's are unbounded, so 2**64 is an overflow error here",
    "integer overflow is an error": "integers are 64-bit (signed and unsigned); jinja2's are unbounded",
    "complex power result": "a negative base to a fractional power is an error; Python gives a complex number",
    "keys printed": "keys() and values() give lists here; jinja2 prints dict views as 'dict_keys([...])'",
}


def parse_corpus(path):
    cases = []
    current = None
    section = None
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    for line in lines:
        if line.startswith("=== "):
            current = {"name": line[4:].strip(), "context": [], "template": [], "expect": None}
            cases.append(current)
            section = "context"
            continue
        if current is None:
            continue
        if line == "--- template":
            section = "template"
            continue
        if line == "--- expect":
            section = "expect"
            current["expect"] = []
            continue
        current[section].append(line)
    for case in cases:
        # Trailing blank lines between cases belong to no one.
        while case["context"] and case["context"][-1].strip() == "":
            case["context"].pop()
        text = "\n".join(case["context"]).strip()
        case["context"] = json.loads(text) if text else {}
        body = case["expect"] if case["expect"] is not None else case["template"]
        while len(body) > 1 and body[-1] == "" and body[-2] == "":
            body.pop()
        if body and body[-1] == "":
            body.pop()
        case["template"] = "\n".join(case["template"])
        if case["expect"] is not None:
            case["expect"] = "\n".join(case["expect"])
    return cases


def render_reference(env, case):
    try:
        return True, env.from_string(case["template"]).render(case["context"])
    except RecursionError:
        return False, "RecursionError"
    except Exception as e:  # every template error counts as an error
        return False, f"{type(e).__name__}: {e}"


def render_ours(cli, case, tmp):
    tpath = os.path.join(tmp, "template.jinja")
    cpath = os.path.join(tmp, "context.json")
    with open(tpath, "w", encoding="utf-8") as f:
        f.write(case["template"])
    with open(cpath, "w", encoding="utf-8") as f:
        json.dump(case["context"], f)
    try:
        p = subprocess.run([cli, tpath, cpath], capture_output=True, timeout=60)
    except subprocess.TimeoutExpired:
        return None, "timeout"
    if p.returncode == 0:
        return True, p.stdout.decode("utf-8")
    if p.returncode == 1:
        return False, p.stderr.decode("utf-8", "replace").strip()
    return None, f"exit status {p.returncode}: {p.stderr.decode('utf-8', 'replace')[:500]}"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", required=True)
    ap.add_argument("--corpus", required=True)
    ap.add_argument("-k", help="only cases whose name contains this text")
    ap.add_argument("-v", action="store_true")
    args = ap.parse_args()
    env = SandboxedEnvironment(trim_blocks=True, lstrip_blocks=True,
                               extensions=["jinja2.ext.loopcontrols"])
    cases = parse_corpus(args.corpus)
    names = [c["name"] for c in cases]
    dupes = {n for n in names if names.count(n) > 1}
    failures = []
    if dupes:
        failures.append(f"duplicate case names: {sorted(dupes)}")
    for name in KNOWN_DIFFERENCES:
        if name not in names:
            failures.append(f"known difference without a case: {name}")
    with tempfile.TemporaryDirectory() as tmp:
        for case in cases:
            if args.k and args.k not in case["name"]:
                continue
            ok, ours = render_ours(args.cli, case, tmp)
            ref_ok, ref = render_reference(env, case)
            name = case["name"]
            if ok is None:
                failures.append(f"[{name}] our engine failed hard: {ours}")
                continue
            if case["expect"] == "!error":
                if ok:
                    failures.append(f"[{name}] expected an error, got {ours!r}")
                    continue
            elif case["expect"] is not None and (not ok or ours != case["expect"]):
                failures.append(f"[{name}] golden mismatch\n  expected: {case['expect']!r}\n  ours:     {ours!r}")
                continue
            if name in KNOWN_DIFFERENCES:
                if case["expect"] is None:
                    failures.append(f"[{name}] a known difference needs a golden expectation")
                continue
            if ok and ref_ok and ours == ref:
                pass
            elif not ok and not ref_ok:
                pass
            else:
                failures.append(
                    f"[{name}]\n  jinja2: {'ok ' + repr(ref) if ref_ok else 'ERROR ' + ref}\n"
                    f"  ours:   {'ok ' + repr(ours) if ok else 'ERROR ' + ours}")
            if args.v:
                print(f"[{name}] ours={'ok' if ok else 'error'} ref={'ok' if ref_ok else 'error'}")
    for f in failures:
        print(f)
    print(f"{len(cases)} cases, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
