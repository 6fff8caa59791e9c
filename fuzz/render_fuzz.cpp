// The render functions driven through the C interface: options records of
// formats 3, 4 and 5 built from the fuzzer's bytes (messages with content,
// tool calls, tool-call ids and citations, multipart nesting, documents,
// tools, escape tables, extra template fields, enumeration numbers, the
// template fields and ids), rendered with small caller templates of both
// engines, with the built-in texts, or with a template of the fuzzer's own.
// Every result must hold exactly one of prompt and error, and no internal
// fault unless the records themselves were faulty (a template that is not
// UTF-8, an enumeration number out of range).
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "quenla.h"
#include "util/utf8.h"

namespace {

// Traps at once when a condition fails, so the fuzzer records the input as a crash. Nothing is
// printed and nothing unwinds.
void check(bool ok) {
  if (!ok) __builtin_trap();
}

// Texts the conversation is made of: special tokens, citation and plix
// markup, JSON punctuation, non-ASCII and ill-formed bytes.
constexpr const char* kPieces[] = {
    "<|START_OF_TURN_TOKEN|>",
    "<|END_OF_TURN_TOKEN|>",
    "<zv>",
    "</zv: 0:[1]>",
    "<plix:tool_calls>",
    "{",
    "}",
    "[",
    "]",
    "\"",
    "\\",
    ",",
    ":",
    "é",
    "日本",
    "\xff",
    "\xe2\x82",
    "a",
    " ",
    "\n",
    "{{ x }}",
    "{% if %}",
    "null",
    "1e400",
    "18446744073709551615",
};

// Liquid templates that read the conversation fields, the option fields and x, which no record
// defines. The last one repeats the message loop three times over a range.
constexpr const char* kLiquidTemplates[] = {
    "{% for m in messages %}{{ m.role }}{% for c in m.content %}{{ c.type }}{{ c.data }}"
    "{% endfor %}{{ m.tool_calls | join: ',' }}{% for r in m.tool_results %}{{ r.tool_call_id }}"
    "{{ r.documents | join: '|' }}{% endfor %}{% endfor %}{{ documents | join: ',' }}"
    "{% for t in available_tools %}{{ t.name }}{{ t.definition.json_schema }}{% endfor %}",
    ("{{ x }}{{ preamble }}{{ developer_instruction }}{{ citation_mode }}{{ grounding }}"
     "{{ reasoning_options.enabled }}{{ response_prefix }}"),
    "{% for i in (1..3) %}{% for m in messages %}{{ m | size }}{% endfor %}{% endfor %}",
};

// Jinja templates. `or []` keeps an absent content or tool-call list iterable. The last one nests
// two loops over the messages, so its output grows with the square of the message count.
constexpr const char* kJinjaTemplates[] = {
    "{% for m in messages %}{{ m.role }}{% for c in m.content or [] %}{{ c.type }}"
    "{{ c.text or c.thinking or c.document|tojson }}{% endfor %}{% for t in m.tool_calls or [] %}"
    "{{ t.id }}{{ t.function.name }}{{ t.function.arguments|tojson }}{% endfor %}{% endfor %}"
    "{{ documents|tojson }}{{ tools|tojson }}",
    ("{{ x|tojson }}{{ response_format|tojson }}{{ reasoning }}{{ enable_citations }}"
     "{{ developer_preamble }}"),
    "{% for m in messages %}{% for n in messages %}{{ loop.index }}{% endfor %}{% endfor %}",
};

// The ids accepted by each format, mixed with near misses such as "VLR5" and "". common picks one
// without regard to the format, so each renderer also meets the other formats' ids.
constexpr const char* kTemplateIds[] = {
    "vlr3-v1", "vlr3-v2", "vlr3-v3",     "vlr4-v1",        "vlr4-v2", "vlr4_hf",
    "vlr4-hf", "vlr5",    "vlr5-strict", "vlr5-no-escape", "VLR5",    "",
};

// Owns every text and array the records point to.
class Builder {
 public:
  // Every method draws from the shared provider in call order, so the same input bytes always
  // build the same records.
  explicit Builder(FuzzedDataProvider& data) : data_(data) {}

  // Joins up to max_pieces pieces. Each piece is either a fixed text from kPieces or a random
  // string of at most 12 bytes. The loop stops early once the provider is empty. The pointer stays
  // valid for the Builder's whole life because keep owns the string.
  const char* text(std::size_t max_pieces = 6) {
    std::string s;
    const std::size_t pieces = data_.ConsumeIntegralInRange<std::size_t>(0, max_pieces);
    for (std::size_t i = 0; i < pieces && data_.remaining_bytes() > 0; ++i) {
      if (data_.ConsumeBool()) {
        s += data_.PickValueInArray(kPieces);
      } else {
        s += data_.ConsumeRandomLengthString(12);
      }
    }
    return keep(std::move(s));
  }
  // Half the time this gives NULL, which exercises the absent case of every optional string.
  const char* optional_text() { return data_.ConsumeBool() ? text() : nullptr; }

