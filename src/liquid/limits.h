// Bounds on what one render may claim. They sit far above any real prompt
// template, so that only runaway templates meet them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quenla::liquid {

// Nesting of blocks, brackets and ranges in a template.
inline constexpr int kMaxNesting = 100;
// Depth to which nested context values are printed, compared or flattened.
inline constexpr int kMaxValueDepth = 256;
// Loop iterations (for and tablerow) over a whole render.
inline constexpr std::uint64_t kMaxIterations = 10'000'000;
// Items in one range, and in one array built by a filter.
inline constexpr std::int64_t kMaxRangeItems = 100'000;
inline constexpr std::size_t kMaxArrayItems = 1'000'000;
// Bytes of the output, of one capture and of one string value.
inline constexpr std::size_t kMaxStringBytes = std::size_t{256} << 20;
// Bytes and items that filters and output may copy over a whole render, so
// that a loop repeating a large copy cannot hold a core for long.
inline constexpr std::uint64_t kMaxWork = std::uint64_t{1} << 30;

}  // namespace quenla::liquid
