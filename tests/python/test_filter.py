"""PyFilter: construction, factories, the stopped state, the one-shot
forms, classify_content_chunks, and the borrow that refuses re-entrant use."""

import unittest

from support import joined, zq

O = zq.PyFilterOptions

FORMAT4 = ["<|START_THINKING|>", "Let me", " think", "<|END_THINKING|>", "<|START_RESPONSE|>",
           "Hello <zv>wor", "ld</zv: 0:[1]>", "<|END_RESPONSE|>"]


class ConstructionTest(unittest.TestCase):
    def test_repr_names(self):
        self.assertEqual(repr(zq.PyFilter(O())), 'PyFilter("custom")')
        self.assertEqual(repr(zq.PyFilter(O().vlr5())), 'PyFilter("custom")')
        for name in ("vlr3", "vlr4", "vlr5"):
            self.assertEqual(repr(getattr(zq.PyFilter, name)()), f'PyFilter("{name}")')

    def test_factory_is_preset_then_chunk_size(self):
        tokens = ["<|START_RESPONSE|>", "a", "b", "c", "d", "e"]
        for size in (None, 0, 1, 2, 5):
            factory = zq.PyFilter.vlr4(size)
            options = O().vlr4() if size is None else O().vlr4().with_chunk_size(size)
            built = zq.PyFilter(options)
            with self.subTest(size=size):
                self.assertEqual([factory.write_decoded(t).content for t in tokens],
                                 [built.write_decoded(t).content for t in tokens])

    def test_options_are_copied(self):
        options = O().vlr4()
        f = zq.PyFilter(options)
        options.with_exclusive_stops(["Hello"])
        del options
        self.assertEqual(joined([f.process_full(FORMAT4)])["content"], "Hello world")


class StreamTest(unittest.TestCase):
    def test_streaming_equals_process_full(self):
        f = zq.PyFilter.vlr4()
        streamed = [f.write_decoded(t) for t in FORMAT4] + [f.flush_partials()]
        self.assertEqual(joined(streamed), joined([zq.PyFilter.vlr4().process_full(FORMAT4)]))
        self.assertEqual(joined(streamed)["reasoning"], "Let me think")

    def test_stopped_filter_returns_empty_results(self):
        for stop in (lambda f: f.flush_partials(), lambda f: f.process_full(["a"]),
                     lambda f: f.process_full_text("a")):
            f = zq.PyFilter.vlr4()
            f.write_decoded("<|START_RESPONSE|>x")
            stop(f)
            for r in (f.write_decoded("more"), f.flush_partials(), f.process_full_text("y")):
                self.assertEqual(joined([r]), joined([]))

    def test_stop_sequence_stops_the_stream(self):
        f = zq.PyFilter(O().start_in_answer().with_exclusive_stops(["<eos>"]))
        self.assertEqual(f.write_decoded("a<eos>").content, "a")
        self.assertIsNone(f.write_decoded("b").content)

    def test_process_full_of_nothing_is_the_flush(self):
        f = zq.PyFilter(O().with_right_trimmed())
        self.assertEqual(joined([f.process_full([])]), joined([]))
        f = zq.PyFilter(O().vlr4().start_in_answer())
        self.assertIsNone(f.write_decoded("held <zv").content)
        self.assertEqual(f.process_full([]).content, "held <zv")

    def test_bad_argument_leaves_the_filter_untouched(self):
        f = zq.PyFilter.vlr4()
        f.write_decoded("<|START_RESPONSE|>ab")
        with self.assertRaises(TypeError) as caught:
            f.write_decoded(b"c")
        self.assertTrue(str(caught.exception).startswith("argument 'decoded_token': "))
        self.assertRaises(TypeError, f.process_full, ["x", 1])
        self.assertEqual(f.write_decoded("c").content, "c")


class ClassifyTest(unittest.TestCase):
    def test_chunks(self):
        f = zq.PyFilter.vlr4()
        self.assertEqual(f.classify_content_chunks([]), [])
        self.assertEqual(
            f.classify_content_chunks(["<|START_RESPONSE|>", "Hello", "<|END_RESPONSE|>"]),
            [False, True, False])

    def test_reasoning_is_not_content_and_the_stream_goes_on(self):
        f = zq.PyFilter.vlr4()
        self.assertEqual(f.classify_content_chunks(["think", "<|END_THINKING|>", "ans"]),
                         [False, False, True])
        self.assertEqual(f.write_decoded("wer").content, "wer")


class ReentrancyTest(unittest.TestCase):
    def test_iterator_cannot_reenter_its_filter(self):
        f = zq.PyFilter.vlr4()
        seen = []

        class Tokens:
            # A sequence whose iteration calls back into the filter.
            def __len__(self):
                return 1

            def __getitem__(self, i):
                if i > 0:
                    raise IndexError
                for call in (lambda: f.write_decoded("x"), lambda: f.flush_partials(),
                             lambda: f.process_full_text("x"),
                             lambda: f.classify_content_chunks(["x"])):
                    try:
                        call()
                    except RuntimeError as e:
                        seen.append(str(e))
                try:
                    repr(f)
                except RuntimeError as e:
                    seen.append(str(e))
                other = zq.PyFilter.vlr4()
                seen.append(other.write_decoded("<|START_RESPONSE|>ok").content)
                return "<|START_RESPONSE|>fine"

        import collections.abc
        collections.abc.Sequence.register(Tokens)
        r = f.process_full(Tokens())
        self.assertEqual(seen, ["Already borrowed"] * 4 + ["Already mutably borrowed", "ok"])
        self.assertEqual(r.content, "fine")
        # The borrow ended with the call.
        self.assertEqual(repr(f), 'PyFilter("vlr4")')
        self.assertIsNone(f.write_decoded("x").content)


if __name__ == "__main__":
    unittest.main()
