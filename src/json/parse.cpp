// parse_json: nlohmann's lexer and SAX parser (iterative, so deep input
// cannot exhaust the stack) driving our own handler, which builds objects in
// linear time, keeps the first position and last value of a repeated key and
// enforces the nesting limit. Tests: tests/json/parse_test.cpp.
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"
#include "json/object_builder.h"
#include "util/utf8.h"

namespace quenla::json {
namespace {

class DomBuilder {
 public:
  explicit DomBuilder(std::size_t max_depth) : max_depth_(max_depth) {}

  using number_integer_t = JsonValue::number_integer_t;
  using number_unsigned_t = JsonValue::number_unsigned_t;
  using number_float_t = JsonValue::number_float_t;
  using string_t = JsonValue::string_t;
  using binary_t = JsonValue::binary_t;

  bool null() { return put(JsonValue(nullptr)); }
  bool boolean(bool b) { return put(JsonValue(b)); }
  bool number_integer(number_integer_t n) { return put(JsonValue(n)); }
  bool number_unsigned(number_unsigned_t n) { return put(JsonValue(n)); }
  bool number_float(number_float_t d, const string_t&) { return put(JsonValue(d)); }
  bool string(string_t& s) { return put(JsonValue(std::move(s))); }
  bool binary(binary_t&) {
    error_ = "binary values are not JSON";
    return false;
  }

  bool start_object(std::size_t) {
    if (!open(JsonValue::object())) return false;
    frames_.back().members.emplace(*frames_.back().value);
    return true;
  }
  bool key(string_t& k) {
    pending_ = &frames_.back().members->slot(std::move(k));
    *pending_ = nullptr;  // a repeated key takes the value that follows
    return true;
  }
  bool end_object() {
    frames_.pop_back();
    return true;
  }
  bool start_array(std::size_t) { return open(JsonValue::array()); }
  bool end_array() {
    frames_.pop_back();
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    std::string_view what = ex.what();
    // Drop the library's "[json.exception.parse_error.101] " tag.
    if (!what.empty() && what.front() == '[') {
      auto end = what.find("] ");
      if (end != std::string_view::npos) what.remove_prefix(end + 2);
    }
    // The message quotes the input it stopped at, which may be ill-formed.
    error_ = util::decode_lossy(what);
    return false;
  }

  JsonValue take_root() { return std::move(root_); }
  const std::string& error() const { return error_; }

 private:
  struct Frame {
    JsonValue* value;
    std::optional<ObjectBuilder> members;  // set for objects
  };

  // Places a value where the parse stands and returns its address.
  JsonValue* place(JsonValue&& v) {
    if (frames_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Frame& top = frames_.back();
    if (top.members) {
      *pending_ = std::move(v);
      return pending_;
    }
    auto& items = top.value->get_ref<JsonValue::array_t&>();
    items.push_back(std::move(v));
    return &items.back();
  }
  bool put(JsonValue&& v) {
    place(std::move(v));
    return true;
  }
  bool open(JsonValue&& container) {
    if (frames_.size() >= max_depth_) {
      error_ = "recursion limit exceeded";
      return false;
    }
    // The new container stays in place until it is closed: its parent grows
    // only after that.
    frames_.push_back(Frame{place(std::move(container)), std::nullopt});
    return true;
  }

  std::size_t max_depth_;
  JsonValue root_;
  std::vector<Frame> frames_;
  JsonValue* pending_ = nullptr;
  std::string error_;
};

}  // namespace

Result<JsonValue, JsonError> parse_json(std::string_view text, std::size_t max_depth) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") {
    return Err(JsonError{"byte order mark is not allowed"});
  }
  DomBuilder builder(max_depth);
  bool ok = false;
  try {
    ok = JsonValue::sax_parse(text.begin(), text.end(), &builder, JsonValue::input_format_t::json,
                              /*strict=*/true,
                              /*ignore_comments=*/false);
  } catch (const std::exception& e) {
    return Err(JsonError{e.what()});
  }
  if (!ok) {
    return Err(JsonError{builder.error().empty() ? std::string("invalid JSON") : builder.error()});
  }
  return builder.take_root();
}

}  // namespace quenla::json
