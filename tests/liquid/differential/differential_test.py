#!/usr/bin/env python3
"""Differential test of the Liquid engine against liquidjs.

Renders every case of corpus.txt with our command-line driver and with the
liquidjs oracle, and requires the same output or an error from both. The
cases of known_differences.txt are checked against our reference-following
expectation instead, and liquidjs must still differ on them.

Usage: differential_test.py LIQUID_RENDER ORACLE_DIR
ORACLE_DIR holds render.js and the node_modules that `npm ci` installed.
"""
import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def parse_cases(path, default_context):
    """Reads the case file format described at the top of corpus.txt."""
    cases = []
    current = None
    section = "template"
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    for line in lines:
        if line.startswith("=== "):
            if current:
                cases.append(current)
            head = line[4:]
            name, _, ctx = head.partition(" | ")
            current = {
                "name": name.strip(),
                "context": json.loads(ctx) if ctx.strip() else default_context,
                "template": [],
                "expect": None,
                "expect_error": False,
            }
            section = "template"
        elif current is None:
            continue  # header comments
        elif line == "--- expect":
            section = "expect"
            current["expect"] = []
        elif line == "--- expect-error":
            section = "none"
            current["expect_error"] = True
        elif section == "template":
            current["template"].append(line)
        elif section == "expect":
            current["expect"].append(line)
    if current:
        cases.append(current)
    for c in cases:
        # The line break before the next case's head belongs to no case.
        c["template"] = "\n".join(c["template"])
        if c["expect"] is not None:
            c["expect"] = "\n".join(c["expect"])
    # A file's last case ends with the file's final line break.
    for c in cases[-1:]:
        if c["expect"] is not None and c["expect"].endswith("\n"):
            c["expect"] = c["expect"][:-1]
        elif c["expect"] is None and c["template"].endswith("\n"):
            c["template"] = c["template"][:-1]
    return cases


def run_ours(driver, case, tmp):
    tpl = os.path.join(tmp, "t.liquid")
    ctx = os.path.join(tmp, "c.json")
    with open(tpl, "w", encoding="utf-8") as f:
        f.write(case["template"])
    with open(ctx, "w", encoding="utf-8") as f:
        json.dump(case["context"], f)
    p = subprocess.run([driver, tpl, ctx], capture_output=True, timeout=60)
    out = p.stdout.decode("utf-8", errors="replace")
    if p.returncode == 0:
        return {"ok": True, "output": out}
    if p.returncode == 1:
        return {"ok": False, "error": out}
    raise RuntimeError(f"driver failed on {case['name']!r}: rc={p.returncode} {p.stderr!r}")


def run_oracle(oracle_dir, cases, tmp):
    path = os.path.join(tmp, "cases.json")
    with open(path, "w", encoding="utf-8") as f:
        json.dump([{"template": c["template"], "context": c["context"]} for c in cases], f)
    p = subprocess.run(["node", os.path.join(oracle_dir, "render.js"), path],
                       capture_output=True, cwd=oracle_dir, timeout=300)
    if p.returncode != 0:
        raise RuntimeError("liquidjs oracle failed: " + p.stderr.decode("utf-8", "replace"))
    return json.loads(p.stdout.decode("utf-8"))


def show(r):
    return repr(r["output"]) if r["ok"] else "error: " + r["error"]


def main():
    driver, oracle_dir = sys.argv[1], sys.argv[2]
    if not os.path.isdir(os.path.join(oracle_dir, "node_modules", "liquidjs")):
        print(f"liquidjs is not installed in {oracle_dir} (npm ci failed or did not run)")
        return 1
    with open(os.path.join(HERE, "default_context.json"), encoding="utf-8") as f:
        default_context = json.load(f)
    corpus = parse_cases(os.path.join(HERE, "corpus.txt"), default_context)
    known = parse_cases(os.path.join(HERE, "known_differences.txt"), default_context)
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        theirs = run_oracle(oracle_dir, corpus + known, tmp)
        for case, js in zip(corpus, theirs[: len(corpus)]):
            ours = run_ours(driver, case, tmp)
            same = ours["ok"] == js["ok"] and (not ours["ok"] or ours["output"] == js["output"])
            if not same:
                failures.append(f"[{case['name']}]\n  ours:     {show(ours)}\n  liquidjs: {show(js)}")
        for case, js in zip(known, theirs[len(corpus):]):
            ours = run_ours(driver, case, tmp)
            if case["expect_error"]:
                ok = not ours["ok"]
                js_differs = js["ok"]
                expected = "an error"
            else:
                ok = ours["ok"] and ours["output"] == case["expect"]
                js_differs = not js["ok"] or js["output"] != case["expect"]
                expected = repr(case["expect"])
            if not ok:
                failures.append(f"[known difference: {case['name']}]\n  expected: {expected}\n"
                                f"  ours:     {show(ours)}")
            if not js_differs:
                failures.append(f"[known difference: {case['name']}] liquidjs now agrees; "
                                "move the case to corpus.txt")
    for f in failures:
        print(f)
    print(f"{len(corpus)} corpus cases, {len(known)} known differences, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
