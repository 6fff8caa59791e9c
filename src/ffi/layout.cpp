// Pins the layout of the C records as C compilers lay them out on LP64
// platforms (natural alignment, no packing), and the enumeration numbers of
// quenla.h to the core's enumerations, so that a change of a field's type or
// order, or of a number, on either side cannot go unnoticed.
#include <climits>
#include <cstddef>

#include "conversation/records.h"
#include "quenla.h"

namespace {

using namespace quenla::conversation;

// Compares a C enumeration constant with a core enumerator by casting the enumerator to long. A
// scoped enum does not convert on its own. Being constexpr, it can run inside static_assert, so a
// mismatch stops the build.
template <typename E>
constexpr bool same_number(long c_number, E core_value) {
  return c_number == static_cast<long>(core_value);
}

// Only the pairs listed are checked. A value added to an enumeration on either side needs its own
// line here, or its number is never compared.
static_assert(same_number(QUENLA_ROLE_UNKNOWN, Role::Unknown));
static_assert(same_number(QUENLA_ROLE_SYSTEM, Role::System));
static_assert(same_number(QUENLA_ROLE_USER, Role::User));
static_assert(same_number(QUENLA_ROLE_CHATBOT, Role::Chatbot));
static_assert(same_number(QUENLA_ROLE_TOOL, Role::Tool));

static_assert(same_number(QUENLA_CONTENT_TYPE_UNKNOWN, ContentType::Unknown));
static_assert(same_number(QUENLA_CONTENT_TYPE_TEXT, ContentType::Text));
static_assert(same_number(QUENLA_CONTENT_TYPE_THINKING, ContentType::Thinking));
static_assert(same_number(QUENLA_CONTENT_TYPE_IMAGE, ContentType::Image));
static_assert(same_number(QUENLA_CONTENT_TYPE_DOCUMENT, ContentType::Document));
static_assert(same_number(QUENLA_CONTENT_TYPE_MULTIPART, ContentType::Multipart));

static_assert(same_number(QUENLA_CITATION_QUALITY_UNKNOWN, CitationQuality::Unknown));
static_assert(same_number(QUENLA_CITATION_QUALITY_OFF, CitationQuality::Off));
static_assert(same_number(QUENLA_CITATION_QUALITY_ON, CitationQuality::On));

static_assert(same_number(QUENLA_GROUNDING_UNKNOWN, Grounding::Unknown));
static_assert(same_number(QUENLA_GROUNDING_ENABLED, Grounding::Enabled));
static_assert(same_number(QUENLA_GROUNDING_DISABLED, Grounding::Disabled));

static_assert(same_number(QUENLA_SAFETY_MODE_UNKNOWN, SafetyMode::Unknown));
static_assert(same_number(QUENLA_SAFETY_MODE_NONE, SafetyMode::None));
static_assert(same_number(QUENLA_SAFETY_MODE_STRICT, SafetyMode::Strict));
static_assert(same_number(QUENLA_SAFETY_MODE_CONTEXTUAL, SafetyMode::Contextual));

static_assert(same_number(QUENLA_REASONING_TYPE_UNKNOWN, ReasoningType::Unknown));
static_assert(same_number(QUENLA_REASONING_TYPE_ENABLED, ReasoningType::Enabled));
static_assert(same_number(QUENLA_REASONING_TYPE_DISABLED, ReasoningType::Disabled));

}  // namespace

// The pins below give each flag one byte. For example, has_reasoning_type at 108 is followed by
// skip_preamble at 109; a wider bool would move every later field.
static_assert(sizeof(bool) == 1, "C bool must be one byte");
// The pins are written for 4-byte 32-bit integers. With other widths a size or offset below fails
// instead of checking a shifted layout.
static_assert(sizeof(int32_t) == 4 && sizeof(uint32_t) == 4);

