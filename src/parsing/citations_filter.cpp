// The citation reader. It reads a block's text as a loop over an offset,
// into one output string. The searches for the opening and closing tags and
// their ">" remember where they stopped, so that held text (an open
// citation, a tag waiting for its ">", a stray closing tag) is not read again
// from its start on every write.
// Tests: tests/parsing/citations_test.cpp.
#include "parsing/citations_filter.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "util/log.h"
#include "util/utf8.h"
#include "util/whitespace.h"

namespace quenla::parsing {
namespace {

constexpr std::string_view kLogTarget = "zanthe_quenla::parsing::citations_filter";
constexpr std::string_view kNewerOpenTag = "<zv";
constexpr std::string_view kLegacyOpenTag = "<zv: ";
constexpr std::string_view kCloseTag = "</zv: ";

// An unsigned 64-bit decimal: optional "+", then digits only.
std::optional<std::size_t> parse_index(std::string_view text) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(ch - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return static_cast<std::size_t>(value);
}

// `text.find(ch, from)` for the few bytes of a citation's sources, where a
// plain loop beats a library search call per piece.
std::size_t find_short(std::string_view text, char ch, std::size_t from = 0) {
  for (std::size_t i = from; i < text.size(); ++i) {
    if (text[i] == ch) return i;
  }
  return std::string_view::npos;
}

// Calls `each` with every piece of `text` cut at `sep`, as a split would list
// them (an empty text is one empty piece), without building the list.
template <class Each>
void for_each_piece(std::string_view text, char sep, Each each) {
  while (true) {
    const std::size_t at = find_short(text, sep);
    each(text.substr(0, at));
    if (at == std::string_view::npos) return;
    text.remove_prefix(at + 1);
  }
}

void remove_leading(std::string_view& text, char ch) {
  while (!text.empty() && text[0] == ch) text.remove_prefix(1);
}

// Start of the longest proper prefix of `tag` that ends `text`.
std::optional<std::size_t> prefix_at_end(std::string_view text, std::string_view tag) {
  for (std::size_t k = std::min(tag.size() - 1, text.size()); k > 0; --k) {
    if (util::is_char_boundary(tag, k) && text.ends_with(tag.substr(0, k))) {
      return text.size() - k;
    }
  }
  return std::nullopt;
}

struct TagPosition {
  std::optional<std::size_t> start;
  bool complete = false;
  std::optional<std::size_t> end;
};

TagPosition scan_tag(CitationReader::TagScan& scan, std::string_view text, std::string_view tag) {
  const std::optional<std::size_t> at = scan.tag.find(text, tag);
  if (!at) return {prefix_at_end(text, tag), false, std::nullopt};
  if (!scan.end_started) {
    scan.end.from = *at + tag.size();
    scan.end_started = true;
  }
  return {at, true, scan.end.find(text, ">")};
}

// The bytes of `text` from `from` up to `to`, both within it: a view
// without the bounds check of substr, for the positions the scans found.
inline std::string_view span_of(std::string_view text, std::size_t from, std::size_t to) {
  return std::string_view(text.data() + from, to - from);
}

// Whether `tag` stands in `text` at `at`. Given one of the constant tags,
// the compiler compares its few bytes inline, without a call.
inline bool has_at(std::string_view text, std::size_t at, std::string_view tag) {
  if (at > text.size() || text.size() - at < tag.size()) return false;
  return std::memcmp(text.data() + at, tag.data(), tag.size()) == 0;
}

// Whether the opening tag of the syntax stands in `text` at `at`.
inline bool has_open_tag_at(std::string_view text, std::size_t at, bool newer) {
  return newer ? has_at(text, at, kNewerOpenTag) : has_at(text, at, kLegacyOpenTag);
}

#if defined(__x86_64__)
// One bit a byte of the two halves of 64 bytes.
__attribute__((target("avx2"))) inline std::uint64_t bits_avx2(__m256i low, __m256i top) {
  return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(low))) |
         static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(top))) << 32;
}

