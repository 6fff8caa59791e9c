// parse_json: simdjson reads a text of up to 64 KiB (and checks its
// UTF-8) at memory speed, and a walk of its document drives our own
// handler, which builds objects in linear time, keeps the first position
// and last value of a repeated key and enforces the nesting limit. A longer
// text, a text simdjson refuses, or one whose numbers it reads in another
// form than the reference would, goes to the reference parse: nlohmann's
// lexer and SAX parser (iterative, so deep input cannot exhaust the stack)
// driving the same handler, which also gives every error text.
// The canonical text of a text (append_canonical_json_of_text) is written
// by a plain scan where the text has one reading only (no escapes, repeated
// keys or numbers of doubtful form), else from simdjson's document or the
// tree.
// Tests: tests/json/parse_test.cpp.
#include <simdjson.h>

#include <algorithm>
#include <bit>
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
#include "util/utf8.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Nesting a plain scan goes through; deeper texts go to the parsers.
constexpr std::size_t kMaxNesting = 32;

// The canonical text of a plain scan's values, appended to `out`:
// strings and integers as they stand, doubles by format_double, a blank
// after every comma and colon.
class CanonicalSink {
 public:
  explicit CanonicalSink(std::string& out) : out_(out) {}
  void literal(std::string_view word) { out_ += word; }
  void string(std::string_view inside) {
    out_ += '"';
    out_ += inside;
    out_ += '"';
  }
  void integer(std::string_view digits) { out_ += digits; }
  void floating(double d) { out_ += format_double(d); }
  void begin_array() { out_ += '['; }
  void end_array() { out_ += ']'; }
  void begin_object() { out_ += '{'; }
  void key(std::string_view key) {
    out_ += '"';
    out_ += key;
    out_.append("\": ", 3);
  }
  void end_object() { out_ += '}'; }
  void next() { out_.append(", ", 2); }

 private:
  std::string& out_;
};

// The tree of a plain scan's values, as parse_json builds it: an integer
// with a sign as signed, one without as unsigned. The keys are known to be
// distinct, so members are appended without a search.
class TreeSink {
 public:
  void literal(std::string_view word) {
    place(word[0] == 'n' ? JsonValue(nullptr) : JsonValue(word[0] == 't'));
  }
  void string(std::string_view inside) { place(JsonValue(std::string(inside))); }
  void integer(std::string_view digits) {
    if (digits[0] == '-') {
      std::int64_t n = 0;
      std::from_chars(digits.data(), digits.data() + digits.size(), n);
      place(JsonValue(n));
    } else {
      std::uint64_t n = 0;
      std::from_chars(digits.data(), digits.data() + digits.size(), n);
      place(JsonValue(n));
    }
  }
  void floating(double d) { place(JsonValue(d)); }
  // Room for a few items from the start: growing a list of members one
  // by one copies their keys at every step.
  void begin_array() {
    JsonValue* array = place(JsonValue::array());
    array->get_ref<JsonValue::array_t&>().reserve(kFirstRoom);
    open_[depth_++] = array;
  }
  void end_array() { --depth_; }
  void begin_object() {
    JsonValue* object = place(JsonValue::object());
    object->get_ref<JsonValue::object_t&>().reserve(kFirstRoom);
    open_[depth_++] = object;
  }
  void key(std::string_view key) { key_ = key; }
  void end_object() { --depth_; }
  void next() {}

  JsonValue take_root() { return std::move(root_); }

 private:
  // Places a value where the scan stands and returns its address, which
  // stays valid while it is open: nothing is added to its container
  // meanwhile.
  JsonValue* place(JsonValue&& value) {
    if (depth_ == 0) {
      root_ = std::move(value);
      return &root_;
    }
    JsonValue& container = *open_[depth_ - 1];
    if (container.is_array()) {
      auto& items = container.get_ref<JsonValue::array_t&>();
      items.push_back(std::move(value));
      return &items.back();
    }
    auto& members = container.get_ref<JsonValue::object_t&>();
    members.emplace_back(std::string(key_), std::move(value));
    return &members.back().second;
  }

  static constexpr std::size_t kFirstRoom = 4;

  JsonValue root_;
  JsonValue* open_[kMaxNesting];
  std::size_t depth_ = 0;
  std::string_view key_;
};

