// dump_json's string escaping and size limit, where the writer takes its
// shortcuts: bytes scanned 16 at a time (or as two overlapping loads when
// fewer are left), short pieces copied as overlapping moves, the text
// written ahead of the caller's string size. The JSON forms of every kind
// of value are covered against Python's json module by the differential
// corpus (tests/differential/jinja/).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "jinja/json_dump.h"

namespace quenla::jinja {
namespace {

// The string as json.dumps writes it, one code point at a time: the
// oracle for the writer's scan.
std::string escaped(std::string_view s, bool ensure_ascii, bool html_safe) {
  std::string out = "\"";
  auto unit = [&](unsigned u) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "\\u%04x", u);
    out += buffer;
  };
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    unsigned cp = n == 1 ? c : c & (0xFF >> (n + 1));
    for (size_t k = 1; k < n; ++k) cp = cp << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20) {
      unit(c);
    } else if (html_safe && (c == '<' || c == '>' || c == '&' || c == '\'')) {
      unit(c);
    } else if (ensure_ascii && cp >= 0x10000) {
      unit(0xD800 + ((cp - 0x10000) >> 10));
      unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else if (ensure_ascii && cp >= 0x7F) {
      unit(cp);
    } else {
      out.append(s, i, n);
    }
    i += n;
  }
  return out + "\"";
}

TEST(JsonDump, EveryEscapeAtEveryPlaceOfShortAndLongStrings) {
  const std::vector<std::string> specials = {"\"", "\\", "\n", "\x01", "\x1f", "\x7f",
                                             "<",  "'",  "é",  "€",    "😀"};
  for (bool ensure_ascii : {true, false}) {
    for (bool html_safe : {true, false}) {
      JsonDumpOptions options;
      options.ensure_ascii = ensure_ascii;
      options.html_safe = html_safe;
      for (size_t size = 0; size <= 40; ++size) {
        const std::string plain(size, 'x');
        std::string out;
        ASSERT_FALSE(dump_json(Value::borrowed_string(plain), options, out));
        ASSERT_EQ(out, '"' + plain + '"');
        for (const auto& special : specials) {
          // One special at `at`, and one at each end with it, so that a
          // scan that stops early or late is seen.
          for (size_t at = 0; at <= size; ++at) {
            for (const std::string& s :
                 {plain.substr(0, at) + special + plain.substr(at),
                  special + plain.substr(0, at) + special + plain.substr(at) + special}) {
              out.clear();
              ASSERT_FALSE(dump_json(Value::borrowed_string(s), options, out));
              ASSERT_EQ(out, escaped(s, ensure_ascii, html_safe))
                  << "ensure_ascii " << ensure_ascii << ", html_safe " << html_safe;
            }
          }
        }
      }
    }
  }
}

TEST(JsonDump, AppendsToTheCallersTextAndCountsItAgainstTheLimit) {
  const Json value = Json::parse(R"({"name": "a \"quoted\" word", "list": [1, 2.5, null, true],
      "nested": {"key": "valu\u00e9 <&>", "empty": {}, "none": []}})");
  struct Case {
    const char* indent;
    bool html_safe;
    const char* text;
  };
  const Case cases[] = {
      {nullptr, false,
       R"({"list": [1, 2.5, null, true], "name": "a \"quoted\" word", "nested": {"empty": {}, )"
       R"("key": "valu\u00e9 <&>", "none": []}})"},
      {nullptr, true,
       R"({"list": [1, 2.5, null, true], "name": "a \"quoted\" word", "nested": {"empty": {}, )"
       R"("key": "valu\u00e9 \u003c\u0026\u003e", "none": []}})"},
      // The indentation is made safe too, as the whole text is.
      {"<", true,
       "{\n\\u003c\"list\": [\n\\u003c\\u003c1,\n\\u003c\\u003c2.5,\n\\u003c\\u003cnull,\n"
       "\\u003c\\u003ctrue\n\\u003c],\n\\u003c\"name\": \"a \\\"quoted\\\" word\",\n"
       "\\u003c\"nested\": {\n\\u003c\\u003c\"empty\": {},\n"
       "\\u003c\\u003c\"key\": \"valu\\u00e9 \\u003c\\u0026\\u003e\",\n"
       "\\u003c\\u003c\"none\": []\n\\u003c}\n}"},
  };
  for (const auto& c : cases) {
    JsonDumpOptions options;
    options.sort_keys = true;
    options.html_safe = c.html_safe;
    if (c.indent) options.indent = c.indent;
    const std::string prefix = "before: ";
    std::string out = prefix;
    ASSERT_FALSE(dump_json(Value::json(value), options, out));
    EXPECT_EQ(out, prefix + c.text);
    // The limit counts the caller's text: the exact size passes, a byte
    // less fails wherever the text is cut (the safe form is measured too).
    options.max_bytes = out.size();
    out = prefix;
    EXPECT_FALSE(dump_json(Value::json(value), options, out));
    --options.max_bytes;
    out = prefix;
    EXPECT_EQ(dump_json(Value::json(value), options, out), "string too long");
  }
}

}  // namespace
}  // namespace quenla::jinja
