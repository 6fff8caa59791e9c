// The top-level documents of a conversation, as the templates read them
// under "documents": each escaped for special tokens (keys and values at
// every depth, templating/escaping.h), then, for the Liquid templates, a
// string holding its canonical JSON text, and for the Jinja templates the
// escaped object itself.
//
// Pure and thread safe. Tests: tests/templating/values_test.cpp.
#pragma once

#include <vector>

#include "errors/errors.h"
#include "json/json.h"
#include "templating/options.h"
#include "util/result.h"

namespace quenla::templating {

// The Liquid form, in order. Fails with QuenlaError::Json ("recursion limit
// exceeded") for a document nested deeper than json::kMaxDepth.
Result<std::vector<JsonValue>, QuenlaError> docs_to_template(
    const std::vector<JsonObject>& documents, const EscapeTable& table);

// The Jinja form, in order; fails as docs_to_template does.
Result<std::vector<JsonValue>, QuenlaError> docs_to_template_jinja(
    const std::vector<JsonObject>& documents, const EscapeTable& table);

}  // namespace quenla::templating