#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu && SIZE_MAX == 0xFFFFFFFFFFFFFFFFu
// The message string is "type.field", so a failing pin names the field that moved. The pins are
// compiled only where both pointers and size_t are 64 bits; elsewhere no size or offset is
// checked.
#define QUENLA_PIN(type, field, offset) \
  static_assert(offsetof(type, field) == (offset), #type "." #field)

// With error at 8, the field at 0 is result, the pointer records.cpp sets to the aggregated
// record. That makes 2 × 8 = 16 bytes.
static_assert(sizeof(CFilterResult) == 16);
QUENLA_PIN(CFilterResult, error, 8);

// There are eight 8-byte fields with no padding: content at 0, then reasoning, then three pointer
// and length pairs, giving 8 × 8 = 64.
static_assert(sizeof(CFilterAggregatedResult) == 64);
QUENLA_PIN(CFilterAggregatedResult, reasoning, 8);
QUENLA_PIN(CFilterAggregatedResult, tool_calls, 16);
QUENLA_PIN(CFilterAggregatedResult, tool_calls_len, 24);
QUENLA_PIN(CFilterAggregatedResult, citations, 32);
QUENLA_PIN(CFilterAggregatedResult, citations_len, 40);
QUENLA_PIN(CFilterAggregatedResult, search_queries, 48);
QUENLA_PIN(CFilterAggregatedResult, search_queries_len, 56);

static_assert(sizeof(CAccumulatedToolCall) == 48);
QUENLA_PIN(CAccumulatedToolCall, id, 8);
QUENLA_PIN(CAccumulatedToolCall, name, 16);
QUENLA_PIN(CAccumulatedToolCall, arguments, 24);
QUENLA_PIN(CAccumulatedToolCall, processed_params, 32);
QUENLA_PIN(CAccumulatedToolCall, processed_params_len, 40);

static_assert(sizeof(CFilterToolParameter) == 16);
QUENLA_PIN(CFilterToolParameter, value_delta, 8);

static_assert(sizeof(CSearchQueryDelta) == 16);
QUENLA_PIN(CSearchQueryDelta, text, 8);

// start_index and end_index take 0 and 8, then text, sources and sources_len. is_thinking at 40
// leaves 7 padding bytes up to 48. records.cpp clears those 8 bytes (48 − 40) before it sets the
// flag.
static_assert(sizeof(CFilterCitation) == 48);
QUENLA_PIN(CFilterCitation, end_index, 8);
QUENLA_PIN(CFilterCitation, text, 16);
QUENLA_PIN(CFilterCitation, sources, 24);
QUENLA_PIN(CFilterCitation, sources_len, 32);
QUENLA_PIN(CFilterCitation, is_thinking, 40);

// tool_call_index takes offset 0, before the pointer and length of the result indices.
static_assert(sizeof(CSource) == 24);
QUENLA_PIN(CSource, tool_result_indices, 8);
QUENLA_PIN(CSource, tool_result_indices_len, 16);

// Only CImage's size is checked, so a change of its fields within the same 8 bytes passes these
// asserts.
static_assert(sizeof(CImage) == 8);

// A field at 0, then six 8-byte fields from 8 to 48, ending at 56.
static_assert(sizeof(CContent) == 56);
QUENLA_PIN(CContent, text, 8);
QUENLA_PIN(CContent, thinking, 16);
QUENLA_PIN(CContent, image, 24);
QUENLA_PIN(CContent, document, 32);
QUENLA_PIN(CContent, multipart, 40);
QUENLA_PIN(CContent, multipart_len, 48);

static_assert(sizeof(CToolCall) == 24);
QUENLA_PIN(CToolCall, name, 8);
QUENLA_PIN(CToolCall, parameters, 16);

static_assert(sizeof(CTool) == 24);
QUENLA_PIN(CTool, description, 8);
QUENLA_PIN(CTool, parameters, 16);

// Offset 0 holds one field of at most 8 bytes, followed by pairs of pointer and length, each pair
// on 8-byte steps.
static_assert(sizeof(CMessage) == 64);
QUENLA_PIN(CMessage, content, 8);
QUENLA_PIN(CMessage, content_len, 16);
QUENLA_PIN(CMessage, tool_calls, 24);
QUENLA_PIN(CMessage, tool_calls_len, 32);
QUENLA_PIN(CMessage, tool_call_id, 40);
QUENLA_PIN(CMessage, citations, 48);
QUENLA_PIN(CMessage, citations_len, 56);

// Each 4-byte setting is followed by its one-byte has_ flag at +4. After skip_preamble at 109,
// bytes 110–111 are padding so that response_prefix lands on 112. Likewise, use_jinja at 40 is
// padded to 48.
static_assert(sizeof(CRenderVlr3Options) == 152);
QUENLA_PIN(CRenderVlr3Options, messages_len, 8);
QUENLA_PIN(CRenderVlr3Options, template_id, 16);
QUENLA_PIN(CRenderVlr3Options, template_, 24);
QUENLA_PIN(CRenderVlr3Options, template_jinja, 32);
QUENLA_PIN(CRenderVlr3Options, use_jinja, 40);
QUENLA_PIN(CRenderVlr3Options, dev_instruction, 48);
QUENLA_PIN(CRenderVlr3Options, documents, 56);
QUENLA_PIN(CRenderVlr3Options, documents_len, 64);
QUENLA_PIN(CRenderVlr3Options, available_tools, 72);
QUENLA_PIN(CRenderVlr3Options, available_tools_len, 80);
QUENLA_PIN(CRenderVlr3Options, safety_mode, 88);
QUENLA_PIN(CRenderVlr3Options, has_safety_mode, 92);
QUENLA_PIN(CRenderVlr3Options, citation_quality, 96);
QUENLA_PIN(CRenderVlr3Options, has_citation_quality, 100);
QUENLA_PIN(CRenderVlr3Options, reasoning_type, 104);
QUENLA_PIN(CRenderVlr3Options, has_reasoning_type, 108);
QUENLA_PIN(CRenderVlr3Options, skip_preamble, 109);
QUENLA_PIN(CRenderVlr3Options, response_prefix, 112);
QUENLA_PIN(CRenderVlr3Options, json_schema, 120);
QUENLA_PIN(CRenderVlr3Options, json_mode, 128);
QUENLA_PIN(CRenderVlr3Options, additional_template_fields, 136);
QUENLA_PIN(CRenderVlr3Options, escaped_special_tokens, 144);

// platform_instruction at 56 shifts documents and the tools by 8 relative to the Vlr3 record. The
// two settings that remain bring reasoning_type back to 104, so from there to 152 both records
// agree.
static_assert(sizeof(CRenderVlr4Options) == 152);
QUENLA_PIN(CRenderVlr4Options, messages_len, 8);
QUENLA_PIN(CRenderVlr4Options, template_id, 16);
QUENLA_PIN(CRenderVlr4Options, template_, 24);
QUENLA_PIN(CRenderVlr4Options, template_jinja, 32);
QUENLA_PIN(CRenderVlr4Options, use_jinja, 40);
QUENLA_PIN(CRenderVlr4Options, dev_instruction, 48);
QUENLA_PIN(CRenderVlr4Options, platform_instruction, 56);
QUENLA_PIN(CRenderVlr4Options, documents, 64);
QUENLA_PIN(CRenderVlr4Options, documents_len, 72);
QUENLA_PIN(CRenderVlr4Options, available_tools, 80);
QUENLA_PIN(CRenderVlr4Options, available_tools_len, 88);
QUENLA_PIN(CRenderVlr4Options, grounding, 96);
QUENLA_PIN(CRenderVlr4Options, has_grounding, 100);
QUENLA_PIN(CRenderVlr4Options, reasoning_type, 104);
QUENLA_PIN(CRenderVlr4Options, has_reasoning_type, 108);
QUENLA_PIN(CRenderVlr4Options, response_prefix, 112);
QUENLA_PIN(CRenderVlr4Options, json_schema, 120);
QUENLA_PIN(CRenderVlr4Options, json_mode, 128);
QUENLA_PIN(CRenderVlr4Options, additional_template_fields, 136);
QUENLA_PIN(CRenderVlr4Options, escaped_special_tokens, 144);

static_assert(sizeof(CRenderResult) == 16);
QUENLA_PIN(CRenderResult, error, 8);

static_assert(sizeof(CVisionResult) == 16);
QUENLA_PIN(CVisionResult, error, 8);

static_assert(sizeof(CVisionGeneration) == 16);
QUENLA_PIN(CVisionGeneration, segments_len, 8);

// kind sits at 0, and both text and element have their own slot. records.cpp fills one of them
// according to kind.
static_assert(sizeof(CVisionSegment) == 24);
QUENLA_PIN(CVisionSegment, text, 8);
QUENLA_PIN(CVisionSegment, element, 16);

// type is at 0, and each optional part gets its own 8-byte pointer.
static_assert(sizeof(CVisionElement) == 40);
QUENLA_PIN(CVisionElement, bbox, 8);
QUENLA_PIN(CVisionElement, description, 16);
QUENLA_PIN(CVisionElement, title, 24);
QUENLA_PIN(CVisionElement, html, 32);

// The four coordinates sit 4 bytes apart, top_left_x at 0. records.cpp fills them in this order by
// brace initialisation, so their order matters as well as their offsets.
static_assert(sizeof(CVisionBBox) == 16);
QUENLA_PIN(CVisionBBox, top_left_y, 4);
QUENLA_PIN(CVisionBBox, bottom_right_x, 8);
QUENLA_PIN(CVisionBBox, bottom_right_y, 12);

#undef QUENLA_PIN
#endif
