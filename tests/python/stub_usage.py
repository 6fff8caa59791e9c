"""Calls that the type stub must accept, because the module accepts them
(test_stub.py runs `accepted` against the module), and calls that it must
refuse, because the module refuses them: mypy checks this file with
--warn-unused-ignores (ctest python_stub_usage), so a refused call that
type-checks leaves its ignore comment unused, which is an error."""

from typing import Any, Dict, List, Optional

import zanthe_quenla as zq


class Index:
    """Any object with __index__ is a size."""

    def __index__(self) -> int:
        return 3


def accepted() -> List[Optional[str]]:
    options = zq.PyFilterOptions().vlr4().with_chunk_size(Index()).with_chunk_size(True)
    options = options.with_inclusive_stops(("a", "b")).with_exclusive_stops([])
    options = options.plix_nested_xml(False).remove_token("<|START_ACTION|>")
    # A message as an array of its fields in declaration order, beside one
    # keyed by field names.
    options = options.with_message_history(
        messages=[["user", [{"type": "text", "text": "Hi"}], [], None, []], {"role": "user"}],
        documents=[{"id": "a"}])
    stream = zq.PyFilter(options)
    texts: List[Optional[str]] = [stream.write_decoded("Hi").content]
    stream.classify_content_chunks(["x"])
    for result in (stream.flush_partials(), zq.PyFilter.vlr5(Index()).process_full(["x"]),
                   zq.PyFilter.vlr3(chunk_size=None).process_full_text("x")):
        texts.append(result.reasoning)
        for citation in result.citations:
            indices: List[int] = [citation.start_index, citation.end_index]
            for source in citation.sources:
                indices += source.tool_result_indices
        for call in result.tool_calls:
            for parameter in call.processed_params:
                texts.append(parameter.value_delta)
    config: Dict[str, Any] = {"messages": [{"role": "user", "content": [
        {"type": "text", "text": "Hi"}]}]}
    texts += [zq.render_vlr3(config), zq.render_vlr4(config), zq.render_vlr5(config)]
    segments = zq.parse_vision_generation("text")["segments"]
    texts.append(segments[0]["text"])
    return texts


def refused() -> None:
    options = zq.PyFilterOptions()
    options.with_chunk_size("3")  # type: ignore[arg-type]
    options.with_chunk_size(1.5)  # type: ignore[arg-type]
    options.plix_nested_xml(1)  # type: ignore[arg-type]
    options.with_inclusive_stops([b"a"])  # type: ignore[list-item]
    options.with_message_history(messages={"role": "user"})  # type: ignore[arg-type]
    options.with_message_history(documents=[1])  # type: ignore[list-item]
    zq.PyFilter("options")  # type: ignore[arg-type]
    zq.PyFilter.vlr4(chunk_size="1")  # type: ignore[arg-type]
    zq.PyFilter.vlr4().write_decoded(b"x")  # type: ignore[arg-type]
    zq.render_vlr4([("messages", [])])  # type: ignore[arg-type]
    zq.render_vlr4({1: "x"})  # type: ignore[dict-item]
    zq.parse_vision_generation(b"x")  # type: ignore[arg-type]
    options.extra = 1  # type: ignore[attr-defined]

    class Sub(zq.PyFilter):  # type: ignore[misc]
        pass
