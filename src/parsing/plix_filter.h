// Tool calls written as flat plix markup, and what both plix parsers share:
// attribute extraction, XML entities, JSON string escaping, a resumable tag
// scanner and the reader of string and JSON bodies.
//
//   <plix:tool_call id="0" name="search">
//     <plix:tool_param name="query" string="true">x</plix:tool_param>
//     <plix:tool_param name="n" string="false">3</plix:tool_param>
//   </plix:tool_call>
//
// gives the arguments text {"query": "x", "n": 3}, streamed piece by piece.
// Tests: tests/parsing/plix_filter_test.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parsing/handler.h"
#include "parsing/types.h"

namespace quenla::parsing {

// The raw value of attribute `name` in the attribute text of a tag: the text
// between `name="` and the next double quote. Only a whole attribute name
// matches (`name` does not match inside `tool_name`); the first such
// occurrence wins. Absent when the name is not found or its value has no
// closing quote. The result points into `attributes`; callers decode it.
std::optional<std::string_view> extract_attr(std::string_view attributes, std::string_view name);

// `text` with the five entities &lt; &gt; &quot; &apos; &amp; decoded, read
// left to right (so "&amp;lt;" gives "&lt;"). Nothing else is decoded.
std::string decode_xml_entities(std::string_view text);

// A body split into the part to process now and a tail held back because it
// may be the start of an entity that the next text completes.
struct EntityHoldback {
  std::string_view process;
  std::string_view hold;
};

// A closed or empty body holds nothing back. Otherwise the tail from the
// last "&" is held when it holds no ";" and is a proper prefix of one of the
// five entities (at most 5 bytes).
EntityHoldback split_xml_entity_holdback(std::string_view body, bool closed);

// `text` escaped as the content of a JSON string, without the quotes:
// \b \t \n \f \r \" \\ and \u00XX (lowercase hex) for the other control
// characters; everything else, DEL, "/" and non-ASCII included, is copied.
std::string json_escape_string_content(std::string_view text);

namespace plix_detail {

// One tag form the scanner looks for. Every form starts with "<" ("</" when
// `closing`), then `name`; `spaced` allows white space after "<" or "</"
// and, with Tail::Angle, before the final ">".
struct TagForm {
  enum class Tail : std::uint8_t {
    None,                 // the tag ends with `name`
    Attributes,           // any text up to the first ">"
    SpaceThenAttributes,  // at least one white-space character, then as Attributes
    Angle,                // white space (when `spaced`), then ">"
  };
  std::string_view name;
  bool closing;
  bool spaced;
  Tail tail;
};

// The tags a parser state waits for: at most one opening and one closing
// form (they differ in the byte after "<", so a candidate is never both).
struct TagSet {
  const TagForm* open;
  const TagForm* close;
};

struct TagHit {
  std::size_t start;  // the "<"
  std::size_t end;    // after the tag
  bool closing;
};

// Finds the first complete tag of a set in text that grows at its end, and
// remembers how far it has looked so that the next call, on the same text
// with more behind it, goes on from there. A tag that may still complete at
// the end of the text (a partial tag, or an opening tag whose ">" has not
// arrived) is kept as the pending candidate, with the scanner's progress
// inside it. Positions are offsets into the text given to `find`; `shift`
// moves them when the parser hands the front of the text back as consumed.
class TagScan {
 public:
  // Forgets everything; the next search starts at `from`.
  void restart(std::size_t from);
  // Forgets the found tag (refused by its caller); the search goes on at
  // `from`.
  void resume_at(std::size_t from) {
    has_candidate_ = false;
    next_ = from;
  }
  // Drops the memory when it cannot belong to a text of `size` bytes.
  void validate(std::size_t size);
  // The first complete tag at or after the restart position. When there is
  // none, the scanner keeps the pending candidate, if any.
  std::optional<TagHit> find(std::string_view text, const TagSet& set);
  // The "<" of a tag that may still complete at the end of the text.
  std::optional<std::size_t> pending_start() const;
  // True when the text from the restart position is only white space.
  bool rest_is_blank(std::string_view text);
  // The first `consumed` bytes of the text go away. Returns `consumed`.
  std::size_t shift(std::size_t consumed);
  // No tag outside a call: the text from `pos` is consumed when it is only
  // white space, else it waits. Returns the bytes consumed.
  std::size_t wait_outside(std::string_view text, std::size_t pos);