// The "<", ">" and non-ASCII bytes of 64 bytes at `p`, one bit a byte.
__attribute__((target("avx2"))) void markup_masks_avx2(const unsigned char* p, std::uint64_t& lt,
                                                       std::uint64_t& gt, std::uint64_t& high) {
  const __m256i lt_byte = _mm256_set1_epi8('<');
  const __m256i gt_byte = _mm256_set1_epi8('>');
  const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i top = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
  lt = bits_avx2(_mm256_cmpeq_epi8(low, lt_byte), _mm256_cmpeq_epi8(top, lt_byte));
  gt = bits_avx2(_mm256_cmpeq_epi8(low, gt_byte), _mm256_cmpeq_epi8(top, gt_byte));
  high = bits_avx2(low, top);
}
#endif

// The "<" bytes of a text, and whether the bytes between them are ASCII,
// read 64 bytes at a time into two bit masks. A text full of citations has a
// "<" every few dozen bytes: asking for the next one costs a bit scan, not a
// search call, and every byte is loaded once however often it is asked about.
class MarkupScan {
 public:
  explicit MarkupScan(std::string_view text) : text_(text) {
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    avx2_ = avx2;
#endif
  }

  // The first "<" at or after `from`, or npos; `ascii` tells whether the
  // bytes from `from` up to it (or up to the end) are all ASCII, so that
  // they count one character each without being read again.
  std::size_t next(std::size_t from, bool& ascii) {
    ascii = true;
    return find(from, &MarkupScan::lt_, &ascii);
  }
  // The first ">" at or after `from`, or npos.
  std::size_t next_end(std::size_t from) {
    return find(from, &MarkupScan::gt_, nullptr);
  }

 private:
  std::size_t find(std::size_t from, std::uint64_t MarkupScan::*mask, bool* ascii) {
    if (from >= text_.size()) return std::string_view::npos;
    std::size_t block = from / 64;
    if (block != block_) load(block);
    std::uint64_t keep = ~std::uint64_t{0} << (from % 64);
    while (true) {
      const std::uint64_t found = this->*mask & keep;
      const std::uint64_t high = high_ & keep;
      if (found != 0) {
        const int at = std::countr_zero(found);
        if (ascii != nullptr) *ascii = *ascii && (high & ((std::uint64_t{1} << at) - 1)) == 0;
        return block * 64 + static_cast<std::size_t>(at);
      }
      if (ascii != nullptr) *ascii = *ascii && high == 0;
      if (++block * 64 >= text_.size()) return std::string_view::npos;
      load(block);
      keep = ~std::uint64_t{0};
    }
  }

  void load(std::size_t block) {
    block_ = block;
    const std::size_t start = block * 64;
    const auto* p = reinterpret_cast<const unsigned char*>(text_.data()) + start;
    const std::size_t n = std::min<std::size_t>(64, text_.size() - start);
#if defined(__SSE2__)
    // The last bytes are read from a zero-filled copy: a held text is often
    // shorter than a block, and a zero byte sets no bit.
    unsigned char tail[64];
    if (n < 64) {
      std::memset(tail, 0, sizeof tail);
      std::memcpy(tail, p, n);
      p = tail;
    }
#if defined(__x86_64__)
    if (avx2_) {
      markup_masks_avx2(p, lt_, gt_, high_);
      return;
    }
#endif
    const __m128i lt = _mm_set1_epi8('<');
    const __m128i gt = _mm_set1_epi8('>');
    const auto bits = [](__m128i v, int i) {
      return static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(v)))
             << (16 * i);
    };
    std::uint64_t lt_bits = 0;
    std::uint64_t gt_bits = 0;
    std::uint64_t high_bits = 0;
    for (int i = 0; i < 4; ++i) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
      lt_bits |= bits(_mm_cmpeq_epi8(v, lt), i);
      gt_bits |= bits(_mm_cmpeq_epi8(v, gt), i);
      high_bits |= bits(v, i);
    }
    lt_ = lt_bits;
    gt_ = gt_bits;
    high_ = high_bits;
#else
    lt_ = 0;
    gt_ = 0;
    high_ = 0;
    for (std::size_t i = 0; i < n; ++i) {
      lt_ |= static_cast<std::uint64_t>(p[i] == '<') << i;
      gt_ |= static_cast<std::uint64_t>(p[i] == '>') << i;
      high_ |= static_cast<std::uint64_t>(p[i] >= 0x80) << i;
    }
#endif
  }

  std::string_view text_;
  std::size_t block_ = std::string_view::npos;
  std::uint64_t lt_ = 0;
  std::uint64_t gt_ = 0;
  std::uint64_t high_ = 0;
  bool avx2_ = false;
};

