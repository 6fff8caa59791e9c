// Special-token escaping of texts and JSON values.
#include "templating/escaping.h"

#include "json/object_builder.h"
#include "util/utf8.h"

namespace quenla::templating {
namespace {

// Appends `text` to `out` with `value` before every character and once at
// the end. Characters are whole UTF-8 sequences (an ill-formed byte run
// counts as one), so a multibyte character is never split.
void append_interleaved(std::string& out, std::string_view text, std::string_view value) {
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
  out.reserve(text.size() + value.size() * (text.size() + 1));
  append_interleaved(out, text, value);
  return out;
}

std::string replace_all(std::string_view text, std::string_view key, std::string_view value) {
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

// Whether `text` holds a key of the table (the empty key is in every text).
bool holds_a_key(std::string_view text, const EscapeTable& table) {
  for (const auto& [key, value] : table) {
    if (text.find(key) != std::string_view::npos) return true;
  }
  return false;
}

enum class Scan { Unchanged, Changed, TooDeep };

// What escaping would do to `value`: leave it as it is, change it, or fail
// past the depth limit (the limit of escape_into).
Scan scan(const JsonValue& value, const EscapeTable& table, std::size_t depth) {
  switch (value.type()) {
    case JsonValue::value_t::string:
      return holds_a_key(value.get_ref<const std::string&>(), table) ? Scan::Changed
                                                                     : Scan::Unchanged;
    case JsonValue::value_t::array:
    case JsonValue::value_t::object: {
      if (depth >= json::kMaxDepth) return Scan::TooDeep;
      Scan result = Scan::Unchanged;
      if (value.is_object()) {
        for (const auto& [key, item] : value.get_ref<const JsonValue::object_t&>()) {
          if (holds_a_key(key, table)) result = Scan::Changed;
          const Scan inner = scan(item, table, depth + 1);
          if (inner == Scan::TooDeep) return inner;
          if (inner == Scan::Changed) result = Scan::Changed;
        }
      } else {
        for (const auto& item : value.get_ref<const JsonValue::array_t&>()) {
          const Scan inner = scan(item, table, depth + 1);
          if (inner == Scan::TooDeep) return inner;
          if (inner == Scan::Changed) result = Scan::Changed;
        }
      }
      return result;
    }
    default:
      return Scan::Unchanged;
  }
}

}  // namespace

std::optional<std::string> escape_if_needed(std::string_view text, const EscapeTable& table) {
  // No entry can match what no entry changed: when no key occurs in the
  // text, every pass leaves it as it is.
  if (!holds_a_key(text, table)) return std::nullopt;
  return escape_special_tokens(text, table);
}

Result<const JsonObject*, QuenlaError> escaped_document(const JsonObject& document,
                                                        const EscapeTable& table,
                                                        std::deque<JsonObject>& store) {
  switch (scan(document, table, 0)) {
    case Scan::Unchanged:
      return &document;
    case Scan::TooDeep:
      return Err(too_deep());
    case Scan::Changed:
      break;
  }
  JsonValue& out = store.emplace_back();
  if (!escape_into(document, out, table, 0)) return Err(too_deep());
  return &out;
}

std::string escape_special_tokens(std::string_view text, const EscapeTable& table) {
  std::string current(text);
  for (const auto& [key, value] : table) {
    current = key.empty() ? interleave(current, value) : replace_all(current, key, value);
  }
  return current;
}

std::vector<std::string> escape_joined_special_tokens(std::span<const std::string_view> texts,
                                                      const EscapeTable& table) {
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
        starts[i] = out.size();
        append_interleaved(out, std::string_view(joined).substr(from, to - from), value);
        from = to;
      }
    } else {
      std::size_t hit = joined.find(key);
      if (hit == std::string::npos) continue;
      std::size_t pos = 0;   // the next byte of `joined` to copy
      std::size_t next = 1;  // the next start to move; starts[0] stays 0
      while (hit != std::string::npos) {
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
      for (; next < last; ++next) starts[next] = out.size() + (starts[next] - pos);
      out.append(joined, pos);
    }
    starts[last] = out.size();
    joined.swap(out);
  }

  std::vector<std::string> escaped;
  escaped.reserve(last);
  for (std::size_t i = 0; i < last; ++i) {
    escaped.emplace_back(joined, starts[i], starts[i + 1] - starts[i]);
  }
  return escaped;
}

Result<JsonValue, QuenlaError> escape_value_special_tokens(JsonValue value,
                                                           const EscapeTable& table) {
  JsonValue out;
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

}  // namespace quenla::templating
