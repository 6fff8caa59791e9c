// The caller's `additional_template_fields`: the base of every template
// context. The JSON and Python doors give them as a JSON object; the C door
// gives them as the JSON text of one, which is parsed only where a render
// needs it, straight into the form that render's engine reads.
//
// A text that does not parse, or whose value is not a JSON object, gives
// the empty object. A repeated key keeps its first position and takes its
// last value; numbers take parse_json's forms.
//
// Usage:
//   CallerFields fields = CallerFields::from_text(R"({"a": [1, 2.5]})");
//   std::shared_ptr<const JsonObject> tree = fields.tree();   // {"a": [1, 2.5]}
//   jinja::Dict members;
//   std::shared_ptr<const void> keep;
//   append_jinja_fields(fields, members, keep);   // "a": a list of 1 and 2.5
//
// Values are immutable once made; copies share them. Thread safe.
// Tests: tests/templating/fields_test.cpp.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "jinja/value.h"
#include "json/json.h"

namespace quenla::templating {

class CallerFields {
 public:
  // No fields: the empty object.
  CallerFields() = default;
  // The fields as a JSON object (which must hold an object).
  CallerFields(json::JsonValue object);  // NOLINT: a JSON object reads as the fields
  // The fields as JSON text, valid UTF-8 (the C door decodes it first).
  static CallerFields from_text(std::string text);

  // The fields as a JSON object: the one given, or the text parsed anew.
  std::shared_ptr<const json::JsonValue> tree() const;

  friend bool operator==(const CallerFields& a, const CallerFields& b) {
    return *a.tree() == *b.tree();
  }
  friend bool operator==(const CallerFields& a, const json::JsonValue& b) { return *a.tree() == b; }

 private:
  friend void append_jinja_fields(const CallerFields& fields, jinja::Dict& members,
                                  std::shared_ptr<const void>& keep);

  std::shared_ptr<const json::JsonValue> object_;  // null: empty, or given as text
  std::shared_ptr<const std::string> text_;        // set when given as text
};

// Appends the fields to `members` as the Jinja engine's values, in order,
// each key once (`members` must hold none of them). What the values borrow
// (the document read from the text, or the fields' JSON object, shown as
// JSON values) is put in `keep`, which must outlive them.
void append_jinja_fields(const CallerFields& fields, jinja::Dict& members,
                         std::shared_ptr<const void>& keep);

}  // namespace quenla::templating
