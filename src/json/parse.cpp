// parse_json: simdjson reads a text of up to 64 KiB (and checks its
// UTF-8) at memory speed, and a walk of its document drives our own
// handler, which builds objects in linear time, keeps the first position
// and last value of a repeated key and enforces the nesting limit. A longer
// text, a text simdjson refuses, or one whose numbers it reads in another
// form than the reference would, goes to the reference parse: nlohmann's
// lexer and SAX parser (iterative, so deep input cannot exhaust the stack)
// driving the same handler, which also gives every error text.
// A plain text (json/plain_scan.h) is read, and its canonical text
// written, by one scan before either.
// Tests: tests/json/parse_test.cpp.
#include <simdjson.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "json/fast_reader.h"
#include "json/json.h"
#include "json/object_builder.h"
#include "json/plain_scan.h"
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

// How the walk of a document goes: `minus_zero` when the text may hold
// "-0" (outside strings or not), which the reference reads as a signed
// integer zero and the document does not tell from "0"; `differs` set when
// the reference would read a number in another form.
struct Walk {
  bool minus_zero = false;
  bool differs = false;
};

// Sends the document under `e` to `events` in parse_json's number forms.
// False when the handler stops or walk.differs is set.
bool walk(simdjson::dom::element e, JsonEvents& events, Walk& walk_state) {
  using simdjson::dom::element_type;
  switch (e.type()) {
    case element_type::ARRAY: {
      const simdjson::dom::array items(e);
      if (!events.start_array(items.size())) return false;
      for (simdjson::dom::element item : items) {
        if (!walk(item, events, walk_state)) return false;
      }
      return events.end_array();
    }
    case element_type::OBJECT: {
      const simdjson::dom::object members(e);
      if (!events.start_object(members.size())) return false;
      for (simdjson::dom::key_value_pair member : members) {
        if (!events.key(member.key) || !walk(member.value, events, walk_state)) return false;
      }
      return events.end_object();
    }
    case element_type::INT64: {
      // The reference reads an integer without a sign as unsigned.
      const std::int64_t n = e.get_int64().value_unsafe();
      if (n == 0 && walk_state.minus_zero) {
        walk_state.differs = true;
        return false;
      }
      return n >= 0 ? events.unsigned_integer(static_cast<std::uint64_t>(n)) : events.integer(n);
    }
    case element_type::UINT64:
      return events.unsigned_integer(e.get_uint64().value_unsafe());
    case element_type::DOUBLE: {
      const double d = e.get_double().value_unsafe();
      if (d == 0 && std::signbit(d)) {  // "-0" is a signed integer zero there
        walk_state.differs = true;
        return false;
      }
      return events.floating(d);
    }
    case element_type::STRING:
      return events.string(e.get_string().value_unsafe());
    case element_type::BOOL:
      return events.boolean(e.get_bool().value_unsafe());
    case element_type::NULL_VALUE:
      return events.null();
  }
  walk_state.differs = true;
  return false;
}

// The walk's events into a DomBuilder.
class DomEvents final : public JsonEvents {
 public:
  explicit DomEvents(DomBuilder& builder) : b_(builder) {}
  bool null() override { return b_.null(); }
  bool boolean(bool value) override { return b_.boolean(value); }
  bool integer(std::int64_t value) override { return b_.number_integer(value); }
  bool unsigned_integer(std::uint64_t value) override { return b_.number_unsigned(value); }
  bool floating(double value) override { return b_.number_float(value, {}); }
  bool string(std::string_view text) override {
    std::string s(text);
    return b_.string(s);
  }
  bool start_array(std::size_t) override { return b_.start_array(0); }
  bool end_array() override { return b_.end_array(); }
  bool start_object(std::size_t) override { return b_.start_object(0); }
  bool key(std::string_view text) override {
    std::string s(text);
    return b_.key(s);
  }
  bool end_object() override { return b_.end_object(); }

 private:
  DomBuilder& b_;
};

// Texts up to this size are read by a parser each thread keeps, so that its
// buffers (several times the text) serve the next text. A larger text goes to
// the reference: a parser of its own would spend more on its buffers than
// the fast read saves (measured in bench/json_bench.cpp), and keeping them
// would hold that memory for the thread's life.
constexpr std::size_t kFastPathBytes = kFastReadBytes;

simdjson::dom::parser& thread_parser() {
  thread_local simdjson::dom::parser parser;
  return parser;
}

// The fast parse: the value, its error (nesting only), or nothing when the
// reference must read the text.
std::optional<Result<JsonValue, JsonError>> parse_fast(std::string_view text,
                                                       std::size_t max_depth) {
  if (text.size() > kFastPathBytes) return std::nullopt;
  simdjson::dom::element root;
  if (thread_parser().parse(text.data(), text.size()).get(root) != simdjson::SUCCESS)
    return std::nullopt;
  DomBuilder builder(max_depth);
  DomEvents events(builder);
  Walk walk_state;
  walk_state.minus_zero = text.find("-0") != std::string_view::npos;
  if (!walk(root, events, walk_state)) {
    if (walk_state.differs || builder.error().empty()) return std::nullopt;
    return Result<JsonValue, JsonError>(Err(JsonError{builder.error()}));
  }
  return Result<JsonValue, JsonError>(builder.take_root());
}

// The canonical writer over a document: the text append_canonical_json
// writes for the value parse_json builds. False when the tree must write it
// instead: a number the reference reads in another form, a repeated key
// (its first position takes the last value) or nesting at the parse limit.
class CanonicalWriter {
 public:
  explicit CanonicalWriter(std::string& out) : out_(out) {}

