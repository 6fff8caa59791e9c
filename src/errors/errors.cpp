// QuenlaError display texts.
#include "errors/errors.h"

namespace quenla {

// Each kind's payload supplies its own text; Unknown carries none, so it yields an empty string,
// and operator== compares two Unknown errors as equal.
std::string QuenlaError::message() const {
  switch (kind()) {
    case Kind::Unknown:
      return {};
    case Kind::Json:
      return json_error().message;
    case Kind::Liquid:
      return liquid_error().to_string();
    case Kind::Jinja:
      return jinja_error().to_string();
    case Kind::TemplateValidation:
      return std::get<TemplateValidation>(payload_).message;
    case Kind::VisionParse:
      return vision_error().message();
  }
  return {};
}

// Puts the kind's prefix before message(), e.g. TemplateValidation "bad tag" gives "Template
// validation error: bad tag"; Liquid and Jinja share one prefix, so only their message text tells
// the engines apart.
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
