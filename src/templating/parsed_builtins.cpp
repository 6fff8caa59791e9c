// The built-in texts parsed once per thread (thread_local caches keyed by
// the address of the text). Tests: tests/templating/parsed_builtins_test.cpp.
#include "templating/parsed_builtins.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "templating/jinja_env.h"

namespace quenla::templating {
namespace {

// What this thread parsed, by the address of the built-in text: a handful
// of entries at most, one per built-in text rendered.
template <class Parsed>
class ParsedTexts {
 public:
  Parsed* find(std::string_view text) const {
    for (const auto& [at, parsed] : entries_) {
      if (at == text.data()) return parsed.get();
    }
    return nullptr;
  }
  Parsed* keep(std::string_view text, std::unique_ptr<Parsed> parsed) {
    entries_.emplace_back(text.data(), std::move(parsed));
    return entries_.back().second.get();
  }

 private:
  std::vector<std::pair<const char*, std::unique_ptr<Parsed>>> entries_;
};

}  // namespace

Result<jinja::Environment*, jinja::Error> builtin_jinja_env(std::string_view builtin_text) {
  thread_local ParsedTexts<jinja::Environment> parsed;
  if (jinja::Environment* env = parsed.find(builtin_text)) return env;
  auto made = get_jinja_env(std::string(kJinjaTemplateName), std::string(builtin_text));
  if (!made) return Err(std::move(made).error());
  return parsed.keep(builtin_text, std::move(made).value());
}

const liquid::Template& builtin_liquid_template(std::string_view builtin_text) {
  thread_local ParsedTexts<liquid::Template> parsed;
  if (const liquid::Template* tpl = parsed.find(builtin_text)) return *tpl;
  return *parsed.keep(builtin_text, std::make_unique<liquid::Template>(builtin_text));
}

}  // namespace quenla::templating
