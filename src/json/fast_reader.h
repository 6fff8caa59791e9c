// FastReader: reads a JSON text at memory speed into a document of its own
// and hands its values, in order, to a JsonEvents handler that builds
// whatever form its caller needs (no JsonValue tree on the way). The
// strings and keys it hands out are views into the document, valid as long
// as the reader lives and reads nothing else.
//
// It takes only the texts that parse_json's fast path takes: at most
// kFastReadBytes, no byte-order mark, valid JSON and UTF-8, and numbers
// that parse_json reads in the same form. For any other text read() returns
// false and the caller reads the text with parse_json, which gives the
// values (or the error) the library gives everywhere.
//
// Usage:
//   json::FastReader reader;
//   MyEvents events;
//   if (!reader.read(text, events)) { auto value = json::parse_json(text); ... }
//
// A reader serves one thread at a time. Tests: tests/json/fast_reader_test.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace quenla::json {

// Texts longer than this are left to parse_json.
inline constexpr std::size_t kFastReadBytes = std::size_t{64} << 10;

// The values of a document, depth first. Numbers come in parse_json's
// forms: an integer without fraction or exponent that is negative as
// `integer`, one that is not as `unsigned_integer`, every other number as
// `floating`. An object's members come as `key` then the value, in the
// text's order, a repeated key as often as it is written. A handler
// returns false to stop the walk; read() then returns false.
class JsonEvents {
 public:
  virtual ~JsonEvents() = default;
  virtual bool null() = 0;
  virtual bool boolean(bool value) = 0;
  virtual bool integer(std::int64_t value) = 0;
  virtual bool unsigned_integer(std::uint64_t value) = 0;
  virtual bool floating(double value) = 0;
  virtual bool string(std::string_view text) = 0;
  // `size` is the number of items or members (repeated keys counted).
  virtual bool start_array(std::size_t size) = 0;
  virtual bool end_array() = 0;
  virtual bool start_object(std::size_t size) = 0;
  virtual bool key(std::string_view text) = 0;
  virtual bool end_object() = 0;
};

class FastReader {
 public:
  FastReader();
  ~FastReader();
  FastReader(FastReader&&) noexcept;
  FastReader& operator=(FastReader&&) noexcept;

  // Reads `text` and walks it into `events`. False when the text is not one
  // this reader takes (see the top of this file) or the handler stopped;
  // what `events` received is then to be discarded.
  bool read(std::string_view text, JsonEvents& events);

 private:
  struct Document;
  std::unique_ptr<Document> document_;
};

}  // namespace quenla::json
