// Any template renders to a result or an error value: no crash, no hang past
// the engine's budgets, and an error always says something and, when it
// names a place, names one in the template.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "liquid/liquid.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const nlohmann::ordered_json ctx = nlohmann::ordered_json::parse(R"({
    "s": "Hello World", "n": 5, "f": 2.5, "t": true, "z": null, "e": "",
    "a": [3, 1, 2, [4, 5]], "o": {"k": "v", "n": [1, {"x": 1}]},
    "m": [{"role": "user", "content": "hi"}, {"role": "assistant", "content": "yo"}]
  })");
  const std::string_view tpl(reinterpret_cast<const char*>(data), size);
  const auto r = quenla::liquid::render(tpl, ctx);
  if (!r.ok() && (r.error->message.empty() || !r.output.empty())) __builtin_trap();
  if (!r.ok() && r.error->line > 0 &&
      (r.error->column < 1 || tpl.find(r.error->snippet) == std::string_view::npos))
    __builtin_trap();
  return 0;
}
