#include "parsing/json_value_scanner.h"

#include <nlohmann/json.hpp>
#include <string>

namespace quenla::parsing {

namespace {

// Accepts any value, refusing nesting deeper than kMaxJsonValueDepth. The
// library's parser is iterative, so the limit bounds memory, not the stack.
struct DepthLimitedAcceptor {
  using json = nlohmann::json;
  std::size_t depth = 0;

  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(json::number_integer_t) { return true; }
  bool number_unsigned(json::number_unsigned_t) { return true; }
  bool number_float(json::number_float_t, const json::string_t&) { return true; }
  bool string(json::string_t&) { return true; }
  bool binary(json::binary_t&) { return true; }
  bool start_object(std::size_t) { return ++depth <= kMaxJsonValueDepth; }
  bool key(json::string_t&) { return true; }
  bool end_object() {
    --depth;
    return true;
  }
  bool start_array(std::size_t) { return ++depth <= kMaxJsonValueDepth; }
  bool end_array() {
    --depth;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }
};

bool is_json_white_space(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

bool is_complete_json_value(std::string_view text) noexcept {
  if (text.starts_with("\xEF\xBB\xBF")) return false;
  try {
    DepthLimitedAcceptor acceptor;
    return nlohmann::json::sax_parse(text.begin(), text.end(), &acceptor,
                                     nlohmann::json::input_format_t::json, /*strict=*/true,
                                     /*ignore_comments=*/false);
  } catch (...) {
    // Only allocation failure can get here.
    return false;
  }
}

bool JsonValueScanner::complete_at(std::string_view so_far, std::string_view new_text,
                                   std::size_t end) {
  if (so_far.empty()) return is_complete_json_value(new_text.substr(0, end));
  std::string whole;
  whole.reserve(so_far.size() + end);
  whole.append(so_far).append(new_text.substr(0, end));
  return is_complete_json_value(whole);
}

std::optional<JsonValueEnd> JsonValueScanner::find(std::string_view so_far,
                                                   std::string_view new_text) {
  if (phase_ == Phase::Dead) return std::nullopt;
  const std::size_t base = so_far.size();
  if (scanned_ < base) {
    // The caller took over text that was never read: read it all again.
    reset();
    std::string whole(so_far);
    whole.append(new_text);
    auto found = find({}, whole);
    scanned_ = base + new_text.size();
    if (!found) return std::nullopt;
    if (found->length <= base) {
      phase_ = Phase::Dead;  // cannot happen when the contract is kept
      return std::nullopt;
    }
    found->length -= base;
    return found;
  }
  for (std::size_t i = scanned_ - base; i < new_text.size(); ++i) {
    const auto c = static_cast<unsigned char>(new_text[i]);
    bool candidate = false;
    if (phase_ == Phase::BeforeValue) {
      if (is_json_white_space(c)) continue;
      if (c == '{' || c == '[') {
        phase_ = Phase::Nested;
        depth_ = 1;
        continue;
      }
      if (c == '"') {
        phase_ = Phase::Nested;
        depth_ = 0;
        in_string_ = true;
        continue;
      }
      if (c != '-' && !(c >= '0' && c <= '9') && c != 't' && c != 'f' && c != 'n') {
        phase_ = Phase::Dead;
        return std::nullopt;
      }
      phase_ = Phase::Scalar;
      scalar_length_ = 0;
    }
    switch (phase_) {
      case Phase::BeforeValue:
        continue;
      case Phase::Scalar:
        // A top-level number completes with its first digit and a literal
        // with its last letter, so nothing longer than "false" can be viable.
        ++scalar_length_;
        if (c < 0x80 && complete_at(so_far, new_text, i + 1)) {
          reset();
          return JsonValueEnd{i + 1};
        }
        if (scalar_length_ >= 5) {
          phase_ = Phase::Dead;
          return std::nullopt;
        }
        continue;
      case Phase::Nested:
        if (in_string_) {
          if (escaped_) {
            escaped_ = false;
          } else if (c == '\\') {
            escaped_ = true;
          } else if (c == '"') {
            in_string_ = false;
            candidate = depth_ == 0;
          }
        } else if (c == '"') {
          in_string_ = true;
        } else if (c == '{' || c == '[') {
          // Past the limit the value can no longer complete, but where it
          // ends is still wanted: only brackets and strings are followed.
          if (++depth_ > kMaxJsonValueDepth) too_deep_ = true;
        } else if (c == '}' || c == ']') {
          candidate = --depth_ == 0;
        }
        if (candidate) {
          if (too_deep_) {
            reset();
            return JsonValueEnd{i + 1, false};
          }
          if (complete_at(so_far, new_text, i + 1)) {
            reset();
            return JsonValueEnd{i + 1};
          }
          phase_ = Phase::Dead;
          return std::nullopt;
        }
        continue;
      case Phase::Dead:
        return std::nullopt;
    }
  }
  scanned_ = base + new_text.size();
  return std::nullopt;
}

}  // namespace quenla::parsing
