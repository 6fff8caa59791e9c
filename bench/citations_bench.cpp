// The citation reader inside the filter: cost per byte at 64 KiB and 1 MiB
// for a grounded answer with a citation every 200 bytes and for an answer
// inside one citation that never closes.
#include "stream_ratio.h"

namespace {

using quenla::parsing::FilterOptions;
namespace qb = quenla::bench;

std::string every_200_bytes() {
  std::string pattern = "Some answer text before it <zv>the cited span of text</zv: 0:[1,2],1:[0]>";
  while (pattern.size() < 200) pattern += " and more";
  pattern.resize(199);
  return pattern + " ";
}

std::vector<qb::StreamSpec> specs() {
  const auto options = [] { return FilterOptions().vlr4().start_in_answer(); };
  return {
      {"citation every 200 bytes", options, "", every_200_bytes()},
      {"one never-closed citation", options, "Answer: <zv>",
       "cited text that goes on and on without a closing tag, "},
      {"never-closed citation, held whole",
       [] { return FilterOptions().vlr4().start_in_answer().stream_non_grounded_answer(); },
       "Answer: <zv>", "cited text that goes on and on without a closing tag, "},
      {"stray closing tag in front", options, "x </zv: 0:[1]> then <zv>",
       "text held behind a stray closing tag, "},
  };
}

}  // namespace

int main(int argc, char** argv) {
  return qb::run_stream_benchmarks(argc, argv, specs());
}
