// Reading the C render records into the renderer's option records: lists,
// optional texts, JSON texts that never fail, enumeration numbers checked
// against their range, bool fields by their lowest bit, and the template
// choice of each format. The exported render functions call these and then
// the renderer.
// Tests: tests/ffi/render_records_test.cpp.
#pragma once

#include "quenla.h"
#include "templating/options.h"

namespace quenla::ffi {

// Both throw InternalFault when `template` or `template_jinja` is not valid
// UTF-8 (the message gives the length of the valid leading part and of the
// invalid sequence), when a required string is null, when an enumeration
// number is outside its enumeration, or when multipart content nests deeper
// than json::kMaxDepth. Everything else is read without error: JSON texts
// that do not parse or hold the wrong kind of value read as empty values.
templating::RenderVlr3Options convert_vlr3_options(const CRenderVlr3Options& options);
templating::RenderVlr4Options convert_vlr4_options(const CRenderVlr4Options& options);

}  // namespace quenla::ffi
