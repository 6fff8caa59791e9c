#!/usr/bin/env python3
"""Differential test of a template engine against its reference.

Every case of the corpus files is rendered by our engine, through its
command-line driver (see driver.h), and by the reference: Python's jinja2 for
the Jinja engine, liquidjs (installed with `npm ci` under --oracle-dir) for
the Liquid engine. Both must give the same output, or both an error. A crash
or a timeout of our driver always fails.

Corpus format. Lines starting with "#" before the first case are comments.

    === case name
    {"json": "context"}           optional, up to the first "--- " line;
                                  without it the --default-context (or {})
    --- template
    template text
    --- template file PATH        instead: the text of PATH (relative to the
                                  corpus file)
    --- expect                    optional: what our engine must output
    expected output
    --- expect error              optional: our engine must fail; with
    --- expect error: TEXT        a text, its message must contain TEXT (and
                                  the reference's too, when it fails)
    --- differs REASON            a known difference: the reference is not
                                  compared with ours, but it must still differ
                                  from the expectation, which the case needs

A section's text is its lines joined by line breaks: the line break before
the next "--- " or "=== " line belongs to no section, so a text that ends
with a line break ends with an empty line.

Usage: run.py --engine jinja|liquid --driver PATH [--host chat]
              [--default-context FILE] [--oracle-dir DIR] [-k TEXT] [-v] CORPUS...
"""
import argparse
import datetime
import json
import os
import subprocess
import sys
import tempfile

# The clock of strftime_now in chat-host runs, the same on both sides.
FIXED_NOW = datetime.datetime(2025, 3, 14, 9, 26, 53)


def parse_corpus(path, default_context):
    cases = []
    current = None
    section = None
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    if lines and lines[-1] == "":
        lines.pop()  # the file's final line break
    for number, line in enumerate(lines, 1):
        if line.startswith("=== "):
            current = {"name": line[4:].strip(), "file": path, "line": number, "context": [],
                       "template": None, "expect": None, "expect_error": None,
                       "differs": None}
            cases.append(current)
            section = "context"
            continue
        if current is None:
            if line.strip() and not line.startswith("#"):
                raise ValueError(f"{path}:{number}: text before the first case")
            continue
        if line.startswith("--- "):
            marker = line[4:]
            if marker == "template":
                section = "template"
                current["template"] = []
            elif marker.startswith("template file "):
                name = marker[len("template file "):].strip()
                with open(os.path.join(os.path.dirname(path), name), encoding="utf-8") as t:
                    current["template"] = t.read()
                section = None
            elif marker == "expect":
                section = "expect"
                current["expect"] = []
            elif marker == "expect error" or marker.startswith("expect error:"):
                current["expect_error"] = marker[len("expect error:"):].strip()
                section = None
            elif marker.startswith("differs "):
                current["differs"] = marker[len("differs "):].strip()
                section = None
            else:
                raise ValueError(f"{path}:{number}: unknown section {line!r}")
            continue
        if section is None:
            raise ValueError(f"{path}:{number}: text outside a section")
        current[section].append(line)
    for case in cases:
        where = f"{case['file']}:{case['line']}"
        text = "\n".join(case["context"]).strip()
        case["context"] = json.loads(text) if text else default_context
        if case["template"] is None:
            raise ValueError(f"{where}: case {case['name']!r} has no template")
        if isinstance(case["template"], list):
            case["template"] = "\n".join(case["template"])
        if case["expect"] is not None:
            case["expect"] = "\n".join(case["expect"])
        if case["differs"] and case["expect"] is None and case["expect_error"] is None:
            raise ValueError(f"{where}: a known difference needs an expectation")
    return cases


class Jinja2Oracle:
    """jinja2 configured as prompt rendering (and, with the chat host, as chat
    frameworks) configure it."""

    def __init__(self, host):
        import jinja2
        from jinja2.sandbox import ImmutableSandboxedEnvironment, SandboxedEnvironment
        self.jinja2 = jinja2
        options = dict(trim_blocks=True, lstrip_blocks=True,
                       extensions=["jinja2.ext.loopcontrols"])
        if host == "chat":
            self.env = ImmutableSandboxedEnvironment(**options)

            def tojson(x, ensure_ascii=False, indent=None, separators=None, sort_keys=False):
                return json.dumps(x, ensure_ascii=ensure_ascii, indent=indent,
                                  separators=separators, sort_keys=sort_keys)

            def raise_exception(message):
                raise jinja2.exceptions.TemplateError(message)

            def strftime_now(format):
                return FIXED_NOW.strftime(format)

            self.env.filters["tojson"] = tojson
            self.env.globals["raise_exception"] = raise_exception
            self.env.globals["strftime_now"] = strftime_now
        else:
            self.env = SandboxedEnvironment(**options)

    def render_all(self, cases):
        results = []
        for case in cases:
            try:
                out = self.env.from_string(case["template"]).render(case["context"])
                results.append({"ok": True, "output": out})
            except RecursionError:
                results.append({"ok": False, "error": "RecursionError"})
            except Exception as e:  # every template error counts as an error
                results.append({"ok": False, "error": f"{type(e).__name__}: {e}"})
        return results


