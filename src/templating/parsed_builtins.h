// The built-in template texts, parsed once per thread.
//
// A render with a built-in text spends most of its engine time parsing it
// when the conversation is short, and the text never changes: so each
// thread keeps the parsed form of every built-in text it has rendered
// (Jinja: an environment holding the text; Liquid: a parsed template) and
// renders it again with the limits of each call. Parsing charges nothing
// to a render's work budget in either engine, and the parse limits are the
// engines' defaults whatever the context, so a render through the cache
// meets exactly the limits and failures of one that parses the text anew.
//
// Nothing parsed is shared between threads: the engines count the values
// of a parsed template without atomics. A caller's own template text is
// never kept here.
//
// Tests: tests/templating/parsed_builtins_test.cpp.
#pragma once

#include <string_view>

#include "jinja/environment.h"
#include "liquid/template.h"
#include "util/result.h"

namespace quenla::templating {

// The name under which a render's Jinja environment holds its text.
inline constexpr std::string_view kJinjaTemplateName = "chat_template.jinja";

// The environment of get_jinja_env (templating/jinja_env.h) holding
// `builtin_text` under kJinjaTemplateName, or the text's syntax error.
// `builtin_text` must be a built-in text (builtin_template() of
// templating/builtin_templates.h): it is recognised by where it lies, and
// parsed on the first call for it in this thread, under the engine's
// default limits. The environment belongs to this thread and lives until
// the thread ends; a render sets its `limits` (which may differ from the
// defaults only in what a render counts, its work budget, as those of
// templating/budget.h do) and renders, one render at a time.
Result<jinja::Environment*, jinja::Error> builtin_jinja_env(std::string_view builtin_text);

// The built-in Liquid text `builtin_text`, parsed on the first call for it
// in this thread under the engine's default limits (error() tells whether
// it parsed), to be rendered with Template::render(context, limits). It
// belongs to this thread and lives until the thread ends.
const liquid::Template& builtin_liquid_template(std::string_view builtin_text);

}  // namespace quenla::templating
