// Reading the C render records into the renderer's option records: lists,
// optional texts, JSON texts that never fail, enumeration numbers checked
// against their range, bool fields by their lowest bit, and the template
// choice of each format. The exported render functions call these and then
// the renderer.
// Tests: tests/ffi/render_records_test.cpp.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "conversation/records.h"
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

// The messages of a call read in place: views of the caller's strings (a
// copy only of a text that is not valid UTF-8, in its lossy reading) in
// storage that this record holds. It lives no longer than the caller's
// records; it may be moved (the views stay valid) but not copied.
struct MessageRecords {
  std::vector<conversation::MessageView> messages;
  std::vector<conversation::ContentView> content;
  std::vector<conversation::ToolCallView> tool_calls;
  std::vector<conversation::FilterCitation> citations;
  std::deque<std::vector<conversation::ContentView>> parts;  // of multipart items
  std::deque<std::string> lossy;

  MessageRecords() = default;
  MessageRecords(MessageRecords&&) = default;
  MessageRecords& operator=(MessageRecords&&) = default;
  MessageRecords(const MessageRecords&) = delete;
  MessageRecords& operator=(const MessageRecords&) = delete;
};

// The options with their messages left empty and the messages borrowed in
// `records`: what convert_vlr3/4_options read, with the same faults in the
// same order; converting `records` (conversation::to_message) gives the
// messages that those functions return.
struct Vlr3Call {
  templating::RenderVlr3Options options;
  MessageRecords records;
};
struct Vlr4Call {
  templating::RenderVlr4Options options;
  MessageRecords records;
};
Vlr3Call read_vlr3_call(const CRenderVlr3Options& options);
Vlr4Call read_vlr4_call(const CRenderVlr4Options& options);

}  // namespace quenla::ffi