class LiquidjsOracle:
    def __init__(self, oracle_dir):
        self.dir = oracle_dir
        if not os.path.isdir(os.path.join(oracle_dir, "node_modules", "liquidjs")):
            raise RuntimeError(f"liquidjs is not installed in {oracle_dir} "
                               "(npm ci failed or did not run)")

    def render_all(self, cases):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "cases.json")
            with open(path, "w", encoding="utf-8") as f:
                json.dump([{"template": c["template"], "context": c["context"]} for c in cases], f)
            p = subprocess.run(["node", os.path.join(self.dir, "render.js"), path],
                               capture_output=True, cwd=self.dir, timeout=300)
        if p.returncode != 0:
            raise RuntimeError("liquidjs oracle failed: " + p.stderr.decode("utf-8", "replace"))
        return json.loads(p.stdout.decode("utf-8"))


def render_ours(driver, options, case, tmp):
    tpath = os.path.join(tmp, "template")
    cpath = os.path.join(tmp, "context.json")
    with open(tpath, "w", encoding="utf-8") as f:
        f.write(case["template"])
    with open(cpath, "w", encoding="utf-8") as f:
        json.dump(case["context"], f)
    try:
        p = subprocess.run([driver, *options, tpath, cpath], capture_output=True, timeout=60)
    except subprocess.TimeoutExpired:
        return {"ok": None, "error": "timeout"}
    if p.returncode == 0:
        return {"ok": True, "output": p.stdout.decode("utf-8")}
    err = p.stderr.decode("utf-8", "replace").strip()
    if p.returncode == 1 and err.startswith("error: "):
        return {"ok": False, "error": err[len("error: "):]}
    return {"ok": None, "error": f"exit status {p.returncode}: {err[:500]}"}


def show(r):
    return "ok " + repr(r["output"]) if r["ok"] else "ERROR " + r["error"]


def meets_expectation(case, r):
    if case["expect_error"] is not None:
        return not r["ok"] and case["expect_error"] in r["error"]
    return r["ok"] and r["output"] == case["expect"]


def check(case, ours, ref):
    """The failures of one case."""
    name = f"[{case['name']}] ({os.path.basename(case['file'])}:{case['line']})"
    if ours["ok"] is None:
        return [f"{name} our driver failed hard: {ours['error']}"]
    expected = case["expect"] is not None or case["expect_error"] is not None
    if expected and not meets_expectation(case, ours):
        want = (f"an error containing {case['expect_error']!r}"
                if case["expect_error"] is not None else repr(case["expect"]))
        return [f"{name} expectation not met\n  expected: {want}\n  ours:     {show(ours)}"]
    if case["differs"]:
        if meets_expectation(case, ref):
            return [f"{name} the reference now agrees ({case['differs']}): "
                    "drop the known difference"]
        return []
    same = (ours["ok"] and ref["ok"] and ours["output"] == ref["output"]) or \
           (not ours["ok"] and not ref["ok"])
    if same and case["expect_error"] and case["expect_error"] not in ref["error"]:
        return [f"{name} the reference fails otherwise: {ref['error']}"]
    if not same:
        return [f"{name}\n  reference: {show(ref)}\n  ours:      {show(ours)}"]
    return []


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--engine", choices=["jinja", "liquid"], required=True)
    ap.add_argument("--driver", required=True)
    ap.add_argument("--host", choices=["chat"])
    ap.add_argument("--default-context")
    ap.add_argument("--oracle-dir")
    ap.add_argument("-k", help="only cases whose name contains this text")
    ap.add_argument("-v", action="store_true")
    ap.add_argument("corpus", nargs="+")
    args = ap.parse_args()

    default_context = {}
    if args.default_context:
        with open(args.default_context, encoding="utf-8") as f:
            default_context = json.load(f)
    cases = []
    for path in args.corpus:
        cases += parse_corpus(path, default_context)
    names = [c["name"] for c in cases]
    failures = [f"duplicate case name: {n}" for n in sorted({n for n in names if names.count(n) > 1})]
    if args.k:
        cases = [c for c in cases if args.k in c["name"]]

    driver_options = []
    if args.host == "chat":
        driver_options = ["--chat-host", "--now=" + FIXED_NOW.strftime("%Y-%m-%dT%H:%M:%S")]
    try:
        oracle = (Jinja2Oracle(args.host) if args.engine == "jinja"
                  else LiquidjsOracle(args.oracle_dir or ""))
        references = oracle.render_all(cases)
    except RuntimeError as e:
        print(e)
        return 1
    with tempfile.TemporaryDirectory() as tmp:
        for case, ref in zip(cases, references):
            ours = render_ours(args.driver, driver_options, case, tmp)
            failures += check(case, ours, ref)
            if args.v:
                print(f"[{case['name']}] ours: {show(ours)[:80]}  reference: {show(ref)[:80]}")
    for f in failures:
        print(f)
    known = sum(1 for c in cases if c["differs"])
    print(f"{len(cases)} cases ({known} known differences), {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