  // A JSON text that is mostly well-formed: an object of a few members, or
  // any text.
  const char* json_object_text() {
    // 0 gives NULL, 1 gives arbitrary text that is usually not JSON, and 2 or 3 give an object of
    // 0 to 4 members. For example, two members might give {"a": null, ":": 7}.
    switch (data_.ConsumeIntegralInRange(0, 3)) {
      case 0:
        return nullptr;
      case 1:
        return text();
      default: {
        std::string s = "{";
        const int members = data_.ConsumeIntegralInRange(0, 4);
        for (int i = 0; i < members; ++i) {
          if (i > 0) s += ", ";
          // The keys come from kPieces, so the same key may appear twice in one object.
          s += "\"" + quoted(data_.PickValueInArray(kPieces)) + "\": ";
          s += json_value(2);
        }
        return keep(s + "}");
      }
    }
  }

  // Unless the draw in 0..20 is zero, the number is drawn inside 0..last.
  std::int32_t enumeration(std::int32_t last) {
    // Mostly in range; now and then out of it, which is an internal fault.
    if (data_.ConsumeIntegralInRange<std::int32_t>(0, 20) != 0) {
      return data_.ConsumeIntegralInRange<std::int32_t>(0, last);
    }
    // A full int32 draw can still land inside the range, and then faulty_ keeps its earlier value.
    const std::int32_t number = data_.ConsumeIntegral<std::int32_t>();
    faulty_ = faulty_ || number < 0 || number > last;
    return number;
  }

  CContent content(int depth) {
    CContent c{};
    // The type is drawn apart from the fields filled below it, so the renderer also meets items
    // whose type names a field that is NULL.
    c.type = enumeration(5);
    c.text = optional_text();
    c.thinking = optional_text();
    if (data_.ConsumeBool()) {
      // images_ is a deque, so this CImage keeps its address while later images are added.
      images_.push_back(CImage{text()});
      c.image = &images_.back();
    }
    if (data_.ConsumeBool()) c.document = json_object_text();
    // Only items at depth 0, 1 and 2 can hold a multipart list. This gives at most three levels of
    // nesting, far below the 512-level limit.
    if (depth < 3 && data_.ConsumeIntegralInRange(0, 3) == 0) {
      const std::size_t n = data_.ConsumeIntegralInRange<std::size_t>(0, 3);
      // A deque's emplace_back never invalidates references to its elements. That keeps `parts`
      // valid while the recursive calls add more lists. data() is read only after every push, so
      // the buffer no longer moves.
      auto& parts = content_lists_.emplace_back();
      for (std::size_t i = 0; i < n; ++i) parts.push_back(content(depth + 1));
      // An empty vector's data() may be NULL. This static item gives a non-NULL pointer with
      // length 0, so the case reaches the renderer as an empty list rather than as absent.
      static const CContent kNoPart{};  // a non-null list of no items
      c.multipart = parts.empty() ? &kNoPart : parts.data();
      c.multipart_len = parts.size();
    }
    return c;
  }

  CMessage message() {
    CMessage m{};
    m.role = enumeration(4);
    auto& items = content_lists_.emplace_back();
    const std::size_t n = data_.ConsumeIntegralInRange<std::size_t>(0, 3);
    for (std::size_t i = 0; i < n; ++i) items.push_back(content(0));
    m.content = items.data();
    m.content_len = items.size();
    auto& calls = tool_call_lists_.emplace_back();
    const std::size_t k = data_.ConsumeIntegralInRange<std::size_t>(0, 2);
    for (std::size_t i = 0; i < k; ++i) {
      // The members of a braced initializer are evaluated left to right. So id, name and
      // parameters always consume bytes in that order.
      calls.push_back(CToolCall{tool_call_id(), text(2), json_value_text()});
    }
    m.tool_calls = calls.data();
    m.tool_calls_len = calls.size();
    // The id is drawn whatever the role, so it also turns up on messages that are not tool
    // messages.
    m.tool_call_id = data_.ConsumeBool() ? tool_call_id() : nullptr;
    auto& citations = citation_lists_.emplace_back();
    const std::size_t c = data_.ConsumeIntegralInRange<std::size_t>(0, 3);
    for (std::size_t i = 0; i < c; ++i) citations.push_back(citation());
    m.citations = citations.data();
    m.citations_len = citations.size();
    return m;
  }

