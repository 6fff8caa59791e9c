// Escaping and template values of the renderer.
#include "templating/util.h"

#include "json/object_builder.h"
#include "util/utf8.h"

namespace quenla::templating {
namespace {

// Appends `text` to `out` with `value` before every character and once at
// the end. Characters are whole UTF-8 sequences (an ill-formed byte run
// counts as one), so a multibyte character is never split.
void append_interleaved(std::string& out, std::string_view text, std::string_view value) {
  // For "ab" with value "|" the result is "|a|b|"; an empty text gets the value once.
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t len = util::decode_at(text, pos).length;
    out += value;
    out.append(text, pos, len);
    pos += len;
  }
  out += value;
}

std::string interleave(std::string_view text, std::string_view value) {
  std::string out;
  // A text has at most as many characters as bytes, so this reserve always suffices; for ASCII it
  // is exact, e.g. 2 + 1 × 3 = 5 for "ab" and "|".
  out.reserve(text.size() + value.size() * (text.size() + 1));
  append_interleaved(out, text, value);
  return out;
}

std::string replace_all(std::string_view text, std::string_view key, std::string_view value) {
  // Returns a plain copy when the key never occurs. The search resumes after each match, so
  // matches don't overlap: "aaa" with key "aa" and value "b" gives "ba". escape_special_tokens
  // sends the empty key to interleave instead.
  std::size_t hit = text.find(key);
  if (hit == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size() + value.size());
  std::size_t pos = 0;
  while (hit != std::string_view::npos) {
    out.append(text, pos, hit - pos);
    out += value;
    pos = hit + key.size();
    hit = text.find(key, pos);
  }
  out.append(text, pos);
  return out;
}

QuenlaError too_deep() {
  return QuenlaError::json(json::JsonError{"recursion limit exceeded"});
}

// Writes the escaped copy of in to out, and returns false once a container sits at depth
// kMaxDepth. Depth counts containers from 0 at the top, so strings and scalars inside the deepest
// allowed container are still handled. On false, out may hold a partial copy, which every caller
// here discards.
bool escape_into(const JsonValue& in, JsonValue& out, const EscapeTable& table, std::size_t depth) {
  switch (in.type()) {
    case JsonValue::value_t::string:
      out = escape_special_tokens(in.get_ref<const std::string&>(), table);
      return true;
    case JsonValue::value_t::array: {
      if (depth >= json::kMaxDepth) return false;
      JsonValue result = JsonValue::array();
      auto& items = result.get_ref<JsonValue::array_t&>();
      items.reserve(in.size());
      for (const auto& item : in.get_ref<const JsonValue::array_t&>()) {
        if (!escape_into(item, items.emplace_back(), table, depth + 1)) return false;
      }
      out = std::move(result);
      return true;
    }
    case JsonValue::value_t::object: {
      if (depth >= json::kMaxDepth) return false;
      JsonValue result = JsonValue::object();
      json::ObjectBuilder members(result);
      members.reserve(in.size());
      for (const auto& [key, item] : in.get_ref<const JsonValue::object_t&>()) {
        JsonValue escaped;
        if (!escape_into(item, escaped, table, depth + 1)) return false;
        // Keys go through the same table as string values, so a key holding a special token is
        // escaped too.
        members.insert(escape_special_tokens(key, table), std::move(escaped));
      }
      out = std::move(result);
      return true;
    }
    default:
      out = in;
      return true;
  }
}

}  // namespace

std::string escape_special_tokens(std::string_view text, const EscapeTable& table) {
  std::string current(text);
  for (const auto& [key, value] : table) {
    // Each entry works on the previous entry's output, so a later key can match text that an
    // earlier value produced.
    current = key.empty() ? interleave(current, value) : replace_all(current, key, value);
  }
  return current;
}