// The layout of nearly every citation, read without the searches: the
// first "<" of `rest` (at `first`) begins the opening tag, a ">" ends it, and
// the next "<" begins a closing tag that is complete. The positions are then
// those the searches would find, as no tag can begin in front of the first
// "<" or between it and the next. `ascii` tells whether the bytes between
// the two "<" are all ASCII.
[[gnu::always_inline]] inline bool read_straight(std::string_view rest, std::size_t first,
                                                 std::string_view open_tag, bool newer,
                                                 MarkupScan& markup, std::size_t rest_at,
                                                 TagPosition& open, TagPosition& close,
                                                 bool& ascii) {
  if (!has_open_tag_at(rest, first, newer)) return false;
  // Positions in `rest`, or npos.
  const auto in_rest = [rest_at](std::size_t at) {
    return at == std::string_view::npos ? at : at - rest_at;
  };
  // Most often the tag is "<zv>" itself, its ">" right behind.
  const std::size_t after_tag = first + open_tag.size();
  const std::size_t open_end = after_tag < rest.size() && rest[after_tag] == '>'
                                   ? after_tag
                                   : in_rest(markup.next_end(rest_at + after_tag));
  const std::size_t next = in_rest(markup.next(rest_at + first + 1, ascii));
  if (open_end == std::string_view::npos || next == std::string_view::npos ||
      !has_at(rest, next, kCloseTag)) {
    return false;
  }
  const std::size_t close_end = in_rest(markup.next_end(rest_at + next + kCloseTag.size()));
  if (close_end == std::string_view::npos) return false;
  open = {first, true, open_end};
  close = {next, true, close_end};
  return true;
}

// Room in `list` for `more` entries, read `read` bytes into a text of
// `size` in which an entry takes at least `bytes` bytes (which bounds the
// guess): when short, the list grows to what the text read so far promises
// for the whole text, so that a long text full of citations moves its
// records (some 300 bytes each) once or twice, not once per doubling.
template <class List>
[[gnu::noinline]] void grow_list(List& list, std::size_t more, std::size_t read, std::size_t size,
                                 std::size_t bytes) {
  const std::size_t n = list.size();
  std::size_t expected =
      n < 4 || read == 0
          ? 4
          : n + n / 8 +
                static_cast<std::size_t>(static_cast<double>(n) * static_cast<double>(size - read) /
                                         static_cast<double>(read));
  expected = std::min(expected, n + size / bytes + 1);
  list.reserve(std::max(expected, n + more));
}

template <class List>
inline void make_room(List& list, std::size_t more, std::size_t read, std::size_t size,
                      std::size_t bytes) {
  if (list.capacity() - list.size() < more) grow_list(list, more, read, size, bytes);
}

// A citation takes at least 16 bytes of markup.
inline void make_room(std::vector<FilterCitation>& citations, std::size_t read, std::size_t size) {
  make_room(citations, 1, read, size, 16);
}

// The same for the lists of the flat form: a group of sources takes at
// least 4 bytes ("0:[]"), a result index 2, a byte of text 1. A citation
// with more than the room made here moves its lists once more; nothing
// else changes.
inline void make_room(FlatCitations& flat, std::size_t read, std::size_t size) {
  make_room(flat.citations, 1, read, size, 16);
  make_room(flat.sources, 4, read, size, 4);
  make_room(flat.indices, 8, read, size, 2);
  make_room(flat.texts, 64, read, size, 1);
}

std::string invalid_citation_message(std::string_view text, std::size_t open, std::size_t close) {
  return "Invalid citation: text=" + std::string(text) +
         ", start_first_id=" + std::to_string(open) + ", start_last_id=" + std::to_string(close);
}

}  // namespace

std::optional<std::size_t> CitationReader::GrowingFind::find(std::string_view text,
                                                             std::string_view needle) {
  if (found) return found;
  const std::size_t at = text.find(needle, from);
  if (at != std::string_view::npos) {
    found = at;
  } else if (text.size() >= needle.size()) {
    from = std::max(from, text.size() - needle.size() + 1);
  }
  return found;
}

void CitationReader::GrowingFind::shift(std::size_t bytes) {
  if (found && *found < bytes) found.reset();
  if (found) *found -= bytes;
  from = from >= bytes ? from - bytes : 0;
}

