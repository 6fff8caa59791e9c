// The tools offered to the model, as the templates read them under
// "available_tools" (and, for Jinja templates, "tools").
//
// Liquid form, one object per tool: {"name": NAME, "definition":
// {"description": DESCRIPTION, "json_schema": the canonical JSON text of the
// parameters}}. Jinja form: {"type": "function", "function": {"name": NAME,
// "description": DESCRIPTION, "parameters": the parameters object}}. In both
// the name and the description are JSON-escaped without quotes
// (json_escape_string), and no tool text passes through the escape table.
//
// Pure and thread safe. Tests: tests/templating/values_test.cpp.
#pragma once

#include <vector>

#include "errors/errors.h"
#include "json/json.h"
#include "templating/options.h"
#include "util/result.h"

namespace quenla::templating {

// The Liquid form, in order. Fails with QuenlaError::Json only when a schema
// nests deeper than json::kMaxDepth.
Result<std::vector<JsonObject>, QuenlaError> tools_to_template(const std::vector<Tool>& tools);

// The Jinja form, in order.
std::vector<JsonValue> tools_to_template_jinja(const std::vector<Tool>& tools);

}  // namespace quenla::templating