// One scan of a plain JSON text, without a parser: strings without
// escapes, integers of up to 18 digits and finite doubles, at most
// kMaxNesting levels (and fewer than `max_depth`) and no repeated key. Such
// a text has one reading, whose values go to `Sink` in order: the
// canonical text (CanonicalSink) or the tree (TreeSink). run() is false for
// anything else (valid or not), for the parsers to read; what the sink
// received is then to be dropped.
template <class Sink>
class PlainScan {
 public:
  PlainScan(Sink& sink, std::string_view text, std::size_t max_depth = kMaxDepth)
      : sink_(sink),
        text_(text),
        p_(text.data()),
        end_(text.data() + text.size()),
        max_nesting_(std::min(kMaxNesting, max_depth)) {}

  bool run() {
    skip_space();
    if (!value(0)) return false;
    skip_space();
    return p_ == end_;
  }

 private:
  static constexpr std::size_t kMaxSearched = 64;  // keys of one object

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  // Moves `p_` over the string bytes that need no look: neither a quote,
  // a backslash, a control character nor outside ASCII. Sixteen bytes at a
  // time, landing on the first that needs one; then eight at a time.
  void skip_plain_bytes() {
#if defined(__SSE2__)
    // A signed comparison with the blank finds the control characters and
    // the bytes outside ASCII (negative) at once.
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i blank = _mm_set1_epi8(' ');
    while (end_ - p_ >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_));
      const __m128i look =
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                       _mm_cmplt_epi8(v, blank));
      const int mask = _mm_movemask_epi8(look);
      if (mask != 0) {
        p_ += std::countr_zero(static_cast<unsigned>(mask));
        return;
      }
      p_ += 16;
    }
