// The search for special tokens and stop sequences in model output.
//
// What is found in a text: the complete token that starts earliest, and of
// those starting there the one the caller prefers; failing that, the
// earliest position from which the text ends with a proper prefix of a token
// (a token that may still arrive). Tokens and stops come from callers, and a
// stop may be long, so the search is an Aho-Corasick automaton over all of
// them: a TokenScanner reads each byte of a stream once, keeps its
// partial-match state across writes, and never compares a token again at
// each candidate position. A write then costs its own size, plus the
// complete matches it meets.
//
//   TokenAutomaton automaton(tokens);   // tokens in order of preference
//   TokenScanner scanner;
//   TokenHit hit = scanner.search(automaton, buffer, buffer_start);
//
// Tests: tests/parsing/token_search_test.cpp (against the plain search).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quenla::parsing {

namespace filter {

enum class MatchKind { None, Complete, Partial };

// Result of `find_partial`. For a complete match, `token` views the matched
// entry of the token list (valid as long as that list) and `token_index` is
// its position in the list.
struct PartialMatch {
  MatchKind kind = MatchKind::None;
  std::size_t position = 0;  // byte position of the match or of the prefix
  std::string_view token;
  std::size_t token_index = 0;
};

// The earliest complete occurrence of any token in `text` (at one position
// the earlier token of the list wins); failing that, the smallest position
// where `text` ends with a proper prefix of a token (the prefix ending on a
// character boundary of the token); failing that, none. Empty tokens are
// never found. Costs the length of the text plus that of the tokens.
PartialMatch find_partial(std::string_view text, std::span<const std::string_view> tokens);
PartialMatch find_partial(std::string_view text, const std::vector<std::string>& tokens);

}  // namespace filter

// The tokens of one search, built once. Immutable and cheap to share by
// const reference; its size is a few dozen bytes per byte of the tokens.
class TokenAutomaton {
 public:
  static constexpr std::uint32_t kNone = UINT32_MAX;
  static constexpr std::uint32_t kRoot = 0;

  // No tokens: nothing is ever found.
  TokenAutomaton();
  // `tokens` in order of preference: of complete tokens that start at the
  // same position, the one earlier in the list is found. A token is named
  // by its index in the list. Empty tokens are left out; of a text listed
  // twice, the first counts.
  explicit TokenAutomaton(std::span<const std::string_view> tokens);

  // The state after reading `byte` in state `node`.
  std::uint32_t step(std::uint32_t node, unsigned char byte) const {
    while (node != kRoot) {
      const Node& n = nodes_[node];
      const std::uint32_t c = child(n, byte);
      if (c != kNone) return c;
      node = n.fail;
    }
    return root_next_[byte];
  }

  // Bytes from `from` on that leave the start state where it is are passed
  // over: returns the first byte at or after `from` that may begin a token,
  // or `size`.
  std::size_t skip(const unsigned char* data, std::size_t from, std::size_t size) const {
    if (single_first_byte_ >= 0 && size - std::min(from, size) > 16) {
      // The Velor formats: every token begins with "<", and with "<|" in
      // formats 3 and 4. Worth a call on a long text only; most writes are
      // a token of a few bytes.
      if (single_second_byte_ >= 0) return skip_pair(data, from, size);
      const void* hit = std::memchr(data + from, single_first_byte_, size - from);
      return hit == nullptr
                 ? size
                 : static_cast<std::size_t>(static_cast<const unsigned char*>(hit) - data);
    }
    while (from < size && first_byte_[data[from]] == 0) ++from;
    return from;
  }

  // True when every token begins with `byte` (or there are none): a text
  // without that byte holds no token and ends with no token prefix.
  bool tokens_begin_only_with(unsigned char byte) const {
    return single_first_byte_ == byte || nodes_[kRoot].edge_count == 0;
  }

  struct Node {
    std::uint32_t fail = kRoot;  // state of the longest proper suffix
    std::uint32_t depth = 0;     // length of the text the state stands for
    std::uint32_t edges = 0;     // first child edge
    std::uint32_t edge_count = 0;
    std::uint32_t token = kNone;   // the token this text is, if any
    std::uint32_t output = kNone;  // this or the nearest suffix state that is a token
    // This or the nearest suffix state that ends on a character boundary of
    // a token it is a proper prefix of (kRoot when none).
    std::uint32_t held = kRoot;
  };
  const Node& node(std::uint32_t n) const { return nodes_[n]; }

