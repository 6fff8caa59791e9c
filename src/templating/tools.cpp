// The template values of the tools. Tests: tests/templating/values_test.cpp.
#include "templating/tools.h"

#include <utility>

#include "json/object_builder.h"

namespace quenla::templating {

// Entries follow tool order. Each schema is written before its entry is created, so a schema the
// canonical writer rejects ends the call with QuenlaError::json, and no partial vector is
// returned.
Result<std::vector<JsonObject>, QuenlaError> tools_to_template(const std::vector<Tool>& tools) {
  std::vector<JsonObject> out;
  out.reserve(tools.size());
  for (const auto& tool : tools) {
    auto schema = json::write_canonical_json(tool.parameters);
    if (!schema) return Err(QuenlaError::json(std::move(schema).error()));
    JsonValue definition = JsonValue::object();
    json::ObjectBuilder definition_members(definition);
    definition_members.reserve(2);
    definition_members.insert("description", json::json_escape_string(tool.description));
    definition_members.insert("json_schema", std::move(schema).value());
    // The entry is emplaced into out first and then filled through the reference, so its members
    // are built in place in the returned vector.
    JsonValue& entry = out.emplace_back(JsonValue::object());
    json::ObjectBuilder members(entry);
    members.reserve(2);
    members.insert("name", json::json_escape_string(tool.name));
    members.insert("definition", std::move(definition));
  }
  return out;
}

// This form cannot fail: parameters are inserted as the JSON value itself rather than as written
// text, so no depth-limited writer runs. Name and description are JSON-escaped, and no escape
// table is applied.
std::vector<JsonValue> tools_to_template_jinja(const std::vector<Tool>& tools) {
  std::vector<JsonValue> out;
  out.reserve(tools.size());
  for (const Tool& tool : tools) {
    JsonValue function = JsonValue::object();
    json::ObjectBuilder function_members(function);
    function_members.reserve(3);
    function_members.insert("name", json::json_escape_string(tool.name));
    function_members.insert("description", json::json_escape_string(tool.description));
    function_members.insert("parameters", tool.parameters);
    JsonValue& entry = out.emplace_back(JsonValue::object());
    json::ObjectBuilder members(entry);
    members.reserve(2);
    // Every entry carries the literal type "function" beside its function object.
    members.insert("type", "function");
    members.insert("function", std::move(function));
  }
  return out;
}

}  // namespace quenla::templating
