// Streams a short format-4 model output (reasoning, then an answer with a
// citation) through a filter, one token per write, and prints what each
// write and the final flush return.
#include <cstdio>
#include <string>
#include <vector>

#include "parsing/filter.h"

namespace {

using quenla::parsing::FilterAggregatedResult;

void print(const std::string& token, const FilterAggregatedResult& r) {
  std::printf("%-22s", ("\"" + token + "\"").c_str());
  if (r.reasoning) std::printf(" reasoning=\"%s\"", r.reasoning->c_str());
  if (r.content) std::printf(" content=\"%s\"", r.content->c_str());
  for (const auto& c : r.citations) {
    std::printf(" citation=[%zu,%zu) \"%s\" sources:", c.start_index, c.end_index, c.text.c_str());
    for (const auto& s : c.sources) {
      std::printf(" %zu:[", s.tool_call_index);
      for (std::size_t i = 0; i < s.tool_result_indices.size(); ++i) {
        std::printf("%s%zu", i ? "," : "", s.tool_result_indices[i]);
      }
      std::printf("]");
    }
  }
  std::printf("\n");
}

}  // namespace

int main() {
  const std::vector<std::string> tokens = {"<|START_THINKING|>",
                                           "The",
                                           " user",
                                           " asks",
                                           " about",
                                           " Paris",
                                           ".",
                                           "<|END_THINKING|>",
                                           "<|START_RESPONSE|>",
                                           "Paris",
                                           " is",
                                           " the",
                                           " capital",
                                           " of",
                                           " <",
                                           "zv",
                                           ">",
                                           "France",
                                           "</",
                                           "zv",
                                           ": ",
                                           "0",
                                           ":[",
                                           "1",
                                           "]>",
                                           ".",
                                           "<|END_RESPONSE|>"};
  quenla::parsing::FilterImpl filter =
      quenla::parsing::new_filter(quenla::parsing::FilterOptions().vlr4());
  for (const std::string& token : tokens) {
    print(token, quenla::parsing::aggregate(filter.write_text(token)));
  }
  print("(flush)", filter.flush_partials());
  return 0;
}
