"""PyFilterOptions: an immutable builder whose methods each return a new
object holding a changed copy; with_message_history's readings and errors."""

import unittest

from support import zq

O = zq.PyFilterOptions

CITED = "<|START_RESPONSE|>x <zv>y</zv: 0:[1,5]><|END_RESPONSE|>"


def run(options, text):
    return zq.PyFilter(options).process_full_text(text)


def document_ids(options, text="x <zv>y</zv: 0:[1,5],1:[0]>"):
    result = run(options.vlr4().start_in_answer(), text)
    return [s.document_ids for s in result.citations[0].sources]


class BuilderTest(unittest.TestCase):
    def test_methods_leave_the_receiver_unchanged(self):
        base = O()
        configured = base.vlr3()
        self.assertIsNot(configured, base)
        # The defaults pass everything through as plain text.
        self.assertEqual(run(base, "<|START_RESPONSE|>a").content, "<|START_RESPONSE|>a")
        self.assertEqual(run(configured, "<|START_RESPONSE|>a").content, "a")

    def test_repr(self):
        for options in (O(), O().vlr4(), O().with_chunk_size(7)):
            self.assertEqual(repr(options), "PyFilterOptions(...)")

    def test_stops_replace_the_previous_list(self):
        options = O().with_inclusive_stops(["A"]).with_inclusive_stops(["B"])
        self.assertEqual(run(options, "xAyBz").content, "xAyB")
        self.assertEqual(run(options.with_inclusive_stops([]), "xAyBz").content, "xAyBz")
        exclusive = O().with_exclusive_stops(("A",)).with_exclusive_stops(["B", "", "B"])
        self.assertEqual(run(exclusive, "xAyBz").content, "xAy")

    def test_chunk_size(self):
        # The chunk size counts writes; 0 acts as 1.
        for size, contents in ((0, ["a", "b", "c"]), (True, ["a", "b", "c"]),
                               (2, [None, "ab", None])):
            f = zq.PyFilter(O().with_chunk_size(size))
            with self.subTest(size=size):
                self.assertEqual([f.write_decoded(t).content for t in "abc"], contents)

    def test_plix_decoding_follows_call_order(self):
        text = ('<|START_ACTION|>[{"tool_call_id": "0", "tool_name": "f", "parameters": '
                '{"q": "a"}}]<|END_ACTION|>')
        self.assertEqual(run(O().vlr3().plix_decode_xml_text(False), text).tool_calls[0].name,
                         "f")
        plix = ('<plix:tool_calls><plix:tool_call id="1" name="f"><plix:tool_param name="q">'
                '&lt;</plix:tool_param></plix:tool_call></plix:tool_calls>')
        flat = O().vlr5().plix_nested_xml(False)
        self.assertEqual(run(flat.plix_decode_xml_text(True), plix).tool_calls[0].arguments,
                         '{"q": "<"}')
        self.assertEqual(run(flat.plix_decode_xml_text(True).vlr5().plix_nested_xml(False),
                             plix).tool_calls[0].arguments, '{"q": "&lt;"}')

    def test_remove_token(self):
        same = O().remove_token("<|START_ACTION|>")
        self.assertEqual(run(same, "<|START_ACTION|>x").content, "<|START_ACTION|>x")
        without_response = O().vlr4().remove_token("<|START_RESPONSE|>")
        self.assertIsNone(run(without_response, "<|START_RESPONSE|>x").content)

    def test_no_tools(self):
        text = "<|START_RESPONSE|>a<|END_RESPONSE|><|START_ACTION|>[]<|END_ACTION|>"
        self.assertEqual(run(O().vlr4().no_tools(), text).tool_calls, [])

    def test_start_in_answer_and_presets(self):
        # vlr4 sets its initial mode (reasoning) whatever came before.
        self.assertEqual(run(O().start_in_answer().vlr4(), "x").reasoning, "x")
        self.assertEqual(run(O().vlr4().start_in_answer(), "x").content, "x")

    def test_flags(self):
        trimmed = O().with_left_trimmed().with_right_trimmed()
        self.assertEqual(run(trimmed, "  a b  ").content, "a b")
        self.assertEqual(run(O().search_query(), "Search: a|||b").search_queries[1].text, "b")
        self.assertEqual(run(O().rag(), "Answer: x Grounded answer: y").content, "y")
        self.assertEqual(run(O().rag().stream_non_grounded_answer(),
                             "Answer: x Grounded answer: y").content, "xy")
        self.assertEqual(run(O().multi_hop().stream_tool_actions(), "Plan: p").reasoning, "p")


