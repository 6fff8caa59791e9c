// QuenlaError: the one error type of the prompt renderer. Every render
// operation that can fail returns its value or a QuenlaError; the front
// doors show `display()` (the C interface in its error string, Python behind
// "Render error: "). Tests: tests/templating/errors_test.cpp.
#pragma once

#include <string>
#include <variant>

#include "json/json.h"

namespace quenla {

// The payloads of the engine variants hold the engine's own display text.
struct LiquidError {
  std::string message;
  bool operator==(const LiquidError&) const = default;
};
struct JinjaError {
  std::string message;
  bool operator==(const JinjaError&) const = default;
};
// The vision parser's error, as its display text.
struct VisionParseMessage {
  std::string message;
  bool operator==(const VisionParseMessage&) const = default;
};

class QuenlaError {
 public:
  // The variants, in declaration order.
  enum class Kind { Unknown, Json, Liquid, Jinja, TemplateValidation, VisionParse };
  struct Unknown {
    bool operator==(const Unknown&) const = default;
  };
  struct TemplateValidation {
    std::string message;
    bool operator==(const TemplateValidation&) const = default;
  };

  static QuenlaError unknown() { return QuenlaError(Unknown{}); }
  static QuenlaError json(json::JsonError e) { return QuenlaError(std::move(e)); }
  static QuenlaError liquid(std::string message) {
    return QuenlaError(LiquidError{std::move(message)});
  }
  static QuenlaError jinja(std::string message) {
    return QuenlaError(JinjaError{std::move(message)});
  }
  static QuenlaError template_validation(std::string message) {
    return QuenlaError(TemplateValidation{std::move(message)});
  }
  static QuenlaError vision_parse(std::string message) {
    return QuenlaError(VisionParseMessage{std::move(message)});
  }

  Kind kind() const noexcept { return static_cast<Kind>(payload_.index()); }
  // The payload's own text (empty for Unknown).
  const std::string& message() const noexcept;
  // The display text: "unknown quenla error", or the variant's prefix
  // ("JSON serialization error: ", "Template parsing error: " for both
  // engines, "Template validation error: ", "Vision generation parse
  // error: ") followed by the payload's text. Never fails.
  std::string display() const;

  bool operator==(const QuenlaError&) const = default;

 private:
  using Payload = std::variant<Unknown, json::JsonError, LiquidError, JinjaError,
                               TemplateValidation, VisionParseMessage>;
  explicit QuenlaError(Payload p) : payload_(std::move(p)) {}
  Payload payload_;
};

}  // namespace quenla
