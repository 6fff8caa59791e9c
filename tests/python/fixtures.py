"""Model outputs for the equivalence test: the fixtures of the filter core's
split-invariance test (tests/parsing/split_invariance_test.cpp), each with
the PyFilterOptions calls that make its options. The document-id table of
"document ids" comes from a message history here, as Python can only set it
that way."""

HISTORY_MESSAGES = [
    {"role": "chatbot", "tool_calls": [{"id": "a", "name": "f", "parameters": "{}"}]},
    {"role": "tool", "tool_call_id": "a",
     "content": [{"type": "document", "document": {"id": "e0"}}]},
]
HISTORY_DOCUMENTS = [{"id": "d0"}, {"id": "d1"}]

VLR4_ANSWER = [["vlr4"], ["start_in_answer"]]

FIXTURES = [
    ("format 4 reasoning and answer", [["vlr4"]],
     "<|START_THINKING|>I should  look\tthis up.<|END_THINKING|>"
     "<|START_RESPONSE|>The answer is 42. <|END_RESPONSE|>"),
    ("format 4 answer with citations", [["vlr4"]],
     "<|START_RESPONSE|>Hello <zv>world</zv: 0:[1,2]> and <zv>more text</zv: 1:[0], 2:[3]>."
     "<|END_RESPONSE|>"),
    ("format 4 citations in reasoning", [["vlr4"]],
     "<|START_THINKING|>Per <zv>the doc</zv: 0:[0]>, yes.<|END_THINKING|>"
     "<|START_TEXT|>Yes <zv>it is</zv: 0:[0]>.<|END_TEXT|>"),
    ("citation markup near-misses", VLR4_ANSWER,
     "a < b <z d </zv e <zv>f</zv: 0:[2] g</zv: 0:[3]> h <<zv>i</zv: 1:[1]>"),
    ("document ids",
     VLR4_ANSWER + [["with_message_history", HISTORY_MESSAGES, HISTORY_DOCUMENTS]],
     "x <zv>y</zv: 0:[1],1:[0,5]> z"),
    ("non-ASCII text and citations", VLR4_ANSWER,
     "\u00e9t\u00e9 <zv>\u20ac 5</zv: 0:[0]> \U0001F600 done\u2003 x"),
    ("format 3 legacy-free answer", [["vlr3"]],
     "Sure <zv>cited</zv: 0:[0]> text<|END_RESPONSE|>ignored"),
    ("format 5 reasoning and answer", [["vlr5"]],
     "<|START_THINKING|>plan<|END_THINKING|><|START_RESPONSE|>done <zv>x</zv: "
     "0:[0]><|END_RESPONSE|>"),
    ("legacy citations in a rag answer", [["rag"]],
     "Relevant Documents: 0\nGrounded answer: The sky <zv: 0>is blue</zv: 0>, <zv: 1,2>yes</zv: "
     "1,2>."),
    ("held citations with stream_non_grounded_answer",
     VLR4_ANSWER + [["stream_non_grounded_answer"]],
     "  a <zv>b c</zv: 0:[1]> d <zv>e"),
    ("exclusive stop", VLR4_ANSWER + [["with_exclusive_stops", ["<eos>"]]],
     "Hi there  you <eos> never"),
    ("inclusive stop", VLR4_ANSWER + [["with_inclusive_stops", ["<eos>"]]],
     "Hi there <eos> never"),
    ("stop in ignored text", [["rag"], ["with_exclusive_stops", ["<eos>"]]],
     "Relevant: x <b> y<eos>z"),
    ("plain text with trimming", [["with_left_trimmed"], ["with_right_trimmed"]],
     " \n a  b \t c \n "),
    ("chunked plain text", [["with_chunk_size", 3]], "abc def <ghi> jkl"),
    ("search query without separators", [["search_query"]],
     "Ignored Search: what is  the weather"),
    ("multi-hop", [["multi_hop"], ["stream_tool_actions"]],
     "Plan: look it up Relevant Documents: 1 Grounded answer: It <zv: 0>is</zv: 0>."),
    ("format 3 JSON tool calls, raw arguments", [["vlr3"]],
     "<|START_RESPONSE|>Looking.<|END_RESPONSE|><|START_ACTION|>[\n  {\"tool_call_id\": \"0\", "
     "\"tool_name\": \"search\", \"parameters\": {\n      \"query\": \"two  words \\\"q\\\"\", "
     "\"n\": [1, {\"a\": \"}\"}]\n  }},\n  {\"tool_call_id\": \"1\", \"tool_name\": \"none\", "
     "\"parameters\": {}}, {\"tool_call_id\": \"2\", \"tool_name\": \"caf\u00e9\", "
     "\"parameters\": {\"t\": \"\u2603 \U0001F600\"}}\n]<|END_ACTION|>"),
    ("format 3 JSON tool calls, processed parameters, a call cut by its block",
     [["vlr3"], ["stream_processed_params"]],
     "<|START_ACTION|>[{\"tool_call_id\": \"0\", \"tool_name\": \"a\", \"parameters\": "
     "{\"q\": \"cut  off <|END_ACTION|><|START_ACTION|>[{\"tool_call_id\": \"1\", "
     "\"tool_name\": \"b\", \"parameters\": {}}, {\"tool_call_id\": \"2\", \"tool_name\": "
     "\"c\", \"parameters\": {\"x\":  {\"y\": [1 , 2]} , \"flag\": true, \"s\": \" a  b \"}}]"
     "<|END_ACTION|>"),
    ("format 5 nested plix tool calls", [["vlr5"]],
     "<|START_THINKING|>plan<|END_THINKING|><plix:tool_calls>\n"
     r'''<plix:tool_call id="1" name="f"><plix:value name="q" type="raw">hi </pl</plix:value>'''
     r'''<plix:value name="opts" type="dict"><plix:value name="n" type="json"> 3 </plix:value>'''
     r'''<plix:value name="tags" type="list"><plix:value type="raw">a&amp;</plix:value>'''
     r'''<plix:value type="json"></plix:value></plix:value></plix:value></plix:tool_call>'''
     "\n < plix:tool_call\u00a0id=\"2\" name=\"g\" ><\u3000plix:value name=\"e\" "
     "type=\"dict\" ></ plix:value\n></plix:tool_call >\n"
     "</plix:tool_calls><|START_RESPONSE|>done<|END_RESPONSE|>"),
    ("format 5 nested plix with processed params", [["vlr5"], ["stream_processed_params"]],
     "<plix:tool_calls>"
     r'''<plix:tool_call id="1" name="f"><plix:value name="q" type="raw">hi</plix:value>'''
     r'''<plix:value name="l" type="list"><plix:value type="json">[1]</plix:value>'''
     r'''<plix:value type="dict"></plix:value></plix:value></plix:tool_call>'''
     "</plix:tool_calls>"),
    ("flat plix tool calls with entities",
     [["vlr5"], ["plix_nested_xml", False], ["plix_decode_xml_text", True]],
     "<plix:tool_calls>\n"
     r'''<plix:tool_call id="a&amp;b" name="f"><plix:tool_param name="q">x &lt; y &amp;&amp; "z"</plix:tool_param>'''
     r'''<plix:tool_param name="n" string="false">{"k": [1, 2]}</plix:tool_param></plix:tool_call>'''
     "\n"
     r'''<plix:tool_call name="g"><plix:tool_param name="e" string="false"> </plix:tool_param></plix:tool_call>'''
     "\n</plix:tool_calls><|START_RESPONSE|>ok<|END_RESPONSE|>"),
    ("plix call cut by the end of its block", [["vlr5"]],
     r'''<plix:tool_calls><plix:tool_call id="a" name="f"><plix:value name="d" type="dict">'''
     r'''<plix:value name="s">ab</plix:tool_calls><|START_RESPONSE|>x<|END_RESPONSE|>'''
     r'''<plix:tool_calls><plix:tool_call id="b" name="g"><plix:value name="n" type="json">1'''
     r'''</plix:value></plix:tool_call></plix:tool_calls>'''),
]

# Every special token and stop sequence of the fixtures' options: a token is
# one piece of the token-by-token split.
TOKENS = [
    "<|START_RESPONSE|>", "<|END_RESPONSE|>", "<|START_THINKING|>", "<|END_THINKING|>",
    "<|START_ACTION|>", "<|END_ACTION|>", "<|START_TEXT|>", "<|END_TEXT|>",
    "<plix:tool_calls>", "</plix:tool_calls>", "Grounded answer:", "Answer:", "Plan:",
    "Reflection:", "Action:", "Relevant Documents:", "Cited Documents:", "Search:", "|||",
    "<eos>",
]


def tokenize(text):
    """Each special token one piece; other text in pieces of up to three
    characters, never crossing the start of a token."""
    pieces = []
    i = 0
    while i < len(text):
        token = next((t for t in TOKENS if text.startswith(t, i)), None)
        if token:
            pieces.append(token)
            i += len(token)
            continue
        end = i
        while end < len(text) and end - i < 3:
            end += 1
            if any(text.startswith(t, end) for t in TOKENS):
                break
        pieces.append(text[i:end])
        i = end
    return pieces


def apply_recipe(options, recipe):
    for name, *args in recipe:
        options = getattr(options, name)(*args)
    return options
