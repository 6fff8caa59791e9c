"""Streaming through zanthe_quenla against the C interface, in one run.

100,000 decoded tokens of a format-4 answer (reasoning, an answer with
citations, the end of the response) go through PyFilter.write_decoded, the
`content` of each result read; the same tokens go through the C interface
(quenla_filter_write_decoded, content read, result freed) in the C probe.
The two sides take turns for several rounds, timed in thread CPU time;
printed: tokens per second, the cost per token of each side, and what the
Python layer adds per token (min and median over the rounds).

Run under either interpreter, after building (build/python, build/bench):
  python3 bench/python_filter_bench.py [--build build] [--rounds 9]
  pypy3   bench/python_filter_bench.py
Target (CPython): the Python layer adds at most 1 us per token.
"""

import argparse
import ctypes
import os
import platform
import statistics
import sys
import time

TOKENS = 100_000


def answer_tokens(count):
    """A format-4 answer cut into model-like tokens of 1 to 6 characters."""
    thinking = ["<|START_THINKING|>"] + ["I", " should", " check", " the", " doc", "."] * 40
    words = ["The", " quick", " brown", " fox", " jumps", " over", " the", " lazy", " dog",
             ",", " <", "zv", ">", "again", "</", "zv", ": ", "0", ":[", "1", ",", "2", "]>",
             " and", " again", "."]
    tokens = thinking + ["<|END_THINKING|>", "<|START_RESPONSE|>"]
    while len(tokens) < count - 1:
        tokens.extend(words)
    return tokens[:count - 1] + ["<|END_RESPONSE|>"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(os.path.dirname(__file__), "..", "build"))
    parser.add_argument("--rounds", type=int, default=9)
    args = parser.parse_args()
    sys.path.insert(0, os.path.join(args.build, "python"))
    import zanthe_quenla as zq

    probe = ctypes.CDLL(os.path.join(args.build, "bench", "libquenla_stream_probe.so"))
    probe.quenla_probe_stream.restype = ctypes.c_double
    probe.quenla_probe_stream.argtypes = [ctypes.POINTER(ctypes.c_char_p), ctypes.c_size_t,
                                          ctypes.POINTER(ctypes.c_size_t)]

    tokens = answer_tokens(TOKENS)
    c_tokens = (ctypes.c_char_p * len(tokens))(*[t.encode() for t in tokens])

    def python_side():
        start = time.thread_time_ns()
        f = zq.PyFilter.vlr4()
        content = 0
        for token in tokens:
            text = f.write_decoded(token).content
            if text is not None:
                content += len(text)
        f.flush_partials()
        return time.thread_time_ns() - start, content

    def c_side():
        content = ctypes.c_size_t(0)
        elapsed = probe.quenla_probe_stream(c_tokens, len(tokens), ctypes.byref(content))
        return elapsed, content.value

    python_side()  # warm up (PyPy's JIT, caches)
    c_side()
    py_ns, c_ns, added = [], [], []
    for _ in range(args.rounds):
        p, p_content = python_side()
        c, c_content = c_side()
        if p_content == 0 or c_content == 0:
            sys.exit("no content came out")
        py_ns.append(p / len(tokens))
        c_ns.append(c / len(tokens))
        added.append(py_ns[-1] - c_ns[-1])

    impl = f"{platform.python_implementation()} {platform.python_version()}"
    print(f"{impl}: {len(tokens)} tokens of a format-4 answer, {args.rounds} rounds")
    print(f"{'':32} {'min':>10} {'median':>10}")
    rows = [
        ("PyFilter.write_decoded ns/token", py_ns),
        ("C interface ns/write", c_ns),
        ("added by Python ns/token", added),
    ]
    for label, values in rows:
        print(f"{label:32} {min(values):10.0f} {statistics.median(values):10.0f}")
    print(f"{'Python tokens/s':32} {1e9 / min(py_ns):10.0f} {1e9 / statistics.median(py_ns):10.0f}")
    print(f"{'C tokens/s':32} {1e9 / min(c_ns):10.0f} {1e9 / statistics.median(c_ns):10.0f}")
    ratios = [p / c for p, c in zip(py_ns, c_ns)]
    print(f"{'ratio Python / C':32} {min(ratios):10.2f} {statistics.median(ratios):10.2f}")
    target = statistics.median(added) <= 1000
    print(f"target: at most 1000 ns added per token -> {'met' if target else 'NOT met'}")


if __name__ == "__main__":
    main()