void CitationReader::TagScan::shift(std::size_t bytes) {
  if (tag.found && *tag.found < bytes) {
    *this = TagScan{};
    return;
  }
  tag.shift(bytes);
  end.shift(bytes);
}

std::vector<std::size_t> convert_string_to_int_list(std::string_view text) {
  std::vector<std::size_t> out;
  for_each_piece(text, ',', [&](std::string_view piece) {
    if (const auto index = parse_index(piece)) out.push_back(*index);
  });
  return out;
}

namespace {

// The digits of an index of the canonical form at `p`: 1 to 19 of them (so
// below 2^64). The text they stand in ends with "]", so a byte that is no
// digit follows them within it. Returns that byte's address, or null.
inline const char* canonical_index(const char* p, std::size_t& value) {
  const auto digit = [](char c) { return static_cast<unsigned char>(c - '0') <= 9; };
  // Most indices are one digit: read without the loop.
  if (digit(p[0]) && !digit(p[1])) {
    value = static_cast<std::size_t>(p[0] - '0');
    return p + 1;
  }
  const char* const first = p;
  std::uint64_t n = 0;
  while (digit(*p)) {
    n = n * 10 + static_cast<std::uint64_t>(*p - '0');
    ++p;
  }
  if (p == first || p - first > 19) return nullptr;
  value = static_cast<std::size_t>(n);
  return p;
}

// The content as the renderer writes it and models copy it, "0:[1,2],1:[0]"
// (groups of digits only, no blanks or signs, nothing after the last "]"),
// read in one pass into `out`, which takes `source(tool)` for each group and
// `index(result)` for each of its results. The general reader below reads
// such a content the same way, without a warning. False when the content is
// not in that form (`out` may then hold part of it).
//
// Such a content ends with "]": with that byte as a sentinel no step below
// can run past its end (a ":", "[" or "," is never its last byte, and a run
// of digits stops at it at the latest).
template <class Out>
bool read_canonical(std::string_view content, Out& out) {
  if (content.empty() || content.back() != ']') return false;
  const char* p = content.data();
  const char* const end = p + content.size();
  while (true) {
    std::size_t tool = 0;
    p = canonical_index(p, tool);
    if (p == nullptr || p[0] != ':' || p[1] != '[') return false;
    out.source(tool);
    p += 2;
    // Indices end with ",", the last of a group with "]".
    while (true) {
      std::size_t index = 0;
      p = canonical_index(p, index);
      if (p == nullptr || (*p != ',' && *p != ']')) return false;
      out.index(index);
      if (*p++ == ']') break;
    }
    if (p == end) return true;
    if (*p != ',') return false;
    ++p;
  }
}

// The groups read into the sources of a citation.
struct ListSources {
  SourceList& sources;
  Source* last = nullptr;
  void source(std::size_t tool) {
    last = &sources.emplace_back();
    last->tool_call_index = tool;
  }
  void index(std::size_t result) { last->tool_result_indices.push_back(result); }
};

// The groups read into the flat form.
struct FlatSources {
  FlatCitations& flat;
  void source(std::size_t tool) { flat.sources.push_back({tool, flat.indices.size()}); }
  void index(std::size_t result) { flat.indices.push_back(result); }
};

bool read_canonical_sources(std::string_view content, SourceList& sources) {
  ListSources out{sources};
  return read_canonical(content, out);
}

}  // namespace

SourceList read_citation_sources(std::string_view content, bool newer_syntax) {
  SourceList sources;
  read_citation_sources_into(content, newer_syntax, sources);
  return sources;
}