class MessageHistoryTest(unittest.TestCase):
    DOCS = [{"id": "doc-a"}, {"id": "doc-b"}]

    def test_documents_fill_citation_sources(self):
        self.assertEqual(document_ids(O().with_message_history(documents=self.DOCS)),
                         [["doc-b", ""], []])
        self.assertEqual(document_ids(O()), [[], []])

    def test_tool_messages(self):
        messages = [
            {"role": "chatbot", "tool_calls": [{"id": "a", "name": "f", "parameters": "{}"}]},
            {"role": "tool", "tool_call_id": "a",
             "content": [{"type": "text", "text": "t"},
                         {"type": "document", "document": {"id": "d"}}]},
        ]
        self.assertEqual(document_ids(O().with_message_history(messages),
                                      "x <zv>y</zv: 0:[0,1]>"), [["", "d"]])

    def test_no_arguments_empty_the_table(self):
        filled = O().with_message_history(documents=self.DOCS)
        for emptied in (filled.with_message_history(), filled.with_message_history(None, None)):
            self.assertEqual(document_ids(emptied), [[], []])

    def test_accepted_shapes(self):
        # A message with a role only; a tuple; a generic mapping; a shape the
        # renderer would refuse.
        self.assertIsInstance(O().with_message_history([{"role": "user"}]), O)
        self.assertIsInstance(O().with_message_history(({"role": "USER"},), ()), O)
        self.assertIsInstance(O().with_message_history([{"role": "tool"}]), O)

    def test_errors(self):
        cases = [
            (([{}],), "Invalid messages: [0]: missing field `role`"),
            (({"role": "user"},), "Invalid messages: invalid type: map, expected a sequence"),
            (([], [1]), "Invalid documents: [0]: invalid type: integer `1`, expected a map"),
            (([{1: "user"}],),
             "Invalid messages: unexpected type: 'int' object cannot be cast as 'str'"),
            (([{"role": "assistant"}],),
             "Invalid messages: [0].role: invalid Role 'assistant', expected one of: unknown, "
             "system, user, chatbot, tool"),
            (([{"role": "user", "Role": "x"}],),
             "Invalid messages: [0].Role: unknown field `Role`, expected one of `role`, "
             "`content`, `tool_calls`, `tool_call_id`, `citations`"),
            (([], [{"id": b"x"}]), "Invalid documents: unsupported type bytes"),
        ]
        base = O().with_message_history(documents=self.DOCS)
        for args, text in cases:
            with self.subTest(text):
                with self.assertRaises(ValueError) as caught:
                    base.with_message_history(*args)
                self.assertEqual(str(caught.exception), text)
        # The receiver is unchanged and usable.
        self.assertEqual(document_ids(base), [["doc-b", ""], []])

    def test_documents_read_only_after_messages(self):
        with self.assertRaises(ValueError) as caught:
            O().with_message_history([{}], [1])
        self.assertTrue(str(caught.exception).startswith("Invalid messages: "))

    def test_arguments_are_not_changed(self):
        messages = [{"role": "user", "content": []}]
        documents = [{"id": "x", "n": [1, 2]}]
        O().with_message_history(messages, documents)
        self.assertEqual(messages, [{"role": "user", "content": []}])
        self.assertEqual(documents, [{"id": "x", "n": [1, 2]}])


if __name__ == "__main__":
    unittest.main()
