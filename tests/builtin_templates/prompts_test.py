#!/usr/bin/env python3
"""Golden prompts, prompt properties and the differential of the built-ins.

Every conversation of corpus/ is rendered through every built-in template of
the formats it is meant for, by render_context_cli: the library's own render
call, which also prints the template and the context it rendered. Each prompt
must be

- equal, byte for byte, to golden/CONVERSATION/TEMPLATE.txt (with --update
  the file is rewritten instead: read the diff before committing it);
- well formed: it starts with "<BOS_TOKEN>", ends with the opening of a
  chatbot turn and the template's response prefix, never ends in a line
  break, and closes only turns it opened;
- the same as what Python jinja2 (Jinja texts) or liquidjs (Liquid texts)
  renders from the very template and context: the built-ins are plain,
  portable template code.

And for each conversation, the system turns (up to the first end of turn)
of the Liquid text and of the first Jinja text of formats 3 and 4 are equal:
the texts of one format share their system part.

A corpus file holds "options" (keys both option records accept), optional
"vlr3" and "vlr4" objects with the keys of one record only, and optional
"formats" (default [3, 4, 5]).

Usage: prompts_test.py --cli RENDER_CONTEXT_CLI --oracle LIQUIDJS_DIR [--update] [-k TEXT]
"""
import argparse
import concurrent.futures
import json
import os
import subprocess
import sys
import tempfile

from jinja2.sandbox import SandboxedEnvironment

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")
GOLDEN = os.path.join(HERE, "golden")

# The built-ins of each format and the option keys that choose them.
TEMPLATES = {
    3: [("velor3.liquid", {}),
        ("vlr3-v1.jinja", {"use_jinja": True, "template_id": "vlr3-v1"}),
        ("vlr3-v2.jinja", {"use_jinja": True, "template_id": "vlr3-v2"}),
        ("vlr3-v3.jinja", {"use_jinja": True, "template_id": "vlr3-v3"})],
    4: [("velor4.liquid", {}),
        ("vlr4-v1.jinja", {"use_jinja": True, "template_id": "vlr4-v1"}),
        ("vlr4-v2.jinja", {"use_jinja": True, "template_id": "vlr4-v2"}),
        ("vlr4_hf.jinja", {"use_jinja": True, "template_id": "vlr4_hf"})],
    5: [("vlr5.jinja", {"template_id": "vlr5"}),
        ("vlr5-strict.jinja", {"template_id": "vlr5-strict"}),
        ("vlr5-no-escape.jinja", {"template_id": "vlr5-no-escape"})],
}
# Templates whose generation prompt opens a thinking span instead of writing
# the response prefix.
THINKING_PROMPT = {"vlr4-v2.jinja", "vlr4_hf.jinja", "vlr5.jinja", "vlr5-strict.jinja",
                   "vlr5-no-escape.jinja"}

START, END = "<|START_OF_TURN_TOKEN|>", "<|END_OF_TURN_TOKEN|>"
OPEN_CHATBOT = START + "<|CHATBOT_TOKEN|>"


def canonical_json(value):
    """The library's tojson: members in order, ", " and ": ", text as it is."""
    return json.dumps(value, ensure_ascii=False, separators=(", ", ": "))


def cases():
    for file_name in sorted(os.listdir(CORPUS)):
        if not file_name.endswith(".json"):
            continue
        with open(os.path.join(CORPUS, file_name), encoding="utf-8") as f:
            conversation = json.load(f)
        name = file_name[:-len(".json")]
        for fmt in conversation.get("formats", [3, 4, 5]):
            for template, choice in TEMPLATES[fmt]:
                options = dict(conversation["options"])
                options.update(conversation.get("vlr3" if fmt == 3 else "vlr4", {}))
                options.update(choice)
                yield name, fmt, template, options


def expected_ending(template, options):
    if template not in THINKING_PROMPT:
        return OPEN_CHATBOT + (options.get("response_prefix") or "")
    reasoning = options.get("reasoning_type", "enabled").lower() != "disabled"
    return OPEN_CHATBOT + ("<|START_THINKING|>" if reasoning else "<|START_THINKING|><|END_THINKING|>")


def property_failures(prompt, template, options):
    failures = []
    if not prompt.startswith("<BOS_TOKEN>"):
        failures.append("does not start with <BOS_TOKEN>")
    if not prompt.endswith(expected_ending(template, options)):
        failures.append(f"does not end with {expected_ending(template, options)!r}")
    if prompt.endswith("\n"):
        failures.append("ends in a line break")
    depth = 0
    at = 0
    while True:
        s, e = prompt.find(START, at), prompt.find(END, at)
        if s < 0 and e < 0:
            break
        if e < 0 or (0 <= s < e):
            depth += 1
            at = s + len(START)
        else:
            depth -= 1
            at = e + len(END)
        if depth not in (0, 1):
            failures.append(f"turn tokens out of order at byte {at}")
            break
    if depth != 1:
        failures.append("the prompt does not end in an open turn")
    return failures


