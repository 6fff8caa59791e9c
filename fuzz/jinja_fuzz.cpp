// libFuzzer target for the Jinja engine: any bytes as template text, with a
// fixed context of every JSON kind. Parsing and rendering must end in output
// or an Error, never a crash, a hang or a leak. The first byte picks the
// whitespace options; the limits are lowered so that each input stays fast.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "jinja/environment.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using quenla::jinja::Json;
  static const Json context = Json::parse(R"({
    "s": "text with <tags> & ünïcode", "n": 3, "f": 2.5, "b": true, "z": null,
    "big": 18446744073709551615, "neg": -9223372036854775808,
    "l": [1, "two", [3, {"k": "v"}], null],
    "d": {"a": 1, "items": [1, 2], "nested": {"deep": [true]}},
    "messages": [{"role": "user", "content": "hi"},
                 {"role": "assistant", "content": "", "tool_calls": [{"function": {"name": "f", "arguments": {"x": 1}}}]},
                 {"role": "tool", "tool_call_id": 1, "content": [{"type": "document", "document": {"data": {}}}]}]
  })");
  if (size == 0) return 0;
  quenla::jinja::Environment env;
  env.trim_blocks = data[0] & 1;
  env.lstrip_blocks = data[0] & 2;
  env.keep_trailing_newline = data[0] & 4;
  env.limits.max_work = 100'000;
  env.limits.max_range = 10'000;
  env.limits.max_string_bytes = 1 << 20;
  env.limits.max_list_items = 1 << 16;
  std::string_view source(reinterpret_cast<const char*>(data + 1), size - 1);
  auto result = env.render(source, context);
  (void)result;
  return 0;
}
