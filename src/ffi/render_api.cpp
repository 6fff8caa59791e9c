// The exported render functions: C records read into the renderer's options,
// the prompt or the error text returned in a CRenderResult, internal faults
// contained.
// Tests: tests/ffi/client_render.c, tests/ffi/render_records_test.cpp.
#include <span>
#include <string>
#include <string_view>

#include "ffi/records.h"
#include "ffi/render_records.h"
#include "quenla.h"
#include "templating/render.h"

namespace {

namespace ffi = quenla::ffi;
namespace tpl = quenla::templating;

CRenderResult* render_error(std::string_view message) {
  return ffi::error_record<CRenderResult>(message);
}

// Reads `options`, renders them, and wraps the outcome. A prompt that
// holds a NUL byte cannot be handed to C whole, so it is refused as an
// error rather than replaced by a text that looks like a prompt. The
// messages are read in place: the caller's records outlive the call.
template <class COptions, class Read, class Render>
CRenderResult* render_c(const COptions* options, Read read, Render render) noexcept {
  if (options == nullptr) return render_error("null options pointer");
  return ffi::guarded(
      [&]() -> CRenderResult* {
        const auto call = read(*options);
        auto prompt = render(call.options, std::span(call.records.messages));
        if (!prompt) return render_error(prompt.error().display());
        if (prompt->find('\0') != std::string::npos) {
          return render_error("result contained null bytes");
        }
        return ffi::text_record(&CRenderResult::result, *prompt);
      },
      render_error);
}

}  // namespace

CRenderResult* quenla_render_vlr3(const CRenderVlr3Options* options) noexcept {
  return render_c(options, ffi::read_vlr3_call, tpl::render_vlr3_view);
}

CRenderResult* quenla_render_vlr4(const CRenderVlr4Options* options) noexcept {
  return render_c(options, ffi::read_vlr4_call, tpl::render_vlr4_view);
}

CRenderResult* quenla_render_vlr5(const CRenderVlr4Options* options) noexcept {
  return render_c(options, ffi::read_vlr4_call, tpl::render_vlr5_view);
}

void quenla_render_result_free(CRenderResult* result) noexcept {
  ffi::free_tree(result);
}
