// Picks one of the option presets by number, for randomised tests and the
// fuzzers: 0 to 5 are vlr3, vlr4, vlr5, handle_rag, handle_multi_hop and
// handle_search_query; any other number leaves the options as they are.
#pragma once

#include "parsing/options.h"

namespace quenla::parsing {

inline void apply_preset(FilterOptions& o, unsigned which) {
  switch (which) {
    case 0:
      o.vlr3();
      break;
    case 1:
      o.vlr4();
      break;
    case 2:
      o.vlr5();
      break;
    case 3:
      o.handle_rag();
      break;
    case 4:
      o.handle_multi_hop();
      break;
    case 5:
      o.handle_search_query();
      break;
    default:
      break;
  }
}

}  // namespace quenla::parsing
