"""A hundred thousand calls leave the process's memory flat: no leaked
references (Python's count of allocated blocks) and no leaked C++ memory
(the resident set). PyPy's collector moves those figures on its own
schedule; there, what is checked is that the objects of parsed vision
outputs, which its collector cannot see by itself, do not pile up between
its collections."""

import ctypes
import gc
import sys
import unittest

from support import PYPY, zq

ROUNDS = 100_000


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * 4096


class MallInfo2(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in (
        "arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks",
        "fordblks", "keepcost")]


def malloc_in_use():
    """The bytes that the C library's allocator has handed out and not got back."""
    mallinfo2 = ctypes.CDLL(None).mallinfo2
    mallinfo2.restype = MallInfo2
    return mallinfo2().uordblks


class MemoryTest(unittest.TestCase):
    def measure(self, work):
        work(ROUNDS // 10)  # warm up: class objects, caches, allocator pools
        gc.collect()
        blocks, resident = sys.getallocatedblocks(), resident_bytes()
        work(ROUNDS)
        gc.collect()
        return sys.getallocatedblocks() - blocks, resident_bytes() - resident

    @unittest.skipIf(PYPY, "CPython's allocator figures")
    def test_writes_renders_and_vision_parses_leave_memory_flat(self):
        options = zq.PyFilterOptions().vlr4().stream_processed_params().with_message_history(
            documents=[{"id": "d"}])
        tokens = ["<|START_RESPONSE|>", "Hi <zv>x", "</zv: 0:[0]>", "<|END_RESPONSE|>",
                  '<|START_ACTION|>[{"tool_call_id": "0", "tool_name": "f", "parameters": ',
                  '{"q": 1}}]', "<|END_ACTION|>"]
        vision = "t\n[visual_element]\ntype: a\nbbox: 1,2,3,4\ntitle: x\n[/visual_element]\n"
        config = {"messages": [
            {"role": "user", "content": [{"type": "text", "text": "Hi"}]},
            {"role": "chatbot", "tool_calls": [{"id": "a", "name": "f", "parameters": "{}"}]},
            {"role": "tool", "tool_call_id": "a",
             "content": [{"type": "document", "document": {"id": "d", "n": (1.5, None)}}]},
        ], "documents": [{"id": "top"}]}

        def work(n):
            f = zq.PyFilter(options)
            for i in range(n):
                r = f.write_decoded(tokens[i % len(tokens)])
                r.content, r.citations, r.tool_calls, r.search_queries
                for c in r.citations:
                    c.sources[0].document_ids
                for call in r.tool_calls:
                    call.processed_params
                if i % len(tokens) == len(tokens) - 1:
                    f.flush_partials()
                    f = zq.PyFilter(options)
                zq.parse_vision_generation(vision)
                zq.render_vlr4(config)
                for bad in ({"messages": [{"role": "x"}]}, {"x": b""}, {"template": "{% if %}"}):
                    try:
                        zq.render_vlr3(bad)
                    except ValueError:
                        pass
                try:
                    zq.parse_vision_generation("[visual_element]\nbbox: 1\n[/visual_element]")
                except ValueError:
                    pass
                try:
                    f.write_decoded(1)
                except TypeError:
                    pass

        blocks, resident = self.measure(work)
        self.assertLess(blocks, 1000)
        self.assertLess(resident, 4 << 20)

    @unittest.skipUnless(PYPY, "PyPy's collector")
    def test_vision_results_do_not_pile_up_under_pypy(self):
        # Each parse makes some 5,000 objects. Unreported, they piled up
        # without bound (330 MB after 1,500 parses, all freed by
        # gc.collect()); reported, the figure levels off under 100 MB.
        element = ("[visual_element]\ntype: table\nbbox: 1,2,3,4\ntitle: t\ndescription: d\n"
                   "html: <p>x</p>\n[/visual_element]\n")
        text = "".join(f"text {i}\n" + element for i in range(200))
        for _ in range(100):
            zq.parse_vision_generation(text)
        gc.collect()
        before = malloc_in_use()
        peak = 0
        for i in range(1500):
            zq.parse_vision_generation(text)
            if i % 50 == 0:
                peak = max(peak, malloc_in_use() - before)
        self.assertLess(peak, 200 << 20)


if __name__ == "__main__":
    unittest.main()
