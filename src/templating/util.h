// The renderer's text operations: special-token escaping over texts and JSON
// values, JSON string escaping, the canonical JSON text, RawJsonString, and
// the template values of tools and documents.
//
// Escaping applies the table's entries in ascending key order; each entry
// replaces every occurrence of its key, left to right without overlap, in
// the result of the previous entries. The empty key inserts its value
// between characters (before each one and once at the end).
//
// Texts that a prompt writes back to back, with nothing between them, are
// escaped together (escape_joined_special_tokens), so that no key forms
// across a join.
//
// All functions are pure and thread safe. Walks over JSON values stop at
// json::kMaxDepth levels with QuenlaError::Json ("recursion limit exceeded").
// Tests: tests/templating/util_test.cpp.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "conversation/records.h"
#include "errors/errors.h"
#include "json/json.h"
#include "templating/options.h"
#include "util/result.h"

namespace quenla::templating {

using json::add_spaces_to_json_encoding;
using json::json_escape_string;

// `text` with the table's replacements applied. A new text; never fails.
std::string escape_special_tokens(std::string_view text, const EscapeTable& table);

// `texts`, which a prompt writes back to back, escaped together: each
// entry's pass scans the joined texts, left to right without overlap, as
// escape_special_tokens scans one text. A match within one text is
// replaced there; a match that runs over a join is replaced in the text
// where it starts, and the bytes it covers leave the texts after it. The
// empty key works within each text. So the joined results are what one
// text holding the joined texts would give (the empty key aside), and
// where no match runs over a join, result i is escape_special_tokens of
// text i. One result per text, in order; never fails.
std::vector<std::string> escape_joined_special_tokens(std::span<const std::string_view> texts,
                                                      const EscapeTable& table);

// Strings (and object keys) escaped at every depth; numbers, booleans and
// null unchanged. When two keys of an object escape to the same text, the
// later value wins at the first key's position. Fails only past the depth
// limit.
Result<JsonValue, QuenlaError> escape_value_special_tokens(JsonValue value,
                                                           const EscapeTable& table);
Result<std::vector<JsonValue>, QuenlaError> escape_array_special_tokens(
    const std::vector<JsonValue>& values, const EscapeTable& table);
Result<JsonObject, QuenlaError> escape_document_special_tokens(const JsonObject& document,
                                                               const EscapeTable& table);

// A JSON text embedded as the value it denotes.
struct RawJsonString {
  std::string text;

  // The held text parsed and written back compactly (whitespace dropped,
  // numbers in the writer's form: «1e2» becomes «100.0»). QuenlaError::Json
  // with the reader's message when the text is not one JSON document.
  Result<std::string, QuenlaError> to_compact_json() const;
};

// One object per tool: {"name": escaped name, "definition": {"description":
// escaped description, "json_schema": canonical JSON text of parameters}}.
// Tool texts do not pass through the escape table.
Result<std::vector<JsonObject>, QuenlaError> tools_to_template(const std::vector<Tool>& tools);

// Liquid form: each document escaped, then as a string holding its
// canonical JSON text.
Result<std::vector<JsonValue>, QuenlaError> docs_to_template(
    const std::vector<JsonObject>& documents, const EscapeTable& table);

// Jinja form: each document escaped, as an object.
Result<std::vector<JsonValue>, QuenlaError> docs_to_template_jinja(
    const std::vector<JsonObject>& documents, const EscapeTable& table);

}  // namespace quenla::templating