#endif
    std::uint64_t word = 0;
    while (end_ - p_ >= 8 && (std::memcpy(&word, p_, 8), !needs_look(word))) p_ += 8;
  }

  // Whether any byte of `word` is a quote, a backslash, a control
  // character or not ASCII (each test exact as to whether any byte hits).
  static bool needs_look(std::uint64_t word) {
    constexpr std::uint64_t kOnes = 0x0101010101010101;
    constexpr std::uint64_t kHigh = kOnes * 0x80;
    auto zero_byte = [](std::uint64_t w) { return (w - kOnes) & ~w & kHigh; };
    const std::uint64_t below_space = (word - kOnes * 0x20) & ~word & kHigh;
    return ((word & kHigh) | below_space | zero_byte(word ^ (kOnes * '"')) |
            zero_byte(word ^ (kOnes * '\\'))) != 0;
  }

  void skip_space() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  bool value(std::size_t depth) {
    if (p_ == end_) return false;
    switch (*p_) {
      case '{':
        return object(depth);
      case '[':
        return array(depth);
      case '"':
        return string_value();
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default:
        return number();
    }
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() ||
        std::string_view(p_, word.size()) != word) {
      return false;
    }
    p_ += word.size();
    sink_.literal(word);
    return true;
  }

  // The bytes between the quotes of a string at `p_`, which the writer
  // copies unchanged: no escape, no control character, well-formed UTF-8.
  bool string(std::string_view& inside) {
    const char* start = ++p_;
    while (p_ != end_) {
      skip_plain_bytes();
      if (p_ == end_) break;
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        inside = std::string_view(start, static_cast<std::size_t>(p_ - start));
        ++p_;
        return true;
      }
      if (c == '\\' || c < 0x20) return false;
      if (c < 0x80) {
        ++p_;
        continue;
      }
      const auto decoded = util::decode_at(text_, static_cast<std::size_t>(p_ - text_.data()));
      if (!decoded.valid) return false;
      p_ += decoded.length;
    }
    return false;
  }

  bool string_value() {
    std::string_view inside;
    if (!string(inside)) return false;
    sink_.string(inside);
    return true;
  }

  bool digits() {
    const char* start = p_;
    while (p_ != end_ && is_digit(*p_)) ++p_;
    return p_ != start;
  }

  // A JSON number. An integer is written as it stands (the parsers keep it
  // as an integer, whose digits are these); "-0" and integers too long to
  // be sure of their form are left to the parsers, as are doubles that are
  // zero (signed zeros) or out of range.
  bool number() {
    const char* start = p_;
    if (*p_ == '-') ++p_;
    const char* first_digit = p_;
    if (p_ == end_ || !is_digit(*p_)) return false;
    if (*p_ == '0') {
      ++p_;
    } else {
      digits();
    }
    const auto integer_digits = static_cast<std::size_t>(p_ - first_digit);
    bool integral = true;
    if (p_ != end_ && *p_ == '.') {
      integral = false;
      ++p_;
      if (!digits()) return false;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      integral = false;
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (!digits()) return false;
    }
    const std::string_view number(start, static_cast<std::size_t>(p_ - start));
    if (integral) {
      if (integer_digits > 18 || number == "-0") return false;
      sink_.integer(number);
      return true;
    }
    double d = 0;
    const auto [ptr, ec] = std::from_chars(start, p_, d);
    if (ec != std::errc() || ptr != p_ || !std::isfinite(d) || d == 0) return false;
    sink_.floating(d);
    return true;
  }

  // The items of an array or the members of an object at `p_`, each read
  // by `item`, separated by commas, up to `close`.
  template <class Item>
  bool items(char close, Item item) {
    ++p_;
    skip_space();
    if (p_ != end_ && *p_ == close) {
      ++p_;
      return true;
    }
    for (;;) {
      skip_space();
      if (!item()) return false;
      skip_space();
      if (p_ == end_) return false;
      if (*p_ == close) break;
      if (*p_ != ',') return false;
      ++p_;
      sink_.next();
    }
    ++p_;
    return true;
  }

  bool array(std::size_t depth) {
    if (depth >= max_nesting_) return false;
    sink_.begin_array();
    if (!items(']', [&] { return value(depth + 1); })) return false;
    sink_.end_array();
    return true;
  }

  bool object(std::size_t depth) {
    if (depth >= max_nesting_) return false;
    sink_.begin_object();
    const std::size_t start = open_keys_;
    auto member = [&] {
      std::string_view key;
      if (p_ == end_ || *p_ != '"' || !string(key) || !first_key(start, key)) return false;
      sink_.key(key);
      skip_space();
      if (p_ == end_ || *p_ != ':') return false;
      ++p_;
      skip_space();
      return value(depth + 1);
    };
    if (!items('}', member)) return false;
    open_keys_ = start;
    sink_.end_object();
    return true;
  }

  // Whether `key` is new to the object whose keys start at `start`.
  bool first_key(std::size_t start, std::string_view key) {
    if (open_keys_ - start >= kMaxSearched || open_keys_ == kMaxOpenKeys) return false;
    for (std::size_t i = start; i < open_keys_; ++i) {
      if (std::string_view(key_data_[i], key_size_[i]) == key) return false;
    }
    key_data_[open_keys_] = key.data();
    key_size_[open_keys_] = key.size();
    ++open_keys_;
    return true;
  }

  Sink& sink_;
  std::string_view text_;
  const char* p_;
  const char* end_;
  std::size_t max_nesting_;
  // The keys of the open objects, outermost first, held here rather than
  // allocated (the texts this scan serves are small); only the first
  // `open_keys_` are set.
  static constexpr std::size_t kMaxOpenKeys = 128;
  const char* key_data_[kMaxOpenKeys];
  std::size_t key_size_[kMaxOpenKeys];
  std::size_t open_keys_ = 0;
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
  const std::size_t mark = out.size();
  CanonicalSink canonical(out);
  if (PlainScan(canonical, text).run()) return Unit{};
  out.resize(mark);
  if (text.size() <= kFastPathBytes && text.substr(0, 3) != "\xEF\xBB\xBF") {
    simdjson::dom::element root;
    if (thread_parser().parse(text.data(), text.size()).get(root) == simdjson::SUCCESS) {
      CanonicalWriter writer(out);
      if (writer.write(root, 0)) return Unit{};
      out.resize(mark);
    }
  }
  auto parsed = parse_json(text);
  if (!parsed) return Err(std::move(parsed).error());
  return append_canonical_json(out, *parsed);
}

Result<JsonValue, JsonError> parse_json(std::string_view text, std::size_t max_depth) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") {
    return Err(JsonError{"byte order mark is not allowed"});
  }
  TreeSink tree;
  if (PlainScan(tree, text, max_depth).run()) return tree.take_root();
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
