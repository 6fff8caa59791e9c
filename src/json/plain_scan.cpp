// The plain scan: see plain_scan.h.
// Tests: tests/json/parse_test.cpp.
#include "json/plain_scan.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#include "json/escape_bytes.h"
#include "util/utf8.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quenla::json {
namespace {

// Nesting a plain scan goes through; deeper texts go to the parsers.
constexpr std::size_t kMaxNesting = 32;

// The canonical text of a plain scan's values, appended to `out`:
// strings and integers as they stand, doubles by format_double, a blank
// after every comma and colon. Texts are mostly their own canonical form
// already, so nothing is written while each piece equals the bytes of the
// text where the scan stands; at the first that does not, the text read
// so far is copied and the pieces are written from there on, straight into
// room made in `out` (finish() cuts it to what was written).
class CanonicalSink {
 public:
  CanonicalSink(std::string& out, std::string_view text)
      : out_(out), start_(text.data()), at_(text.data()), end_(text.data() + text.size()) {}
  void literal(std::string_view word) { put(word); }
  void string(std::string_view inside) {
    put("\"");
    put_read(inside);
    put("\"");
  }
  void integer(std::string_view digits) { put_read(digits); }
  void floating(double d) { put(std::string_view(format_double(d))); }
  void begin_array() { put("["); }
  void end_array() { put("]"); }
  void begin_object() { put("{"); }
  void key(std::string_view key) {
    put("\"");
    put_read(key);
    put("\": ");
  }
  void end_object() { put("}"); }
  void next() { put(", "); }

  // Whether the text is its own canonical form: no piece differed from
  // it, and it holds nothing past them (white space).
  bool same() const { return same_ && at_ == end_; }
  // Completes `out` after a scan that went through.
  void finish() {
    if (same_) {
      out_.append(start_, static_cast<std::size_t>(at_ - start_));
    } else {
      out_.resize(static_cast<std::size_t>(write_ - out_.data()));
    }
  }

 private:
  // Punctuation, a few bytes known at compile time.
  template <std::size_t N>
  [[gnu::always_inline]] void put(const char (&piece)[N]) {
    constexpr std::size_t size = N - 1;
    if (same_) {
      if (static_cast<std::size_t>(end_ - at_) >= size && matches<size>(piece)) {
        at_ += size;
        return;
      }
      differ();
    }
    write(piece, size);
  }
  template <std::size_t Size>
  [[gnu::always_inline]] bool matches(const char* piece) const {
    for (std::size_t i = 0; i < Size; ++i) {
      if (at_[i] != piece[i]) return false;
    }
    return true;
  }
  void put(std::string_view piece) {
    if (same_) {
      if (static_cast<std::size_t>(end_ - at_) >= piece.size() &&
          std::memcmp(at_, piece.data(), piece.size()) == 0) {
        at_ += piece.size();
        return;
      }
      differ();
    }
    write(piece.data(), piece.size());
  }
  // A piece that is a view into the text (a string's bytes, digits).
  [[gnu::always_inline]] void put_read(std::string_view piece) {
    if (same_) {
      if (piece.data() == at_) {
        at_ += piece.size();
        return;
      }
      differ();
    }
    write(piece.data(), piece.size());
  }
  [[gnu::always_inline]] void write(const char* piece, std::size_t size) {
    if (static_cast<std::size_t>(room_end_ - write_) < size) grow(size);
    std::memcpy(write_, piece, size);
    write_ += size;
  }
  // Room for the rest of the text: a canonical text is at most twice as
  // long (a blank after each comma and colon) but for doubles, which
  // grow() makes room for.
  [[gnu::noinline]] void differ() {
    const auto read = static_cast<std::size_t>(at_ - start_);
    const auto rest = static_cast<std::size_t>(end_ - at_);
    const std::size_t mark = out_.size();
    out_.resize(mark + read + 2 * rest + kSlack);
    std::memcpy(out_.data() + mark, start_, read);
    write_ = out_.data() + mark + read;
    room_end_ = out_.data() + out_.size();
    same_ = false;
  }
  [[gnu::noinline]] void grow(std::size_t size) {
    const auto written = static_cast<std::size_t>(write_ - out_.data());
    out_.resize(std::max(2 * out_.size(), written + size + kSlack));
    write_ = out_.data() + written;
    room_end_ = out_.data() + out_.size();
  }

  static constexpr std::size_t kSlack = 32;

  std::string& out_;
  const char* start_;
  const char* at_;
  const char* end_;
  char* write_ = nullptr;     // where the next piece goes, once not same
  char* room_end_ = nullptr;  // the end of the room made in `out_`
  bool same_ = true;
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
    return (word & 0x8080808080808080ULL) != 0 || word_needs_escape(word);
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

// The sink that passes every value on to a PlainReader.
class ReaderSink {
 public:
  explicit ReaderSink(PlainReader& reader) : reader_(reader) {}
  void literal(std::string_view word) { reader_.literal(word); }
  void string(std::string_view inside) { reader_.string(inside); }
  void integer(std::string_view digits) { reader_.integer(digits); }
  void floating(double d) { reader_.floating(d); }
  void begin_array() { reader_.begin_array(); }
  void end_array() { reader_.end_array(); }
  void begin_object() { reader_.begin_object(); }
  void key(std::string_view key) { reader_.key(key); }
  void end_object() { reader_.end_object(); }
  void next() {}

 private:
  PlainReader& reader_;
};

}  // namespace

bool read_plain_json_into(std::string_view text, PlainReader& reader, std::size_t max_depth) {
  ReaderSink sink(reader);
  return PlainScan(sink, text, max_depth).run();
}

std::optional<JsonValue> read_plain_json(std::string_view text, std::size_t max_depth) {
  TreeSink tree;
  if (!PlainScan(tree, text, max_depth).run()) return std::nullopt;
  return tree.take_root();
}

PlainCanonical write_plain_canonical_json(std::string& out, std::string_view text) {
  const std::size_t mark = out.size();
  CanonicalSink canonical(out, text);
  if (!PlainScan(canonical, text).run()) {
    out.resize(mark);
    return PlainCanonical::NotPlain;
  }
  if (canonical.same()) return PlainCanonical::Same;
  canonical.finish();
  return PlainCanonical::Written;
}

}  // namespace quenla::json
