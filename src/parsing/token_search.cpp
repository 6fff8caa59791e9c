// The token search: an Aho-Corasick automaton built once per token list, and
// a scanner that runs it over a stream, keeping the state of every token
// prefix the text still ends with and the complete tokens it has passed.
// Tests: tests/parsing/token_search_test.cpp.
#include "parsing/token_search.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

namespace quenla::parsing {
namespace {

constexpr std::uint32_t kNone = TokenAutomaton::kNone;

bool is_continuation_byte(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The first position at or after `i` where `a` stands with `b` behind it,
// 64 bytes a round while 65 remain, then 32; `i` is left where the vectors
// stopped when none is found. Lambdas would not take the target attribute.
__attribute__((target("avx2"))) inline unsigned pair_mask(const unsigned char* at, __m256i a,
                                                          __m256i b) {
  const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 1));
  return static_cast<unsigned>(
      _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(x, a), _mm256_cmpeq_epi8(y, b))));
}

__attribute__((target("avx2"))) bool find_pair_avx2(const unsigned char* p, std::size_t& i,
                                                    std::size_t n, unsigned char first,
                                                    unsigned char second) {
  const __m256i a = _mm256_set1_epi8(static_cast<char>(first));
  const __m256i b = _mm256_set1_epi8(static_cast<char>(second));
  while (i + 65 <= n) {
    const unsigned lo = pair_mask(p + i, a, b);
    const unsigned hi = pair_mask(p + i + 32, a, b);
    if ((lo | hi) != 0) {
      i += lo != 0 ? static_cast<std::size_t>(std::countr_zero(lo))
                   : 32 + static_cast<std::size_t>(std::countr_zero(hi));
      return true;
    }
    i += 64;
  }
  while (i + 33 <= n) {
    const unsigned mask = pair_mask(p + i, a, b);
    if (mask != 0) {
      i += static_cast<std::size_t>(std::countr_zero(mask));
      return true;
    }
    i += 32;
  }
  return false;
}
#define QUENLA_PAIR_AVX2 1
#endif

}  // namespace

std::size_t TokenAutomaton::skip_pair(const unsigned char* data, std::size_t from,
                                      std::size_t size) const {
  const auto first = static_cast<unsigned char>(single_first_byte_);
  const auto second = static_cast<unsigned char>(single_second_byte_);
  std::size_t i = from;
#ifdef QUENLA_PAIR_AVX2
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2 && find_pair_avx2(data, i, size, first, second)) return i;
#endif
  while (i < size) {
    const void* hit = std::memchr(data + i, first, size - i);
    if (hit == nullptr) return size;
    i = static_cast<std::size_t>(static_cast<const unsigned char*>(hit) - data);
    // A first byte at the end may still begin a token.
    if (i + 1 == size || data[i + 1] == second) return i;
    ++i;
  }
  return size;
}

TokenAutomaton::TokenAutomaton() : TokenAutomaton(std::span<const std::string_view>{}) {}

TokenAutomaton::TokenAutomaton(std::span<const std::string_view> tokens) {
  // A stop sequence may be long, so every table is sized once, from the
  // number of bytes of all tokens: there is at most one state per byte.
  std::size_t most = 1;
  for (const std::string_view token : tokens) most += token.size();

  // The trie first, its states numbered in the order they are made, with
  // each state's children as a list (first child, next sibling).
  struct Links {
    std::uint32_t first_child = kNone;
    std::uint32_t next_sibling = kNone;
    unsigned char byte = 0;
  };
  std::vector<Links> links;
  links.reserve(most);
  nodes_.reserve(most);
  links.emplace_back();
  nodes_.emplace_back();
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    std::uint32_t at = kRoot;
    for (const char ch : tokens[i]) {
      const auto byte = static_cast<unsigned char>(ch);
      std::uint32_t c = links[at].first_child;
      while (c != kNone && links[c].byte != byte) c = links[c].next_sibling;
      if (c == kNone) {
        c = static_cast<std::uint32_t>(nodes_.size());
        links.push_back({kNone, links[at].first_child, byte});
        links[at].first_child = c;
        Node n;
        n.depth = nodes_[at].depth + 1;
        nodes_.push_back(n);
      }
      at = c;
    }
    if (at != kRoot && nodes_[at].token == kNone) nodes_[at].token = static_cast<std::uint32_t>(i);
  }

  // Then each state's children as edges side by side, sorted by byte.
  edge_bytes_.reserve(nodes_.size() - 1);
  edge_targets_.reserve(nodes_.size() - 1);
  std::vector<std::pair<unsigned char, std::uint32_t>> children;
  for (std::uint32_t k = 0; k < nodes_.size(); ++k) {
    children.clear();
    for (std::uint32_t c = links[k].first_child; c != kNone; c = links[c].next_sibling) {
      children.emplace_back(links[c].byte, c);
    }
    std::sort(children.begin(), children.end());
    nodes_[k].edges = static_cast<std::uint32_t>(edge_bytes_.size());
    nodes_[k].edge_count = static_cast<std::uint32_t>(children.size());
    for (const auto& [byte, c] : children) {
      edge_bytes_.push_back(byte);
      edge_targets_.push_back(c);
    }
  }
  links = {};

  root_next_.fill(kRoot);
  int distinct = 0;
  const Node& root = nodes_[kRoot];
  for (std::uint32_t e = root.edges; e < root.edges + root.edge_count; ++e) {
    root_next_[edge_bytes_[e]] = edge_targets_[e];
    first_byte_[edge_bytes_[e]] = 1;
    single_first_byte_ = edge_bytes_[e];
    ++distinct;
  }
  if (distinct != 1) single_first_byte_ = -1;
  if (single_first_byte_ >= 0) {
    // Every token is two bytes long at least and has the same second byte,
    // which is not the first (so the pair cannot overlap itself).
    const Node& first = nodes_[root_next_[static_cast<unsigned char>(single_first_byte_)]];
    if (first.token == kNone && first.edge_count == 1 &&
        edge_bytes_[first.edges] != single_first_byte_) {
      single_second_byte_ = edge_bytes_[first.edges];
    }
  }

  // Failure links, in breadth-first order: a state's suffix states are
  // shallower, so theirs are known when it is reached.
  std::vector<std::uint32_t> queue;
  queue.reserve(nodes_.size());
  queue.push_back(kRoot);
  for (std::size_t q = 0; q < queue.size(); ++q) {
    const std::uint32_t k = queue[q];
    const Node n = nodes_[k];
    bool held_here = false;
    for (std::uint32_t e = n.edges; e < n.edges + n.edge_count; ++e) {
      nodes_[edge_targets_[e]].fail = k == kRoot ? kRoot : step(n.fail, edge_bytes_[e]);
      held_here = held_here || !is_continuation_byte(edge_bytes_[e]);
      queue.push_back(edge_targets_[e]);
    }
    if (k == kRoot) continue;
    Node& m = nodes_[k];
    m.output = m.token != kNone ? k : nodes_[m.fail].output;
    m.held = held_here ? k : nodes_[m.fail].held;
  }
}