 private:
  std::uint32_t child(const Node& n, unsigned char byte) const {
    const unsigned char* bytes = edge_bytes_.data() + n.edges;
    if (n.edge_count <= 8) {
      for (std::uint32_t i = 0; i < n.edge_count; ++i) {
        if (bytes[i] == byte) return edge_targets_[n.edges + i];
      }
      return kNone;
    }
    const unsigned char* at = std::lower_bound(bytes, bytes + n.edge_count, byte);
    if (at == bytes + n.edge_count || *at != byte) return kNone;
    return edge_targets_[n.edges + static_cast<std::uint32_t>(at - bytes)];
  }

  // skip() when every token begins with the same two bytes: a first byte
  // that the second does not follow begins nothing, and leaves the start
  // state where it was (the text in front of it to the start state, the
  // byte after it out of every token).
  std::size_t skip_pair(const unsigned char* data, std::size_t from, std::size_t size) const;

  std::vector<Node> nodes_;
  std::vector<unsigned char> edge_bytes_;  // per node sorted by byte
  std::vector<std::uint32_t> edge_targets_;
  std::array<std::uint32_t, 256> root_next_{};
  std::array<std::uint8_t, 256> first_byte_{};  // 1 when some token begins with it
  int single_first_byte_ = -1;                  // the one first byte, when only one
  int single_second_byte_ = -1;                 // the one second byte of every token, when only one
};

// A search result. Positions are stream positions.
struct TokenHit {
  filter::MatchKind kind = filter::MatchKind::None;
  std::uint64_t position = 0;  // complete match, or the first held prefix
  std::uint64_t resume = 0;    // no complete match: where a token could still begin
  std::uint32_t token = TokenAutomaton::kNone;
};

// The search over one stream, kept across calls.
class TokenScanner {
 public:
  // Searches `text`, the stream from position `start` on, for the earliest
  // complete token (the preferred one at that position) that starts at or
  // after `start` and after every position the scanner was told to pass
  // (below). Bytes read by earlier calls are not read again: between calls
  // the text may lose bytes at its front and gain bytes at its end, and
  // nothing else may change unless `invalidate_from` is told. A caller that
  // knows that no byte of the text from stream position `clear_from` on can
  // begin a token (it read them for something else) says so, and they are
  // not read again when the search gets there with no token begun.
  //
  // A complete match is reported as soon as no longer or earlier token can
  // still complete in the text, or at the end of the text. Without one, the
  // scanner passes everything in front of `resume` from then on.
  TokenHit search(const TokenAutomaton& automaton, std::string_view text, std::uint64_t start,
                  std::uint64_t clear_from = UINT64_MAX) {
    const std::uint64_t end = start + text.size();
    if (start > origin_) pass(automaton, start);
    // Most writes begin no token and hold none: passed over here, inline.
    if (state_ == TokenAutomaton::kRoot && none_found() && read_to_ <= end) {
      const auto* data = reinterpret_cast<const unsigned char*>(text.data());
      if (read_to_ >= clear_from || automaton.skip(data, static_cast<std::size_t>(read_to_ - start),
                                                   text.size()) == text.size()) {
        origin_ = read_to_ = end;
        TokenHit none;
        none.resume = end;
        return none;
      }
    }
    return read(automaton, text, start);
  }

  // A complete match at `position` stays in the text: no token is searched
  // in front of it any more.
  void hold_at(const TokenAutomaton& automaton, std::uint64_t position);
  // Bytes from `position` on may have changed.
  void invalidate_from(std::uint64_t position);
  // Forgets what was read: the next search reads its text from `position`.
  void restart(std::uint64_t position);

 private:
  // A complete token found: where it starts, and the preferred token found
  // there.
  struct Found {
    std::uint64_t start;
    std::uint32_t token;
  };

  // The search, once the scanner has passed everything in front of `start`.
  TokenHit read(const TokenAutomaton& automaton, std::string_view text, std::uint64_t start);
  void pass(const TokenAutomaton& automaton, std::uint64_t position);
  void add_found(std::uint64_t start, std::uint32_t token);
  bool none_found() const { return found_head_ == found_.size(); }

  std::uint64_t origin_ = 0;  // no token begins before this
  std::uint64_t read_to_ = 0;
  std::uint32_t state_ = TokenAutomaton::kRoot;  // of the text [origin_, read_to_)
  // Complete tokens in [origin_, read_to_): found_[found_head_..], by start.
  // Tokens are found mostly in order of their starts and taken from the
  // front, so this is a vector whose front is dropped lazily.
  std::vector<Found> found_;
  std::size_t found_head_ = 0;
};

}  // namespace quenla::parsing
