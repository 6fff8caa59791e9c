// The eight classes of the zanthe_quenla module: what each instance holds,
// and the spec from which the binding layer makes its class object on first
// use (binding.h, class_object).
//   PyFilterOptions        Box<parsing::FilterOptions>     options.cpp
//   PyFilter               Box<FilterState>                filter.cpp
//   FilterAggregatedResult, AccumulatedToolCall, SearchQueryDelta,
//   FilterCitation, Source, FilterToolParameter
//                          Box<the library value>          results.cpp
#pragma once

#include <vector>

#include "parsing/filter.h"
#include "parsing/options.h"
#include "parsing/types.h"
#include "python_ffi/binding.h"

namespace quenla::python_ffi {

// What a PyFilter holds: its filter, the name its representation shows
// ("custom" from the constructor, else the factory's name), and the event
// list that every write reuses, so that a write allocates no list of its own.
struct FilterState {
  parsing::FilterImpl filter;
  const char* name;
  std::vector<parsing::FilterOutput> events = {};
};

template <>
ClassSpec class_spec<parsing::FilterOptions>();
template <>
ClassSpec class_spec<FilterState>();
template <>
ClassSpec class_spec<parsing::FilterAggregatedResult>();
template <>
ClassSpec class_spec<parsing::AccumulatedToolCall>();
template <>
ClassSpec class_spec<parsing::SearchQueryDelta>();
template <>
ClassSpec class_spec<parsing::FilterCitation>();
template <>
ClassSpec class_spec<parsing::Source>();
template <>
ClassSpec class_spec<parsing::FilterToolParameter>();

// The module functions, in registration order (functions.cpp); the table
// ends with an empty entry.
PyMethodDef* module_functions();

}  // namespace quenla::python_ffi
