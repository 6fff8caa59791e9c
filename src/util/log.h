// The logging facade. The parser reports malformed input and impossible
// states as records with a target (the module path) and a level. The library
// installs no logger and keeps the level off, with no way to change either:
// a record's message expression is compiled but never evaluated, so nothing
// is formatted and nothing is printed.
#pragma once

#include <string_view>

namespace quenla::log {

enum class Level { Off = 0, Error, Warn, Info, Debug, Trace };

// The maximum level that reaches a logger. Off: no record passes.
inline constexpr Level kMaxLevel = Level::Off;

constexpr bool enabled(Level level) noexcept {
  return kMaxLevel != Level::Off && static_cast<int>(level) <= static_cast<int>(kMaxLevel);
}

// Where records would go if a logger were installed; there is none.
inline void emit(Level, std::string_view /*target*/, std::string_view /*message*/) noexcept {}

}  // namespace quenla::log

// QUENLA_LOG(level, target, message-expression): `message-expression` is
// evaluated only when the level is enabled, which it never is.
#define QUENLA_LOG(level, target, ...)                                  \
  do {                                                                  \
    if constexpr (::quenla::log::enabled(level)) {                      \
      ::quenla::log::emit(level, target, (__VA_ARGS__));                \
    }                                                                   \
  } while (false)

#define QUENLA_WARN(target, ...) QUENLA_LOG(::quenla::log::Level::Warn, target, __VA_ARGS__)
#define QUENLA_ERROR(target, ...) QUENLA_LOG(::quenla::log::Level::Error, target, __VA_ARGS__)
