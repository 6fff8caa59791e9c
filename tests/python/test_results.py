"""The result classes: attribute types, and the copying rules that make
every read return new objects that nothing else shares."""

import gc
import unittest

from support import zq

ANSWER = ("<|START_THINKING|>Per <zv>the doc</zv: 0:[0]>.<|END_THINKING|>"
          "<|START_RESPONSE|>\u00e9t\u00e9 <zv>world</zv: 0:[1,2],1:[0]><|END_RESPONSE|>"
          '<|START_ACTION|>[{"tool_call_id": "c1", "tool_name": "search", '
          '"parameters": {"query": "hi"}}]<|END_ACTION|>')


def full_result(options=None):
    options = options or zq.PyFilterOptions().vlr4().stream_processed_params()
    return zq.PyFilter(options).process_full_text(ANSWER)


class ResultTest(unittest.TestCase):
    def test_empty_result(self):
        r = zq.PyFilter.vlr4().write_decoded("<|START_RESPONSE|>")
        self.assertIsNone(r.content)
        self.assertIsNone(r.reasoning)
        self.assertEqual((r.tool_calls, r.citations, r.search_queries), ([], [], []))

    def test_attribute_values_and_types(self):
        r = full_result()
        self.assertEqual(r.content, "\u00e9t\u00e9 world")
        self.assertEqual(r.reasoning, "Per the doc.")
        thinking, answer = r.citations
        self.assertIs(thinking.is_thinking, True)
        self.assertIs(answer.is_thinking, False)
        # Indices count Unicode scalar values.
        self.assertEqual((answer.start_index, answer.end_index, answer.text), (4, 9, "world"))
        self.assertEqual([(s.tool_call_index, s.tool_result_indices, s.document_ids)
                          for s in answer.sources], [(0, [1, 2], []), (1, [0], [])])
        call, = r.tool_calls
        # Processed parameters take the place of the raw arguments.
        self.assertEqual((call.index, call.id, call.name, call.arguments),
                         (0, "c1", "search", ""))
        self.assertEqual([(p.name, p.value_delta) for p in call.processed_params],
                         [("query", '"hi"')])
        for value in (call.index, answer.start_index, answer.sources[0].tool_call_index):
            self.assertIs(type(value), int)

    def test_processed_params_empty_without_the_flag(self):
        call = full_result(zq.PyFilterOptions().vlr4()).tool_calls[0]
        self.assertEqual((call.arguments, call.processed_params), ('{"query": "hi"}', []))

    def test_document_ids_align_with_result_indices(self):
        options = zq.PyFilterOptions().vlr4().with_message_history(
            documents=[{"id": "a"}, {"id": "b"}])
        sources = zq.PyFilter(options).process_full_text(ANSWER).citations[1].sources
        self.assertEqual([(s.tool_result_indices, s.document_ids) for s in sources],
                         [([1, 2], ["b", ""]), ([0], [])])

    def test_every_read_makes_new_objects(self):
        r = full_result()
        first, second = r.tool_calls, r.tool_calls
        self.assertIsNot(first, second)
        self.assertIsNot(first[0], second[0])
        self.assertNotEqual(first, second)  # identity equality of the elements
        self.assertEqual(r.content, r.content)
        citation = r.citations[1]
        self.assertIsNot(citation.sources[0], citation.sources[0])
        self.assertIsNot(citation.sources[0].tool_result_indices,
                         citation.sources[0].tool_result_indices)

    def test_changing_a_returned_list_changes_nothing(self):
        r = full_result()
        r.citations.append("x")
        r.citations.clear()
        self.assertEqual(len(r.citations), 2)
        indices = r.citations[1].sources[0].tool_result_indices
        indices.append(99)
        self.assertEqual(r.citations[1].sources[0].tool_result_indices, [1, 2])

    def test_objects_outlive_their_result_and_filter(self):
        f = zq.PyFilter.vlr4()
        r = f.process_full_text(ANSWER)
        source = r.citations[1].sources[0]
        call = r.tool_calls[0]
        del r, f
        gc.collect()
        self.assertEqual(source.tool_result_indices, [1, 2])
        self.assertEqual(call.name, "search")


if __name__ == "__main__":
    unittest.main()
