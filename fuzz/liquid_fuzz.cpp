// Any template renders to a result or an error value: no crash, no hang past
// the engine's budgets, and an error always says something and, when it
// names a place, names one in the template. The same context given as the
// engine's own values renders the same result or error: a template cannot
// tell the two apart.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "liquid/liquid.h"

namespace {

using json = nlohmann::ordered_json;
namespace liquid = quenla::liquid;

// `j` as the engine's values, every string, array and object counted.
liquid::Value native(const json& j) {
  switch (j.type()) {
    case json::value_t::object: {
      liquid::Members members;
      for (const auto& [key, value] : j.items())
        members.push_back({liquid::Value::string(key), native(value)});
      return liquid::Value::object(std::move(members));
    }
    case json::value_t::array: {
      liquid::Array items;
      for (const json& item : j) items.push_back(native(item));
      return liquid::Value::array(std::move(items));
    }
    case json::value_t::string:
      return liquid::Value::string(j.get<std::string>());
    case json::value_t::boolean:
      return liquid::Value::boolean(j.get<bool>());
    case json::value_t::number_float:
      return liquid::Value::floating(j.get<double>());
    case json::value_t::null:
      return {};
    default:
      return liquid::Value::integer(j.get<std::int64_t>());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const json ctx = json::parse(R"({
    "s": "Hello World", "n": 5, "f": 2.5, "t": true, "z": null, "e": "",
    "a": [3, 1, 2, [4, 5]], "o": {"k": "v", "n": [1, {"x": 1}]},
    "m": [{"role": "user", "content": "hi"}, {"role": "assistant", "content": "yo"}]
  })");
  static const liquid::Value values = native(ctx);
  const std::string_view tpl(reinterpret_cast<const char*>(data), size);
  const auto r = liquid::render(tpl, ctx);
  if (!r.ok() && r.error().message.empty()) __builtin_trap();
  if (!r.ok() && r.error().line > 0 &&
      (r.error().column < 1 || tpl.find(r.error().snippet) == std::string_view::npos))
    __builtin_trap();
  const auto v = liquid::render(tpl, values);
  if (v.ok() != r.ok() ||
      (r.ok() ? v.value() != r.value() : v.error().to_string() != r.error().to_string()))
    __builtin_trap();
  return 0;
}
