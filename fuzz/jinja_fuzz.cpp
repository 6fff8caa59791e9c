// libFuzzer target for the Jinja engine: any bytes as template text, with a
// fixed context of every JSON kind and a host that registers what chat
// frameworks give templates (a tojson with keyword arguments, a function
// that raises, a clock, a global value). Parsing and rendering must end in
// output or an Error, never a crash, a hang or a leak. The first byte picks
// the whitespace options; the limits are lowered so that each input stays
// fast.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "jinja/environment.h"
#include "jinja/json_dump.h"

namespace {

using quenla::jinja::CallArgs;
using quenla::jinja::CallResult;
using quenla::jinja::Value;

CallResult host_tojson(const Value& value, const CallArgs& args) {
  quenla::jinja::JsonDumpOptions options;
  options.ensure_ascii = false;
  options.max_bytes = 1 << 20;
  if (const Value* v = args.kw("indent"))
    if (auto error = quenla::jinja::set_json_indent(*v, options)) return quenla::Err(*error);
  if (const Value* v = args.kw("separators"))
    if (auto error = quenla::jinja::set_json_separators(*v, options)) return quenla::Err(*error);
  if (const Value* v = args.kw("sort_keys")) options.sort_keys = v->truthy();
  std::string out;
  if (auto error = quenla::jinja::dump_json(value, options, out)) return quenla::Err(*error);
  return CallResult(Value::string(std::move(out)));
}

}  // namespace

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
  if (data[0] & 8) env.add_filter("tojson", host_tojson);
  env.add_global_function("raise_exception", [](const CallArgs& args) {
    return quenla::Err(args.positional.empty() ? "" : quenla::jinja::to_str(args.positional[0]));
  });
  env.add_global_function(
      "strftime_now", [](const CallArgs&) { return CallResult(Value::string("14 March 2025")); });
  env.add_global_value("bos_token", "<s>");
  std::string_view source(reinterpret_cast<const char*>(data + 1), size - 1);
  auto result = env.render(source, context);
  (void)result;
  return 0;
}