TokenHit TokenScanner::read(const TokenAutomaton& automaton, std::string_view text,
                            std::uint64_t start) {
  const std::uint64_t end = start + text.size();
  if (read_to_ > end) restart(std::min(origin_, end));  // the text lost its end: read it again

  const auto* data = reinterpret_cast<const unsigned char*>(text.data());
  auto offset = static_cast<std::size_t>(read_to_ - start);
  while (offset < text.size()) {
    if (state_ == TokenAutomaton::kRoot && none_found()) {
      offset = automaton.skip(data, offset, text.size());
      if (offset == text.size()) break;
    }
    state_ = automaton.step(state_, data[offset]);
    ++offset;
    const std::uint64_t at = start + offset;
    for (std::uint32_t o = automaton.node(state_).output; o != kNone;
         o = automaton.node(automaton.node(o).fail).output) {
      add_found(at - automaton.node(o).depth, automaton.node(o).token);
    }
    // The earliest complete token is settled once no token prefix that the
    // text ends with starts at or before it.
    if (!none_found() && at - automaton.node(state_).depth > found_[found_head_].start) {
      read_to_ = at;
      const Found& first = found_[found_head_];
      return {filter::MatchKind::Complete, first.start, first.start, first.token};
    }
  }
  read_to_ = end;
  if (!none_found()) {
    const Found& first = found_[found_head_];
    return {filter::MatchKind::Complete, first.start, first.start, first.token};
  }
  // Nothing in front of the longest prefix can begin a token any more.
  origin_ = end - automaton.node(state_).depth;
  TokenHit hit;
  hit.resume = origin_;
  const std::uint32_t held = automaton.node(state_).held;
  if (held != TokenAutomaton::kRoot) {
    hit.kind = filter::MatchKind::Partial;
    hit.position = end - automaton.node(held).depth;
  }
  return hit;
}

void TokenScanner::hold_at(const TokenAutomaton& automaton, std::uint64_t position) {
  pass(automaton, position);
}

void TokenScanner::pass(const TokenAutomaton& automaton, std::uint64_t position) {
  if (position <= origin_) return;
  origin_ = position;
  if (position >= read_to_) {
    restart(position);
    return;
  }
  while (found_head_ < found_.size() && found_[found_head_].start < position) ++found_head_;
  if (found_head_ == found_.size()) {
    found_.clear();
    found_head_ = 0;
  } else if (found_head_ >= 64 && found_head_ * 2 >= found_.size()) {
    found_.erase(found_.begin(), found_.begin() + static_cast<std::ptrdiff_t>(found_head_));
    found_head_ = 0;
  }
  // The longest prefix that starts at or after the new origin.
  while (automaton.node(state_).depth > read_to_ - position) state_ = automaton.node(state_).fail;
}

void TokenScanner::add_found(std::uint64_t start, std::uint32_t token) {
  if (none_found() || start > found_.back().start) {
    found_.push_back({start, token});
    return;
  }
  // A longer token found after shorter ones that start later.
  const auto at =
      std::lower_bound(found_.begin() + static_cast<std::ptrdiff_t>(found_head_), found_.end(),
                       start, [](const Found& f, std::uint64_t s) { return f.start < s; });
  if (at != found_.end() && at->start == start) {
    at->token = std::min(at->token, token);
  } else {
    found_.insert(at, {start, token});
  }
}

void TokenScanner::invalidate_from(std::uint64_t position) {
  if (read_to_ > position) restart(std::min(origin_, position));
}

void TokenScanner::restart(std::uint64_t position) {
  origin_ = read_to_ = position;
  state_ = TokenAutomaton::kRoot;
  found_.clear();
  found_head_ = 0;
}

namespace filter {

PartialMatch find_partial(std::string_view text, std::span<const std::string_view> tokens) {
  const TokenAutomaton automaton(tokens);
  TokenScanner scanner;
  const TokenHit hit = scanner.search(automaton, text, 0);
  PartialMatch out;
  out.kind = hit.kind;
  out.position = static_cast<std::size_t>(hit.position);
  if (hit.kind == MatchKind::Complete) {
    out.token = tokens[hit.token];
    out.token_index = hit.token;
  }
  return out;
}

PartialMatch find_partial(std::string_view text, const std::vector<std::string>& tokens) {
  std::vector<std::string_view> views(tokens.begin(), tokens.end());
  return find_partial(text, std::span<const std::string_view>(views));
}

}  // namespace filter
}  // namespace quenla::parsing
