// The template values of the top-level documents.
// Tests: tests/templating/values_test.cpp.
#include "templating/documents.h"

#include <deque>
#include <utility>

#include "templating/escaping.h"

namespace quenla::templating {

Result<std::vector<JsonValue>, QuenlaError> docs_to_template(
    const std::vector<JsonObject>& documents, const EscapeTable& table) {
  std::vector<JsonValue> out;
  out.reserve(documents.size());
  // escaped_document may return a pointer into this deque, which keeps earlier copies in place as
  // new ones are added; they are only needed until each text is written.
  std::deque<JsonObject> escaped_copies;
  for (const auto& document : documents) {
    // A document in which no key or string holds a table key comes back as itself, uncopied.
    auto escaped = escaped_document(document, table, escaped_copies);
    if (!escaped) return Err(std::move(escaped).error());
    auto text = json::write_canonical_json(**escaped);
    if (!text) return Err(QuenlaError::json(std::move(text).error()));
    out.emplace_back(std::move(text).value());
  }
  return out;
}

Result<std::vector<JsonValue>, QuenlaError> docs_to_template_jinja(
    const std::vector<JsonObject>& documents, const EscapeTable& table) {
  // Unlike the Liquid form, every document is copied while escaped and stays an object.
  return escape_array_special_tokens(documents, table);
}

}  // namespace quenla::templating
