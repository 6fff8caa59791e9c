// The C++ side of the Python equivalence test: reads cases from stdin and
// prints, for each, what the C++ filter gives joined over its results when
// fed token by token (then flushed), by process_full and by
// process_full_text. test_equivalence.py compares the Python module's
// results with these.
//
// Input: a JSON array of {"recipe": [[method, args...], ...], "tokens":
// [...], "text": "..."}, where a recipe step names a PyFilterOptions method.
// Output: a JSON array of {"stream": J, "full": J, "full_text": J} with
// J = {"content", "reasoning", "citations": [[text, [[tool call, [results],
// [document ids]], ...]], ...], "tool_calls": [[index, id, name, arguments,
// [[name, value], ...]], ...], "search_queries": [[index, text], ...]}.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "json/json.h"
#include "parsing/filter.h"
#include "parsing/joined_result.h"
#include "parsing/options.h"
#include "conversation/records.h"

namespace {

using quenla::json::JsonValue;
using quenla::parsing::FilterOptions;
using quenla::parsing::Joined;

std::vector<std::string> texts(const JsonValue& v) { return v.get<std::vector<std::string>>(); }

FilterOptions options_from(const JsonValue& recipe) {
  FilterOptions o;
  for (const JsonValue& step : recipe) {
    const std::string name = step.at(0).get<std::string>();
    if (name == "vlr3") o.vlr3();
    else if (name == "vlr4") o.vlr4();
    else if (name == "vlr5") o.vlr5();
    else if (name == "rag") o.handle_rag();
    else if (name == "multi_hop") o.handle_multi_hop();
    else if (name == "search_query") o.handle_search_query();
    else if (name == "with_chunk_size") o.with_chunk_size(step.at(1).get<std::size_t>());
    else if (name == "with_left_trimmed") o.with_left_trimmed();
    else if (name == "with_right_trimmed") o.with_right_trimmed();
    else if (name == "with_inclusive_stops") o.with_inclusive_stops(texts(step.at(1)));
    else if (name == "with_exclusive_stops") o.with_exclusive_stops(texts(step.at(1)));
    else if (name == "stream_tool_actions") o.stream_tool_actions();
    else if (name == "stream_processed_params") o.stream_processed_params();
    else if (name == "stream_non_grounded_answer") o.stream_non_grounded_answer();
    else if (name == "no_tools") o.no_tools();
    else if (name == "plix_decode_xml_text") o.plix_decode_xml_text(step.at(1).get<bool>());
    else if (name == "plix_nested_xml") o.plix_nested_xml(step.at(1).get<bool>());
    else if (name == "start_in_answer") o.start_in_answer();
    else if (name == "remove_token") o.remove_token(step.at(1).get<std::string>());
    else if (name == "with_message_history") {
      o.with_message_history(quenla::conversation::read_messages(step.at(1)).value(),
                             quenla::conversation::read_json_objects(step.at(2)).value());
    } else {
      throw std::runtime_error("unknown recipe step " + name);
    }
  }
  return o;
}

JsonValue to_json(const Joined& j) {
  JsonValue out = JsonValue::object();
  out["content"] = j.content;
  out["reasoning"] = j.reasoning;
  out["citations"] = JsonValue::array();
  for (const auto& [text, sources] : j.citations) {
    JsonValue s = JsonValue::array();
    for (const auto& source : sources) {
      s.push_back({source.tool_call_index, source.tool_result_indices, source.document_ids});
    }
    out["citations"].push_back({text, s});
  }
  out["tool_calls"] = JsonValue::array();
  for (const auto& [index, call] : j.tool_calls) {
    JsonValue params = JsonValue::array();
    for (const auto& p : call.processed_params) params.push_back({p.name, p.value_delta});
    out["tool_calls"].push_back({index, call.id, call.name, call.arguments, params});
  }
  out["search_queries"] = JsonValue::array();
  for (const auto& [index, text] : j.search_queries) out["search_queries"].push_back({index, text});
  return out;
}

}  // namespace

int main() {
  const std::string input((std::istreambuf_iterator<char>(std::cin)), {});
  auto cases = quenla::json::parse_json(input);
  if (!cases) {
    std::fprintf(stderr, "bad input: %s\n", cases.error().message.c_str());
    return 1;
  }
  JsonValue results = JsonValue::array();
  for (const JsonValue& c : *cases) {
    const FilterOptions options = options_from(c.at("recipe"));
    const std::vector<std::string> tokens = texts(c.at("tokens"));

    quenla::parsing::FilterImpl streamed = quenla::parsing::new_filter(options.clone());
    Joined stream;
    for (const std::string& token : tokens) {
      stream.add(quenla::parsing::aggregate(streamed.write_text(token)));
    }
    stream.add(streamed.flush_partials());

    Joined full;
    full.add(quenla::parsing::new_filter(options.clone()).process_full(tokens));
    Joined full_text;
    full_text.add(
        quenla::parsing::new_filter(options.clone()).process_full_text(c.at("text").get<std::string>()));

    JsonValue r = JsonValue::object();
    r["stream"] = to_json(stream);
    r["full"] = to_json(full);
    r["full_text"] = to_json(full_text);
    results.push_back(std::move(r));
  }
  std::cout << quenla::json::write_json(results).value() << "\n";
  return 0;
}