 private:
  enum class Phase : std::uint8_t { AfterLt, Lead, Name, NeedSpace, Attributes, CloseSpace };
  enum class Outcome : std::uint8_t { Complete, Dead, Alive };
  Outcome advance(std::string_view text, const TagSet& set, std::size_t& end);

  std::size_t next_ = 0;  // no tag starts before this, save the candidate
  bool has_candidate_ = false;
  std::size_t candidate_ = 0;  // its "<"
  std::size_t checked_ = 0;    // the candidate has been read up to here
  const TagForm* form_ = nullptr;
  Phase phase_ = Phase::AfterLt;
  std::size_t name_pos_ = 0;
  std::size_t blank_to_ = 0;  // white space only from the restart position to here
  bool nonblank_ = false;
};

// Turns the pieces of one string or JSON body into argument text. A string
// is escaped and closed with a double quote. A JSON body that is empty or
// only white space becomes "null"; white space in front of the first
// non-blank piece is kept back until that piece arrives, so a blank body
// emits nothing else.
class BodyReader {
 public:
  void begin(bool is_string);
  // The text to emit for the next `piece` (entity hold-back already split
  // off); `closed` when the body's closing tag follows the piece.
  std::string take(std::string_view piece, bool closed, bool decode);
  bool is_string() const { return is_string_; }

 private:
  bool is_string_ = true;
  bool emitted_ = false;
  std::string pending_blank_;
};

// One step of reading a body that starts at `pos` and ends at a tag of
// `close` (the scanner restarted at `pos` when the body began). `accept`,
// when given, must confirm a closing tag the scanner found; a refused one
// is read as body text.
using TagCheck = bool (*)(std::string_view text, const TagHit& hit);
struct BodyStep {
  std::string emit;  // text to emit (empty: nothing)
  bool closed;       // the closing tag was found
  std::size_t next;  // closed: after the closing tag; else: consumed up to here
};
BodyStep read_body(std::string_view text, std::size_t pos, const TagSet& close, TagScan& scan,
                   BodyReader& reader, const ToolCallSettings& settings, TagCheck accept = nullptr);

// Events of tool call `index` carrying one field each.
FilterOutput id_event(std::size_t index, std::string id);
FilterOutput name_event(std::size_t index, std::string name);
FilterOutput arguments_event(std::size_t index, std::string arguments);
FilterOutput param_event(std::size_t index, std::string name, std::string value_delta);

}  // namespace plix_detail

// The flat plix tool-call parser: each parameter is one element whose body
// is a string or, with string="false", a JSON value. Keeps its own tool
// index, from 0, never reset.
class FilterPlixAction {
 public:
  // Reads tool-action text (valid UTF-8). Returns the tool-call deltas and
  // the bytes consumed; incomplete markup is left unconsumed. Never fails.
  HandlerResult parse(std::string_view text, const ToolCallSettings& settings);
  // A new tool-action block begins: a call cut off by the end of the last
  // block is abandoned (its index is not reused), the tool index goes on.
  void start_block();

  std::size_t tool_index() const { return tool_index_; }

 private:
  enum class PlixFlatState : std::uint8_t { OutsideToolCall = 0, InToolCall = 1, InParam = 2 };

  void open_call(std::string_view attributes, const ToolCallSettings& settings,
                 std::vector<FilterOutput>& events);
  void open_param(std::string_view attributes, const ToolCallSettings& settings,
                  std::vector<FilterOutput>& events);
  void close_call(const ToolCallSettings& settings, std::vector<FilterOutput>& events);

  std::string param_name_;
  std::size_t tool_index_ = 0;
  bool param_is_string_ = false;
  bool any_param_emitted_ = false;
  PlixFlatState state_ = PlixFlatState::OutsideToolCall;
  plix_detail::TagScan scan_;
  plix_detail::BodyReader body_;
};

}  // namespace quenla::parsing
