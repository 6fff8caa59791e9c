// The Jinja environment of a render: block trimming, no automatic escaping,
// the template's final newline dropped, and the renderer's own `tojson`.
//
// Pure and thread safe. Tests: tests/templating/jinja_env_test.cpp.
#pragma once

#include <memory>
#include <string>

#include "jinja/environment.h"
#include "util/result.h"

namespace quenla::templating {

// The `tojson` filter: the canonical JSON text of a value (members in their
// order, one blank after each structural comma and colon), marked safe.
// Fails with "cannot serialize to JSON: ..." for undefined values, macros
// and other values without a JSON form.
jinja::CallResult tojson(const jinja::Value& value, const jinja::CallArgs& args);

// A new environment (trim_blocks and lstrip_blocks on, the template's final
// newline dropped, no autoescaping, `tojson` above) holding `source` under
// `name`, or the engine's syntax error.
Result<std::unique_ptr<jinja::Environment>, jinja::Error> get_jinja_env(std::string name,
                                                                        std::string source);

}  // namespace quenla::templating