namespace {

// The sources of a content that is not in the canonical form, appended to
// `sources` (an empty list).
[[gnu::noinline]] void read_other_sources(std::string_view content, bool newer_syntax,
                                          SourceList& sources) {
  if (!newer_syntax) {
    std::vector<std::size_t> indices = convert_string_to_int_list(content);
    if (!indices.empty()) sources.push_back(Source{0, std::move(indices), {}});
    return;
  }
  // Every piece of the trimmed content that a "]" ends is a group; whatever
  // follows the last "]" is not.
  std::string_view rest = util::trim(content);
  for (std::size_t end = find_short(rest, ']'); end != std::string_view::npos;
       end = find_short(rest, ']')) {
    std::string_view group = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    remove_leading(group, ',');
    const std::size_t colon = find_short(group, ':');
    if (colon == std::string_view::npos ||
        find_short(group, ':', colon + 1) != std::string_view::npos) {
      QUENLA_WARN(kLogTarget, "Invalid citation, not 2 elements after split on ':': len=" +
                                  std::to_string(std::count(group.begin(), group.end(), ':') + 1));
      continue;
    }
    const std::optional<std::size_t> tool = parse_index(util::trim(group.substr(0, colon)));
    if (!tool) {
      QUENLA_WARN(kLogTarget, "Invalid citation tool index");
      continue;
    }
    std::string_view results = group.substr(colon + 1);
    remove_leading(results, '[');
    Source source{*tool, {}, {}};
    for_each_piece(results, ',', [&](std::string_view piece) {
      if (const auto index = parse_index(util::trim(piece))) {
        source.tool_result_indices.push_back(*index);
      } else {
        QUENLA_WARN(kLogTarget, "Invalid citation result index");
      }
    });
    sources.push_back(std::move(source));
  }
}

// The canonical form read inline, where nearly every citation of a long
// answer is read; anything else in a call of its own.
inline void read_sources(std::string_view content, bool newer_syntax, SourceList& sources) {
  if (newer_syntax && read_canonical_sources(content, sources)) return;
  sources.clear();
  read_other_sources(content, newer_syntax, sources);
}

// A completed citation appended to `flat`: its text, and its sources read
// as read_sources reads them, without document ids.
void add_flat_citation(FlatCitations& flat, std::size_t start_index, std::size_t end_index,
                       std::string_view cited, std::string_view content, bool newer_syntax,
                       bool thinking) {
  const FlatCitations::Mark mark = flat.mark();
  flat.citations.push_back({start_index, end_index, mark.texts, mark.sources, thinking});
  flat.texts.append(cited.data(), cited.size());
  flat.texts.push_back('\0');
  FlatSources out{flat};
  if (!newer_syntax || !read_canonical(content, out)) {
    flat.sources.truncate(mark.sources);
    flat.indices.truncate(mark.indices);
    SourceList sources;
    read_other_sources(content, newer_syntax, sources);
    for (const Source& source : sources) {
      out.source(source.tool_call_index);
      for (std::size_t index : source.tool_result_indices) out.index(index);
    }
  }
}

}  // namespace

void read_citation_sources_into(std::string_view content, bool newer_syntax, SourceList& sources) {
  read_sources(content, newer_syntax, sources);
}

void resolve_document_ids(SourceList& sources, const DocumentIdTable& table) {
  if (table.empty()) return;
  for (Source& source : sources) {
    if (source.tool_call_index >= table.size()) continue;
    const std::vector<std::string>& row = table[source.tool_call_index];
    source.document_ids.clear();
    for (std::size_t index : source.tool_result_indices) {
      source.document_ids.push_back(index < row.size() ? row[index] : std::string());
    }
  }
}

TagElement find_an_element(std::string_view text, std::string_view tag, bool newer_syntax) {
  CitationReader::TagScan scan;
  const TagPosition at = scan_tag(scan, text, tag);
  TagElement element;
  element.start = at.start;
  if (at.complete && at.end) {
    element.end = at.end;
    const std::size_t from = *at.start + tag.size();
    element.sources = read_citation_sources(text.substr(from, *at.end - from), newer_syntax);
  }
  return element;
}

std::pair<std::optional<FilterOutput>, std::size_t> CitationReader::parse_citations(
    std::string_view text, FilterMode mode, const CitationSettings& settings,
    std::uint64_t position) {
  FilterOutput out;
  const std::size_t consumed = read_citations(text, mode, settings, position, out);
  if (out.text.empty() && out.citations.empty()) return {std::nullopt, consumed};
  return {std::move(out), consumed};
}

std::size_t CitationReader::read_citations(std::string_view text, FilterMode mode,
                                           const CitationSettings& settings, std::uint64_t position,
                                           FilterOutput& out) {
  return read(text, mode, settings, position, out.text, out);
}

std::size_t CitationReader::read_citations(std::string_view text, FilterMode mode,
                                           const CitationSettings& settings, std::uint64_t position,
                                           RoomText& visible, FilterOutput& out) {
  return read(text, mode, settings, position, visible, out);
}

