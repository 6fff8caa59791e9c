// Both plix tool-call parsers on arbitrary text: no crash, consumed counts in
// range and on character boundaries, and the same merged tool calls whether
// the text comes whole or in pieces. The first byte picks the parser, the
// settings and the piece size; the rest, made valid UTF-8, is the text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "parsing/plix_filter.h"
#include "parsing/plix_nested_filter.h"
#include "parsing/types.h"
#include "util/utf8.h"

namespace {

using namespace quenla::parsing;

template <class Parser>
std::vector<AccumulatedToolCall> run(std::string_view text, std::size_t piece,
                                     const ToolCallSettings& settings, std::size_t& index) {
  Parser parser;
  std::vector<FilterOutput> events;
  std::string buffer;
  for (std::size_t i = 0; i < text.size(); i += piece) {
    buffer.append(text.substr(i, piece));
    const std::size_t ready = buffer.size() - quenla::util::incomplete_suffix_length(buffer);
    if (ready == 0) continue;
    const std::string_view offered = std::string_view(buffer).substr(0, ready);
    HandlerResult r = parser.parse(offered, settings);
    if (r.consumed > ready || !quenla::util::is_char_boundary(offered, r.consumed)) {
      __builtin_trap();
    }
    for (FilterOutput& e : r.events) events.push_back(std::move(e));
    buffer.erase(0, r.consumed);
  }
  index = parser.tool_index();
  return aggregate(std::move(events)).tool_calls;
}

template <class Parser>
void check(std::string_view text, std::size_t piece, const ToolCallSettings& settings) {
  std::size_t whole_index = 0;
  std::size_t split_index = 0;
  if (run<Parser>(text, text.size(), settings, whole_index) !=
          run<Parser>(text, piece, settings, split_index) ||
      whole_index != split_index) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  const std::string text = quenla::util::decode_lossy(
      std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  if (text.empty()) return 0;
  ToolCallSettings settings;
  settings.stream_tool_actions = (mode & 1) == 0;
  settings.stream_processed_params = (mode & 2) != 0;
  settings.plix_decode_xml_text = (mode & 4) != 0;
  const std::size_t piece = 1 + ((mode >> 4) & 7);
  if (mode & 8) {
    check<FilterPlixNestedAction>(text, piece, settings);
  } else {
    check<FilterPlixAction>(text, piece, settings);
  }
  return 0;
}