def render_ours(cli, fmt, options, tmp, number):
    path = os.path.join(tmp, f"options{number}.json")
    with open(path, "w", encoding="utf-8") as f:
        json.dump(options, f, ensure_ascii=False)
    p = subprocess.run([cli, str(fmt), path], capture_output=True, timeout=60)
    out = json.loads(p.stdout.decode("utf-8"))
    if p.returncode != 0:
        raise RuntimeError(out.get("error", p.stderr.decode("utf-8", "replace")))
    return out


def render_liquidjs(oracle, cases_, tmp):
    path = os.path.join(tmp, "liquid_cases.json")
    with open(path, "w", encoding="utf-8") as f:
        json.dump([{"template": c["template"], "context": c["context"]} for c in cases_], f,
                  ensure_ascii=False)
    p = subprocess.run(["node", os.path.join(oracle, "render.js"), path], capture_output=True,
                       timeout=300)
    if p.returncode != 0:
        raise RuntimeError("liquidjs: " + p.stderr.decode("utf-8", "replace"))
    return [r["output"] if r["ok"] else "liquidjs error: " + r["error"]
            for r in json.loads(p.stdout.decode("utf-8"))]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", required=True)
    ap.add_argument("--oracle", required=True, help="the liquidjs oracle folder (render.js)")
    ap.add_argument("--update", action="store_true", help="rewrite the golden files")
    ap.add_argument("-k", help="only conversations whose name contains this text")
    args = ap.parse_args()

    env = SandboxedEnvironment(trim_blocks=True, lstrip_blocks=True)
    env.filters["tojson"] = canonical_json
    failures = []
    liquid = []
    system_turns = {}
    with tempfile.TemporaryDirectory() as tmp:
        chosen = [c for c in cases() if not args.k or args.k in c[0]]
        count = len(chosen)

        def render(numbered):
            number, (_, fmt, _, options) = numbered
            try:
                return render_ours(args.cli, fmt, options, tmp, number)
            except RuntimeError as e:
                return e

        # The renders run side by side (each is a process of its own); the
        # checks below take them in corpus order.
        with concurrent.futures.ThreadPoolExecutor(os.cpu_count() or 1) as pool:
            outs = list(pool.map(render, enumerate(chosen)))
        for (name, fmt, template, options), out in zip(chosen, outs):
            label = f"[{name} / {template}]"
            if isinstance(out, RuntimeError):
                failures.append(f"{label} render failed: {out}")
                continue
            prompt = out["prompt"]
            system_turns[(name, template)] = prompt.split(END)[0]
            if out["template_file"] != template:
                failures.append(f"{label} rendered {out['template_file']}")
            golden = os.path.join(GOLDEN, name, template + ".txt")
            if args.update:
                os.makedirs(os.path.dirname(golden), exist_ok=True)
                with open(golden, "w", encoding="utf-8", newline="") as f:
                    f.write(prompt)
            elif not os.path.exists(golden):
                failures.append(f"{label} no golden file {os.path.relpath(golden, HERE)}")
            else:
                with open(golden, encoding="utf-8", newline="") as f:
                    if f.read() != prompt:
                        failures.append(f"{label} differs from {os.path.relpath(golden, HERE)}")
            failures += [f"{label} {p}" for p in property_failures(prompt, template, options)]
            if out["engine"] == "jinja":
                reference = env.from_string(out["template"]).render(out["context"])
                if reference != prompt:
                    failures.append(f"{label} jinja2 renders otherwise:\n  ours:   {prompt!r}\n"
                                    f"  jinja2: {reference!r}")
            else:
                liquid.append({"label": label, "template": out["template"],
                               "context": out["context"], "prompt": prompt})
        if liquid:
            for case, reference in zip(liquid, render_liquidjs(args.oracle, liquid, tmp)):
                if reference != case["prompt"]:
                    failures.append(f"{case['label']} liquidjs renders otherwise:\n"
                                    f"  ours:     {case['prompt']!r}\n  liquidjs: {reference!r}")
    for (name, template), turn in system_turns.items():
        twin = {"velor3.liquid": "vlr3-v1.jinja", "velor4.liquid": "vlr4-v1.jinja"}.get(template)
        if twin and (name, twin) in system_turns and system_turns[(name, twin)] != turn:
            failures.append(f"[{name}] the system turns of {template} and {twin} differ")
    for f in failures:
        print(f)
    print(f"{count} prompts, {len(failures)} failures")
    return 1 if failures or count == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