template <class Text>
std::size_t CitationReader::read(std::string_view text, FilterMode mode,
                                 const CitationSettings& settings, std::uint64_t position,
                                 Text& visible, FilterOutput& out) {
  if (text.find('<') == std::string_view::npos) {
    // No markup at all, the common case: all of it is plain text, and the
    // searches have nothing to keep.
    emit_plain_text_citation_output(visible, text);
    forget_scan();
    return text.size();
  }
  const bool newer = settings.vlr3_citation_format;
  FlatCitations* const flat = settings.flat;
  const std::string_view open_tag = newer ? kNewerOpenTag : kLegacyOpenTag;
  // The visible text is never longer than the text: one allocation at most.
  visible.reserve(text.size());
  std::size_t pos = 0;  // start of the text not read yet
  std::size_t consumed = 0;
  MarkupScan markup(text);
  while (true) {
    const std::string_view rest = span_of(text, pos, text.size());
    bool prefix_ascii = false;
    const std::size_t found = markup.next(pos, prefix_ascii);
    const std::size_t first_markup = found == std::string_view::npos ? found : found - pos;
    if (first_markup == std::string_view::npos) {
      // No markup at all, the common case: all of it is plain text.
      emit_plain_text_citation_output(visible, rest, prefix_ascii ? rest.size() : kUncounted);
      consumed = text.size();
      break;
    }
    TagPosition open;
    TagPosition close;
    // A complete citation read straight needs none of the searches' state:
    // it is not touched, and the next text read finds it stale. Text that
    // the searches have read before (held text offered again, at the same
    // position) goes to them alone: read straight, an open citation would
    // be read whole again on every write.
    bool cited_ascii = false;
    const bool resumed = scan_.position == position + pos && rest.size() >= scan_.length;
    const bool straight = !resumed && read_straight(rest, first_markup, open_tag, newer, markup,
                                                    pos, open, close, cited_ascii);
    if (straight && *open.end <= *close.start) {
      TagSpan tags{first_markup, *open.end, *close.start, *close.end};
      if (prefix_ascii) tags.prefix_chars = first_markup;
      if (cited_ascii) tags.cited_chars = *close.start - *open.end - 1;
      if (flat != nullptr) [[unlikely]] {
        make_room(*flat, pos, text.size());
      } else {
        make_room(out.citations, pos, text.size());
      }
      pos += read_closed_citation(rest, tags, mode, settings, visible, out);
      continue;
    }
    if (scan_.position != position + pos || rest.size() < scan_.length) {
      scan_ = Scan{};
      scan_.position = position + pos;
    }
    scan_.length = rest.size();
    // No tag starts in front of the first "<": both searches begin there,
    // so the text in front of a citation is read once, not once a search.
    scan_.open.tag.from = std::max(scan_.open.tag.from, first_markup);
    scan_.close.tag.from = std::max(scan_.close.tag.from, first_markup);
    if (!straight) open = scan_tag(scan_.open, rest, open_tag);
    if (!open.start) {
      emit_plain_text_citation_output(visible, rest);
      consumed = text.size();
      break;
    }
    if (!open.complete || !open.end) {
      // An opening tag without its ">" yet: everything waits.
      consumed = pos;
      break;
    }
    const std::size_t p = *open.start;
    const std::size_t open_end = *open.end;
    if (!straight) close = scan_tag(scan_.close, rest, kCloseTag);

    if (close.complete && close.end) {
      if (open_end > *close.start) {
        // A closing tag in front of (or inside) the opening one. It stays
        // held until the block ends.
        QUENLA_WARN(kLogTarget, invalid_citation_message(text, pos + p, pos + *close.start));
        consumed = pos;
        break;
      }
      if (flat != nullptr) [[unlikely]] {
        make_room(*flat, pos, text.size());
      } else {
        make_room(out.citations, pos, text.size());
      }
      pos += read_closed_citation(rest, {p, open_end, *close.start, *close.end}, mode, settings,
                                  visible, out);
      continue;
    }
    consumed = pos + read_open_citation(rest, p, open_end, close.start, settings, visible);
    break;
  }
  rebase(position + consumed);
  return consumed;
}