  template <class Options>
  void common(Options& o) {
    auto& messages = message_lists_.emplace_back();
    const std::size_t n = data_.ConsumeIntegralInRange<std::size_t>(0, 8);
    // Messages stop once the bytes run out, which keeps short inputs cheap.
    for (std::size_t i = 0; i < n && data_.remaining_bytes() > 0; ++i) {
      messages.push_back(message());
    }
    o.messages = messages.data();
    o.messages_len = messages.size();
    auto& documents = text_lists_.emplace_back();
    const std::size_t d = data_.ConsumeIntegralInRange<std::size_t>(0, 3);
    // NULL documents and texts that are not objects are read as {} by the renderer, not treated as
    // errors.
    for (std::size_t i = 0; i < d; ++i) documents.push_back(json_object_text());
    o.documents = documents.data();
    o.documents_len = documents.size();
    auto& tools = tool_lists_.emplace_back();
    const std::size_t t = data_.ConsumeIntegralInRange<std::size_t>(0, 2);
    for (std::size_t i = 0; i < t; ++i)
      tools.push_back(CTool{text(2), text(2), json_object_text()});
    o.available_tools = tools.data();
    o.available_tools_len = tools.size();
    o.dev_instruction = optional_text();
    // A number out of range sets faulty_ even when has_reasoning_type comes out false. That only
    // loosens the check below.
    o.reasoning_type = enumeration(2);
    o.has_reasoning_type = data_.ConsumeBool();
    o.response_prefix = optional_text();
    o.json_schema = optional_text();
    o.json_mode = data_.ConsumeBool();
    o.additional_template_fields = json_object_text();
    o.escaped_special_tokens = escape_table();
    o.template_id = data_.ConsumeBool() ? data_.PickValueInArray(kTemplateIds) : nullptr;
    o.use_jinja = data_.ConsumeBool();
    const int liquid = data_.ConsumeIntegralInRange(0, 4);
    // Values 0 to 2 pick a fixed template, 3 gives "" (the built-in text), and 4 gives fuzzer text
    // of up to 10 pieces. That text may hold ill-formed bytes such as "\xff".
    o.template_ = liquid < 3 ? kLiquidTemplates[liquid] : liquid == 3 ? "" : text(10);
    const int jinja = data_.ConsumeIntegralInRange(0, 4);
    o.template_jinja = jinja < 3 ? kJinjaTemplates[jinja] : jinja == 3 ? "" : text(10);
    // Both templates are checked, even though one of them may be discarded by the chosen engine.
    // An ill-formed discarded template therefore also allows an internal-fault error.
    faulty_ = faulty_ || !quenla::util::is_valid_utf8(o.template_) ||
              !quenla::util::is_valid_utf8(o.template_jinja);
  }

  // True when the records hold what the C interface refuses as an internal
  // fault: a template that is not UTF-8, an enumeration number out of range.
  bool faulty() const { return faulty_; }

 private:
  // The deque never moves its strings, so the returned c_str stays valid until the Builder is
  // destroyed.
  const char* keep(std::string s) {
    texts_.push_back(std::move(s));
    return texts_.back().c_str();
  }

  // Escapes quote and backslash and drops bytes below 0x20. The cast keeps bytes of 0x80 and up,
  // which are negative as a signed char. For example, a"b followed by a newline becomes a\"b.
  // Ill-formed UTF-8 passes through unchanged.
  static std::string quoted(std::string_view s) {
    std::string out;
    for (char c : s) {
      if (c == '"' || c == '\\') out += '\\';
      if (static_cast<unsigned char>(c) >= 0x20) out += c;
    }
    return out;
  }

  // The ceiling of the draw limits nesting: at depth 0 only scalars (0..4) can come out. Arrays
  // and objects recurse with depth - 1, so json_value(2) nests at most two levels.
  std::string json_value(int depth) {
    switch (data_.ConsumeIntegralInRange(0, depth > 0 ? 6 : 4)) {
      case 0:
        return "null";
      case 1:
        return std::to_string(data_.ConsumeIntegral<std::int64_t>());
      case 2:
        return data_.ConsumeBool() ? "true" : "1.5e300";
      case 3:
        // A number larger than any int64_t, which tests the numeric edges of the JSON reading.
        return "18446744073709551615";
      case 4:
        return "\"" + quoted(text(3)) + "\"";
      case 5:
        return "[" + json_value(depth - 1) + ", " + json_value(depth - 1) + "]";
      default:
        return "{\"k\": " + json_value(depth - 1) + "}";
    }
  }

  const char* json_value_text() {
    // Sometimes the result is not JSON at all. As tool-call parameters it should give a JSON
    // serialization error, not an internal one.
    return data_.ConsumeIntegralInRange(0, 4) == 0 ? text() : keep(json_value(2));
  }

