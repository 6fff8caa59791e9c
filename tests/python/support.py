"""Shared by the tests of zanthe_quenla: the module under test (from the
build's python/ folder, through PYTHONPATH) and which interpreter runs."""

import platform
import unittest

import zanthe_quenla as zq

PYPY = platform.python_implementation() == "PyPy"

# PyPy's emulation of the C API cannot give these properties; the tests skip
# only the assertions that need them.
pypy_lacks = unittest.skipIf(PYPY, "not available under PyPy's C-API emulation")


def joined(results):
    """What a streaming caller has after joining a list of results."""
    out = {"content": "", "reasoning": "", "citations": [], "tool_calls": {}, "search_queries": {}}
    for r in results:
        out["content"] += r.content or ""
        out["reasoning"] += r.reasoning or ""
        for c in r.citations:
            sources = [[s.tool_call_index, s.tool_result_indices, s.document_ids] for s in c.sources]
            out["citations"].append([c.text, sources])
        for call in r.tool_calls:
            into = out["tool_calls"].setdefault(call.index, [call.index, "", "", "", []])
            if call.id:
                into[1] = call.id
            if call.name:
                into[2] = call.name
            into[3] += call.arguments
            for p in call.processed_params:
                if into[4] and into[4][-1][0] == p.name:
                    into[4][-1][1] += p.value_delta
                else:
                    into[4].append([p.name, p.value_delta])
        for q in r.search_queries:
            out["search_queries"][q.index] = out["search_queries"].get(q.index, "") + q.text
    out["tool_calls"] = [out["tool_calls"][i] for i in sorted(out["tool_calls"])]
    out["search_queries"] = [[i, out["search_queries"][i]] for i in sorted(out["search_queries"])]
    return out
