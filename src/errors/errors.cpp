// QuenlaError display texts.
#include "errors/errors.h"

namespace quenla {

const std::string& QuenlaError::message() const noexcept {
  static const std::string kEmpty;
  return std::visit(
      [](const auto& p) -> const std::string& {
        if constexpr (std::is_same_v<std::decay_t<decltype(p)>, Unknown>) {
          return kEmpty;
        } else {
          return p.message;
        }
      },
      payload_);
}

std::string QuenlaError::display() const {
  switch (kind()) {
    case Kind::Unknown:
      return "unknown quenla error";
    case Kind::Json:
      return "JSON serialization error: " + message();
    case Kind::Liquid:
    case Kind::Jinja:
      return "Template parsing error: " + message();
    case Kind::TemplateValidation:
      return "Template validation error: " + message();
    case Kind::VisionParse:
      return "Vision generation parse error: " + message();
  }
  return "unknown quenla error";
}

}  // namespace quenla