  const char* tool_call_id() {
    // Repeating these short ids across calls produces duplicate and empty tool-call ids.
    static constexpr const char* kIds[] = {"a", "b", "", "c"};
    return data_.ConsumeBool() ? data_.PickValueInArray(kIds) : text(1);
  }

  const char* escape_table() {
    // The keys are inserted without quoting. "\\n" is a JSON escape, so that key decodes to a
    // newline. The same key may also occur more than once.
    static constexpr const char* kKeys[] = {"<|START_OF_TURN_TOKEN|>", "<", "", "a", "é", "\\n"};
    std::string s = "{";
    const int n = data_.ConsumeIntegralInRange(0, 3);
    for (int i = 0; i < n; ++i) {
      if (i > 0) s += ",";
      s += "\"" + std::string(data_.PickValueInArray(kKeys)) + "\": \"" +
           quoted(data_.ConsumeRandomLengthString(6)) + "\"";
    }
    return keep(s + "}");
  }

  CFilterCitation citation() {
    CFilterCitation c{};
    c.start_index = data_.ConsumeIntegralInRange<std::size_t>(0, 40);
    // The end is either 0..20 past the start or any size_t. So spans may end before they start or
    // reach far past the text.
    c.end_index = data_.ConsumeBool()
                      ? c.start_index + data_.ConsumeIntegralInRange<std::size_t>(0, 20)
                      : data_.ConsumeIntegral<std::size_t>();
    c.text = nullptr;
    auto& sources = source_lists_.emplace_back();
    const std::size_t n = data_.ConsumeIntegralInRange<std::size_t>(0, 3);
    for (std::size_t i = 0; i < n; ++i) {
      auto& indices = index_lists_.emplace_back();
      const std::size_t k = data_.ConsumeIntegralInRange<std::size_t>(0, 3);
      // The indices are unbounded, so they may name results that do not exist.
      for (std::size_t j = 0; j < k; ++j) indices.push_back(data_.ConsumeIntegral<std::size_t>());
      sources.push_back(
          CSource{data_.ConsumeIntegral<std::size_t>(), indices.data(), indices.size()});
    }
    c.sources = sources.data();
    c.sources_len = sources.size();
    c.is_thinking = data_.ConsumeBool();
    return c;
  }

  FuzzedDataProvider& data_;
  // Once set, faulty_ stays true for the whole run.
  bool faulty_ = false;
  // Deques: what they hold never moves, so the records may point into them.
  std::deque<std::string> texts_;
  std::deque<CImage> images_;
  std::deque<std::vector<CContent>> content_lists_;
  std::deque<std::vector<CToolCall>> tool_call_lists_;
  std::deque<std::vector<CFilterCitation>> citation_lists_;
  std::deque<std::vector<CSource>> source_lists_;
  std::deque<std::vector<std::size_t>> index_lists_;
  std::deque<std::vector<CMessage>> message_lists_;
  std::deque<std::vector<const char*>> text_lists_;
  std::deque<std::vector<CTool>> tool_lists_;
};

// The prompt and the error must be exclusive. An error starting with "internal error" is accepted
// only for faulty records. The record is freed exactly once.
void check_result(CRenderResult* r, bool faulty) {
  check(r != nullptr);
  check((r->result == nullptr) != (r->error == nullptr));
  if (r->error != nullptr && !faulty) {
    check(std::strncmp(r->error, "internal error", 14) != 0);
  }
  quenla_render_result_free(r);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  FuzzedDataProvider data(bytes, size);
  Builder build(data);
  // 0 renders format 3. Both 1 and 2 render the same record as formats 4 and 5.
  switch (data.ConsumeIntegralInRange(0, 2)) {
    case 0: {
      CRenderVlr3Options o{};
      build.common(o);
      // These draws come after common but before faulty() is read, so they too can allow an
      // internal fault.
      o.safety_mode = build.enumeration(3);
      o.has_safety_mode = data.ConsumeBool();
      o.citation_quality = build.enumeration(2);
      o.has_citation_quality = data.ConsumeBool();
      o.skip_preamble = data.ConsumeBool();
      check_result(quenla_render_vlr3(&o), build.faulty());
      break;
    }
    default: {
      CRenderVlr4Options o{};
      build.common(o);
      o.platform_instruction = build.optional_text();
      o.grounding = build.enumeration(2);
      o.has_grounding = data.ConsumeBool();
      check_result(quenla_render_vlr4(&o), build.faulty());
      // Format 5 may refuse a caller's Liquid template. That refusal is a template validation
      // error, not an internal fault.
      check_result(quenla_render_vlr5(&o), build.faulty());
      break;
    }
  }
  return 0;
}
