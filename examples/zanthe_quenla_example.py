"""Renders a format-4 conversation into its prompt with zanthe_quenla, then
streams a model output through the parser, one decoded token per call:
reasoning, an answer with a citation whose source resolves to a document id,
then a tool call; prints the prompt and what each call returns."""

import zanthe_quenla as zq

TOKENS = [
    "<|START_THINKING|>", "The", " user", " asks", " about", " Paris", ".", "<|END_THINKING|>",
    "<|START_RESPONSE|>", "Paris", " is", " the", " capital", " of", " <", "zv", ">", "France",
    "</", "zv", ": ", "0", ":[", "1", "]>", ".", "<|END_RESPONSE|>",
    "<|START_ACTION|>", '[{"tool_call_id": "0", ', '"tool_name": "search", ',
    '"parameters": {"query": ', '"Paris weather"}}]', "<|END_ACTION|>",
]

# The documents the prompt held: citations name them by position.
DOCUMENTS = [{"id": "atlas", "text": "..."}, {"id": "almanac", "text": "..."}]


def describe(result):
    parts = []
    if result.reasoning is not None:
        parts.append(f"reasoning={result.reasoning!r}")
    if result.content is not None:
        parts.append(f"content={result.content!r}")
    for c in result.citations:
        sources = ", ".join(f"{s.tool_call_index}:{s.tool_result_indices} {s.document_ids}"
                            for s in c.sources)
        parts.append(f"citation=[{c.start_index},{c.end_index}) {c.text!r} <- {sources}")
    for call in result.tool_calls:
        parts.append(f"tool_call#{call.index} id={call.id!r} name={call.name!r} "
                     f"arguments={call.arguments!r}")
    return " ".join(parts)


CONVERSATION = {
    "messages": [
        {"role": "system", "content": [{"type": "text", "text": "Answer briefly."}]},
        {"role": "user", "content": [{"type": "text", "text": "What is the capital of France?"}]},
    ],
    "documents": DOCUMENTS,
    # The tool the model may call (the streamed output below calls it).
    "available_tools": [{
        "name": "search",
        "description": "Searches the web and returns the matching pages.",
        "parameters": {"type": "object", "properties": {"query": {"type": "string"}},
                       "required": ["query"]},
    }],
}


def main():
    print(zq.render_vlr4(CONVERSATION))
    print()
    options = zq.PyFilterOptions().vlr4().with_message_history(documents=DOCUMENTS)
    stream = zq.PyFilter(options)
    for token in TOKENS:
        print(f"{token!r:30} {describe(stream.write_decoded(token))}")
    print(f"{'(flush)':30} {describe(stream.flush_partials())}")


if __name__ == "__main__":
    main()
