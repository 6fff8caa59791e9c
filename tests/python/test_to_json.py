"""Python values to JSON: what with_message_history reads (messages and
documents), its refusals with their texts, and the depth limit that keeps a
deep or self-containing value from overflowing the stack."""

import collections
import math
import unittest

from support import PYPY, zq

O = zq.PyFilterOptions


def ids_of_documents(documents):
    """The document ids a filter resolves for result indices 0..len-1."""
    options = O().vlr4().start_in_answer().with_message_history(documents=documents)
    indices = ",".join(str(i) for i in range(len(documents)))
    r = zq.PyFilter(options).process_full_text(f"<zv>x</zv: 0:[{indices}]>")
    return r.citations[0].sources[0].document_ids


class Doc(collections.abc.Mapping):
    """A mapping that is not a dict."""

    def __init__(self, **members):
        self.members = members

    def __getitem__(self, key):
        return self.members[key]

    def __iter__(self):
        return iter(self.members)

    def __len__(self):
        return len(self.members)


class ToJsonTest(unittest.TestCase):
    def test_accepted_values(self):
        documents = (
            {"id": "plain", "n": None, "b": True, "i": -2**63, "u": 2**64 - 1, "f": 1.5,
             "nan": math.nan, "inf": -math.inf, "t": (1, [2]), "s": {3}, "fs": frozenset()},
            Doc(id="mapping"),
            collections.OrderedDict(id="dict subclass"),
            {"id": 7},  # not a string: no id
        )
        self.assertEqual(ids_of_documents(documents), ["plain", "mapping", "dict subclass", ""])
        self.assertEqual(ids_of_documents(collections.deque([{"id": "deque"}])), ["deque"])

    def test_refusals(self):
        class Local:
            pass

        cases = [
            ({"id": b"x"}, "unsupported type bytes"),
            ({"id": bytearray(b"x")}, "unsupported type bytearray"),
            ({"id": 2**64}, "JSON number out of range"),
            ({"id": -2**63 - 1}, "JSON number out of range"),
            ({"id": object()}, "unsupported type object"),
            ({"id": 1j}, "unsupported type complex"),
            ({("k",): 1}, "unexpected type: 'tuple' object cannot be cast as 'str'"),
            (Doc(id=Local()), "unsupported type ToJsonTest.test_refusals.<locals>.Local"),
        ]
        for document, message in cases:
            with self.subTest(message):
                with self.assertRaises(ValueError) as caught:
                    O().with_message_history(documents=[document])
                self.assertEqual(str(caught.exception), "Invalid documents: " + message)

    def test_depth_limit(self):
        deep = []
        for _ in range(100000):
            deep = [deep]
        looped = []
        looped.append(looped)
        mapping = {}
        mapping["self"] = mapping
        for value in (deep, looped, [mapping]):
            with self.assertRaises(ValueError) as caught:
                O().with_message_history(documents=value)
            # PyPy's own stack guard may stop the walk first (its C stack is
            # measured, and sanitizer builds have larger frames).
            if PYPY:
                self.assertTrue(str(caught.exception).startswith("Invalid documents: "))
            else:
                self.assertEqual(str(caught.exception),
                                 "Invalid documents: recursion limit exceeded")

    def test_python_errors_become_the_conversion_error(self):
        class Broken(collections.abc.Sequence):
            def __len__(self):
                return 1

            def __getitem__(self, i):
                raise KeyError("broken")

        with self.assertRaises(ValueError) as caught:
            O().with_message_history(documents=[{"id": Broken()}])
        self.assertEqual(str(caught.exception), "Invalid documents: 'broken'")
        self.assertIsInstance(caught.exception.__cause__, KeyError)
        with self.assertRaises(ValueError) as caught:
            O().with_message_history(documents=[{"id": "\udc80"}])
        self.assertTrue(str(caught.exception).startswith("Invalid documents: 'utf-8' codec "))
        self.assertIsInstance(caught.exception.__cause__, UnicodeEncodeError)

    def test_interrupts_pass_unchanged(self):
        class Interrupting(collections.abc.Sequence):
            def __len__(self):
                raise KeyboardInterrupt

            def __getitem__(self, i):
                raise KeyboardInterrupt

        with self.assertRaises(KeyboardInterrupt):
            O().with_message_history(documents=[{"id": Interrupting()}])

    def test_mutation_during_the_walk_is_safe(self):
        items = [{"id": "a"}]

        class Shrinking(collections.abc.Sequence):
            """Empties the list being walked when it is read."""

            def __len__(self):
                items.clear()
                return 0

            def __getitem__(self, i):
                items.clear()
                raise IndexError

        items += [{"x": Shrinking()}, {"id": "c"}]
        options = O().vlr4().start_in_answer().with_message_history(documents=items)
        self.assertEqual(items, [])
        # The walk ends where the emptied list now ends: "c" is not read, and
        # its position resolves to no id like any position past the end.
        r = zq.PyFilter(options).process_full_text("<zv>x</zv: 0:[0,1,2]>")
        self.assertEqual(r.citations[0].sources[0].document_ids, ["a", "", ""])

if __name__ == "__main__":
    unittest.main()