template <class Text>
std::size_t CitationReader::read_closed_citation(std::string_view rest, const TagSpan& tags,
                                                 FilterMode mode, const CitationSettings& settings,
                                                 Text& visible, FilterOutput& out) {
  const std::size_t p = tags.open_start;
  const std::size_t c = tags.close_start;
  const std::string_view prefix = span_of(rest, 0, p);
  const std::string_view cited = span_of(rest, tags.open_end + 1, c);
  const std::size_t prefix_chars =
      tags.prefix_chars != kUncounted ? tags.prefix_chars : util::count_scalars(prefix);
  const std::size_t cited_chars =
      tags.cited_chars != kUncounted ? tags.cited_chars : util::count_scalars(cited);
  const std::size_t start_index = block_chars_emitted_ + prefix_chars;
  block_chars_emitted_ += prefix_chars + cited_chars;
  block_bytes_emitted_ += prefix.size() + cited.size();
  if (open_citation_streamed_) {
    // Part of the cited text went out while the citation was open.
    const std::size_t from = p + *open_citation_streamed_;
    if (from < c) visible.append(rest.substr(from, c - from));
    open_citation_streamed_.reset();
  } else {
    visible.append(prefix);
    visible.append(cited);
  }
  const std::size_t content_from = c + kCloseTag.size();
  if (settings.flat != nullptr) [[unlikely]] {
    add_flat_citation(*settings.flat, start_index, start_index + cited_chars, cited,
                      span_of(rest, content_from, tags.close_end), settings.vlr3_citation_format,
                      mode == FilterMode::Reasoning);
    return tags.close_end + 1;
  }
  // Made in its place in the list: a record of some 300 bytes is never
  // moved or copied on its way out of the reader.
  FilterCitation& citation = out.citations.emplace_back();
  citation.start_index = start_index;
  citation.end_index = start_index + cited_chars;
  citation.text.assign(cited);
  read_sources(span_of(rest, content_from, tags.close_end), settings.vlr3_citation_format,
               citation.sources);
  if (settings.document_id_table != nullptr && !settings.document_id_table->empty()) {
    resolve_document_ids(citation.sources, *settings.document_id_table);
  }
  citation.is_thinking = mode == FilterMode::Reasoning;
  return tags.close_end + 1;
}

template <class Text>
std::size_t CitationReader::read_open_citation(std::string_view rest, std::size_t p,
                                               std::size_t open_end,
                                               std::optional<std::size_t> close_start,
                                               const CitationSettings& settings, Text& out) {
  const std::size_t cut = close_start.value_or(rest.size());
  if (settings.stream_non_grounded_answer) return 0;
  const bool newer = settings.vlr3_citation_format;
  if (newer && open_end != p + kNewerOpenTag.size()) {
    // "<zv ...>" with anything inside is not a citation: plain text.
    emit_plain_text_citation_output(out, rest.substr(0, cut));
    return cut;
  }
  // Stream the open citation's text as it comes; the buffer keeps it from
  // its opening tag on until the closing tag arrives.
  emit_plain_text_citation_output(out, rest.substr(0, p));
  const std::size_t from = open_citation_streamed_ ? p + *open_citation_streamed_ : open_end + 1;
  if (!open_citation_streamed_ || from < rest.size()) {
    open_citation_streamed_ = cut - p;
    if (cut > from) out.append(rest.substr(from, cut - from));
  }
  return p;
}

template <class Text>
void CitationReader::emit_plain_text_citation_output(Text& out, std::string_view text,
                                                     std::size_t chars) {
  block_chars_emitted_ += chars != kUncounted ? chars : util::count_scalars(text);
  block_bytes_emitted_ += text.size();
  out.append(text);
}

void CitationReader::emit_known_plain_text(std::string* out, std::string_view text,
                                           std::size_t chars) {
  block_chars_emitted_ += chars;
  block_bytes_emitted_ += text.size();
  if (out != nullptr) out->append(text);
  forget_scan();
}

void CitationReader::rebase(std::uint64_t position) {
  // The next text starts at `position`; keep what the searches know of it.
  if (position < scan_.position || position - scan_.position > scan_.length) {
    scan_ = Scan{};
    return;
  }
  const auto bytes = static_cast<std::size_t>(position - scan_.position);
  scan_.position = position;
  scan_.length -= bytes;
  scan_.open.shift(bytes);
  scan_.close.shift(bytes);
}

void CitationReader::start_block() {
  open_citation_streamed_.reset();
  block_chars_emitted_ = 0;
  block_bytes_emitted_ = 0;
}

void CitationReader::forget_scan() {
  // Most calls find the searches dropped already: no need to write a whole
  // new record over them.
  if (scan_.position != UINT64_MAX) scan_ = Scan{};
}

}  // namespace quenla::parsing
