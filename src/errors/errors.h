// QuenlaError: the one error type of the prompt renderer. Every render
// operation that can fail returns its value or a QuenlaError; the front
// doors show `display()` (the C interface in its error string, Python behind
// "Render error: "). Tests: tests/templating/errors_test.cpp.
#pragma once

#include <string>
#include <variant>

#include "jinja/environment.h"
#include "json/json.h"
#include "liquid/liquid.h"
#include "parsing/vision.h"

namespace quenla {

class QuenlaError {
 public:
  // The variants, in declaration order.
  enum class Kind { Unknown, Json, Liquid, Jinja, TemplateValidation, VisionParse };
  struct Unknown {};
  struct TemplateValidation {
    std::string message;
  };

  // Each producer builds the variant named for it from the failure in hand.
  static QuenlaError unknown() { return QuenlaError(Unknown{}); }
  static QuenlaError json(json::JsonError e) { return QuenlaError(std::move(e)); }
  static QuenlaError liquid(liquid::Error e) { return QuenlaError(std::move(e)); }
  static QuenlaError jinja(jinja::Error e) { return QuenlaError(std::move(e)); }
  static QuenlaError template_validation(std::string message) {
    return QuenlaError(TemplateValidation{std::move(message)});
  }
  static QuenlaError vision_parse(parsing::vision::VisionParseError e) {
    return QuenlaError(std::move(e));
  }

  Kind kind() const noexcept { return static_cast<Kind>(payload_.index()); }

  // The payload, for callers that look inside. Requires the matching kind.
  const json::JsonError& json_error() const { return std::get<json::JsonError>(payload_); }
  const liquid::Error& liquid_error() const { return std::get<liquid::Error>(payload_); }
  const jinja::Error& jinja_error() const { return std::get<jinja::Error>(payload_); }
  const parsing::vision::VisionParseError& vision_error() const {
    return std::get<parsing::vision::VisionParseError>(payload_);
  }

  // The payload's own display text (empty for Unknown): the JSON message,
  // the engine's text with its position, the validation text, or the vision
  // parser's message.
  std::string message() const;
  // The display text: "unknown quenla error", or the variant's prefix
  // ("JSON serialization error: ", "Template parsing error: " for both
  // engines, "Template validation error: ", "Vision generation parse
  // error: ") followed by message(). Never fails.
  std::string display() const;

  // Same variant and same display text.
  bool operator==(const QuenlaError& other) const {
    return kind() == other.kind() && message() == other.message();
  }

 private:
  using Payload = std::variant<Unknown, json::JsonError, liquid::Error, jinja::Error,
                               TemplateValidation, parsing::vision::VisionParseError>;
  explicit QuenlaError(Payload p) : payload_(std::move(p)) {}
  Payload payload_;
};

}  // namespace quenla