std::vector<std::string> escape_joined_special_tokens(std::span<const std::string_view> texts,
                                                      const EscapeTable& table) {
  // A single text has no join, so the plain routine gives the same result without the offset
  // bookkeeping.
  if (texts.size() == 1) return {escape_special_tokens(texts[0], table)};
  // The texts joined, and where each starts: text i is
  // joined[starts[i], starts[i + 1]). A pass rewrites both.
  std::string joined;
  std::vector<std::size_t> starts;
  starts.reserve(texts.size() + 1);
  for (std::string_view text : texts) {
    starts.push_back(joined.size());
    joined += text;
  }
  starts.push_back(joined.size());
  const std::size_t last = texts.size();  // starts[last] is the end

  std::string out;
  for (const auto& [key, value] : table) {
    out.clear();
    if (key.empty()) {
      // Between characters, so within each text: nothing to span.
      std::size_t from = 0;
      for (std::size_t i = 0; i < last; ++i) {
        const std::size_t to = starts[i + 1];
        // starts[i] is rewritten to its output offset before its text is appended. The variable
        // from keeps the old offset of the next text, because starts[i + 1] stays in input terms
        // until its own turn.
        starts[i] = out.size();
        append_interleaved(out, std::string_view(joined).substr(from, to - from), value);
        from = to;
      }
    } else {
      std::size_t hit = joined.find(key);
      // With no match, joined and starts stay as they are, and the swap below is skipped.
      if (hit == std::string::npos) continue;
      std::size_t pos = 0;   // the next byte of `joined` to copy
      std::size_t next = 1;  // the next start to move; starts[0] stays 0
      while (hit != std::string::npos) {
        // Example: texts "ab" and "cd", key "bc", value "X". joined is "abcd" with starts 0, 2, 4.
        // The match at 1 gives "aX", the second loop moves start 2 to 2, and "d" follows, so the
        // results are "aX" and "d".
        const std::size_t end = hit + key.size();
        // A text that starts at or before the match keeps its place; the
        // match then lies in the last of them, the one holding byte `hit`.
        for (; next < last && starts[next] <= hit; ++next) {
          starts[next] = out.size() + (starts[next] - pos);
        }
        out.append(joined, pos, hit - pos);
        out += value;
        // A text that starts inside the match loses the bytes it covers:
        // it now starts behind the value.
        for (; next < last && starts[next] < end; ++next) starts[next] = out.size();
        pos = end;
        hit = joined.find(key, pos);
      }
      // Starts after the last match shift by the output's growth: the output size minus the bytes
      // consumed.
      for (; next < last; ++next) starts[next] = out.size() + (starts[next] - pos);
      out.append(joined, pos);
    }
    starts[last] = out.size();
    joined.swap(out);
  }

  std::vector<std::string> escaped;
  escaped.reserve(last);
  // Each result is cut from the final text between consecutive starts, so a text whose bytes were
  // all covered by a match comes out empty.
  for (std::size_t i = 0; i < last; ++i) {
    escaped.emplace_back(joined, starts[i], starts[i + 1] - starts[i]);
  }
  return escaped;
}

Result<JsonValue, QuenlaError> escape_value_special_tokens(JsonValue value,
                                                           const EscapeTable& table) {
  JsonValue out;
  // Any depth failure surfaces as the same "recursion limit exceeded" JSON error, whichever value
  // reached the limit.
  if (!escape_into(value, out, table, 0)) return Err(too_deep());
  return out;
}

Result<std::vector<JsonValue>, QuenlaError> escape_array_special_tokens(
    const std::vector<JsonValue>& values, const EscapeTable& table) {
  std::vector<JsonValue> out;
  out.reserve(values.size());
  for (const auto& v : values) {
    if (!escape_into(v, out.emplace_back(), table, 0)) return Err(too_deep());
  }
  return out;
}

Result<JsonObject, QuenlaError> escape_document_special_tokens(const JsonObject& document,
                                                               const EscapeTable& table) {
  JsonValue out;
  if (!escape_into(document, out, table, 0)) return Err(too_deep());
  return out;
}

// The text goes through a full parse and write, so invalid JSON fails with the parser's error, and
// the result is the writer's form, not a trimmed copy of the input.
Result<std::string, QuenlaError> RawJsonString::to_compact_json() const {
  auto parsed = json::parse_json(text);
  if (!parsed) return Err(QuenlaError::json(std::move(parsed).error()));
  auto written = json::write_json(*parsed);
  if (!written) return Err(QuenlaError::json(std::move(written).error()));
  return std::move(written).value();
}

Result<std::vector<JsonObject>, QuenlaError> tools_to_template(const std::vector<Tool>& tools) {
  std::vector<JsonObject> out;
  out.reserve(tools.size());
  for (const auto& tool : tools) {
    // Schemas become canonical JSON text, and tool texts are JSON-escaped only; the escape table
    // is not applied to them.
    auto schema = json::write_canonical_json(tool.parameters);
    if (!schema) return Err(QuenlaError::json(std::move(schema).error()));
    JsonValue definition = JsonValue::object();
    definition.emplace("description", json_escape_string(tool.description));
    definition.emplace("json_schema", std::move(schema).value());
    JsonValue entry = JsonValue::object();
    entry.emplace("name", json_escape_string(tool.name));
    entry.emplace("definition", std::move(definition));
    out.push_back(std::move(entry));
  }
  return out;
}

Result<std::vector<JsonValue>, QuenlaError> docs_to_template(
    const std::vector<JsonObject>& documents, const EscapeTable& table) {
  std::vector<JsonValue> out;
  out.reserve(documents.size());
  for (const auto& doc : documents) {
    auto escaped = escape_document_special_tokens(doc, table);
    if (!escaped) return Err(std::move(escaped).error());
    // Escaping comes before writing, so the table sees string values rather than their JSON
    // quoting. A document that is too deep fails during escaping, before the writer runs.
    auto text = json::write_canonical_json(*escaped);
    if (!text) return Err(QuenlaError::json(std::move(text).error()));
    out.emplace_back(std::move(text).value());
  }
  return out;
}

Result<std::vector<JsonValue>, QuenlaError> docs_to_template_jinja(
    const std::vector<JsonObject>& documents, const EscapeTable& table) {
  auto escaped = escape_array_special_tokens(documents, table);
  if (!escaped) return Err(std::move(escaped).error());
  return std::move(escaped).value();
}

}  // namespace quenla::templating