  bool write(simdjson::dom::element e, std::size_t depth) {
    using simdjson::dom::element_type;
    switch (e.type()) {
      case element_type::ARRAY: {
        if (depth >= kMaxDepth) return false;
        out_ += '[';
        bool first = true;
        for (simdjson::dom::element item : simdjson::dom::array(e)) {
          if (!first) out_ += ", ";
          first = false;
          if (!write(item, depth + 1)) return false;
        }
        out_ += ']';
        return true;
      }
      case element_type::OBJECT: {
        if (depth >= kMaxDepth) return false;
        const std::size_t start = keys_.size();
        out_ += '{';
        bool first = true;
        for (simdjson::dom::key_value_pair member : simdjson::dom::object(e)) {
          if (!first_key(start, member.key)) return false;
          if (!first) out_ += ", ";
          first = false;
          out_ += '"';
          append_json_escaped(out_, member.key);
          out_ += "\": ";
          if (!write(member.value, depth + 1)) return false;
        }
        keys_.resize(start);
        out_ += '}';
        return true;
      }
      case element_type::INT64:  // whether signed or not, the same digits
        return integer(e.get_int64().value_unsafe());
      case element_type::UINT64:
        return integer(e.get_uint64().value_unsafe());
      case element_type::DOUBLE: {
        const double d = e.get_double().value_unsafe();
        if (d == 0 && std::signbit(d)) return false;  // "-0" may be an integer there
        out_ += format_double(d);
        return true;
      }
      case element_type::STRING:
        out_ += '"';
        append_json_escaped(out_, e.get_string().value_unsafe());
        out_ += '"';
        return true;
      case element_type::BOOL:
        out_ += e.get_bool().value_unsafe() ? "true" : "false";
        return true;
      case element_type::NULL_VALUE:
        out_ += "null";
        return true;
    }
    return false;
  }

 private:
  // Whether `key` is new to the object whose keys start at `start`. Large
  // objects go to the tree rather than a quadratic search.
  bool first_key(std::size_t start, std::string_view key) {
    constexpr std::size_t kMaxSearched = 64;
    if (keys_.size() - start >= kMaxSearched) return false;
    for (std::size_t i = start; i < keys_.size(); ++i) {
      if (keys_[i] == key) return false;
    }
    keys_.push_back(key);
    return true;
  }

  template <class Int>
  bool integer(Int n) {
    char buf[24];
    const auto end = std::to_chars(buf, buf + sizeof buf, n).ptr;
    out_.append(buf, end);
    return true;
  }

  std::string& out_;
  std::vector<std::string_view> keys_;  // the keys of the open objects, outermost first
};

}  // namespace

struct FastReader::Document {
  simdjson::dom::document document;
};

FastReader::FastReader() : document_(std::make_unique<Document>()) {}
FastReader::~FastReader() = default;
FastReader::FastReader(FastReader&&) noexcept = default;
FastReader& FastReader::operator=(FastReader&&) noexcept = default;

bool FastReader::read(std::string_view text, JsonEvents& events) {
  if (text.size() > kFastReadBytes || text.substr(0, 3) == "\xEF\xBB\xBF") return false;
  // The thread's parser finds the structure; the values go to this reader's
  // own document, so that its strings outlive the next parse on the thread.
  simdjson::dom::element root;
  if (thread_parser()
          .parse_into_document(document_->document, text.data(), text.size())
          .get(root) != simdjson::SUCCESS) {
    return false;
  }
  Walk walk_state;
  walk_state.minus_zero = text.find("-0") != std::string_view::npos;
  return walk(root, events, walk_state);
}

Result<Unit, JsonError> append_canonical_json_of_text(std::string& out, std::string_view text) {
  auto written = canonical_json_of_text(out, text);
  if (!written) return Err(std::move(written).error());
  if (*written == CanonicalText::Same) out += text;
  return Unit{};
}

Result<CanonicalText, JsonError> canonical_json_of_text(std::string& out, std::string_view text) {
  const std::size_t mark = out.size();
  switch (write_plain_canonical_json(out, text)) {
    case PlainCanonical::Same:
      return CanonicalText::Same;
    case PlainCanonical::Written:
      return CanonicalText::Written;
    case PlainCanonical::NotPlain:
      break;
  }
  if (text.size() <= kFastPathBytes && text.substr(0, 3) != "\xEF\xBB\xBF") {
    simdjson::dom::element root;
    if (thread_parser().parse(text.data(), text.size()).get(root) == simdjson::SUCCESS) {
      CanonicalWriter writer(out);
      if (writer.write(root, 0)) return CanonicalText::Written;
      out.resize(mark);
    }
  }
  auto parsed = parse_json(text);
  if (!parsed) return Err(std::move(parsed).error());
  auto written = append_canonical_json(out, *parsed);
  if (!written) return Err(std::move(written).error());
  return CanonicalText::Written;
}

Result<JsonValue, JsonError> parse_json(std::string_view text, std::size_t max_depth) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") {
    return Err(JsonError{"byte order mark is not allowed"});
  }
  if (auto plain = read_plain_json(text, max_depth)) return std::move(*plain);
  if (auto fast = parse_fast(text, max_depth)) return std::move(*fast);
  return parse_json_reference(text, max_depth);
}

Result<JsonValue, JsonError> parse_json_reference(std::string_view text, std::size_t max_depth) {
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
