// Values: see value.h.
#include "jinja/value.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>
#include <type_traits>

#include "jinja/object.h"
#include "jinja/text.h"

namespace quenla::jinja {

const Value* Dict::find(const Value& key) const {
  for (const auto& [k, v] : items)
    if (equals(k, key)) return &v;
  return nullptr;
}

// Only string keys can match; keys of other kinds are skipped rather than converted, so the text
// "1" never finds an entry stored under the integer 1.
const Value* Dict::find(std::string_view key) const {
  for (const auto& [k, v] : items)
    if (k.is_string() && same_text(k.as_string(), key)) return &v;
  return nullptr;
}

void Dict::set(Value key, Value value) {
  for (auto& [k, v] : items) {
    if (equals(k, key)) {
      v = std::move(value);
      return;
    }
  }
  items.emplace_back(std::move(key), std::move(value));
}

namespace {

// Owns a std::string, unlike a Text cell, so the text can grow in place through append_in_place.
struct StringCell : Cell {
  explicit StringCell(std::string s) : Cell(Type::String), text(std::move(s)) {}
  std::string text;
};

struct ListCell : Cell {
  explicit ListCell(List l) : Cell(Type::List), items(std::move(l)) {}
  List items;
};

struct DictCell : Cell {
  explicit DictCell(Dict d) : Cell(Type::Dict), dict(std::move(d)) {}
  Dict dict;
};

// The limit is checked on the child's depth plus one: a deepest child of 499 gives 500, which is
// allowed, while 500 would give 501 and throws.
uint16_t container_depth(int deepest_child) {
  if (deepest_child + 1 > kMaxValueDepth) throw ValueTooDeep();
  return static_cast<uint16_t>(deepest_child + 1);
}

void check_depth(int depth) {
  if (depth > kMaxValueDepth) throw ValueTooDeep();
}

// An empty list has depth 1, because `deepest` starts at 0.
uint16_t list_depth(const List& items) {
  int deepest = 0;
  for (const auto& item : items) deepest = std::max(deepest, item.depth());
  return container_depth(deepest);
}

// Keys count toward the depth as well as values, so a tuple used as a key nests the dict too.
uint16_t dict_depth(const Dict& d) {
  int deepest = 0;
  for (const auto& [k, val] : d.items) deepest = std::max({deepest, k.depth(), val.depth()});
  return container_depth(deepest);
}

}  // namespace

// `Cell` is trivially destructible and so has no virtual destructor. Each branch casts to the
// concrete type recorded in `type` so that type's members are destroyed. A Text cell was
// placement-built in a raw block, so it is freed with ::operator delete and no destructor runs.
void release(Cell* cell) {
  switch (cell->type) {
    case Cell::Type::String:
      delete static_cast<StringCell*>(cell);
      break;
    case Cell::Type::Text:
      ::operator delete(cell);
      break;
    case Cell::Type::List:
      delete static_cast<ListCell*>(cell);
      break;
    case Cell::Type::Dict:
      delete static_cast<DictCell*>(cell);
      break;
    case Cell::Type::Object:
      delete static_cast<Object*>(cell);
      break;
  }
}

// Copying `name` adds one count to its cell, if it has one. Only the header is then rewritten: the
// text pointer and length stay, and kCounted is kept so the undefined value still drops that count
// when it dies.
Value Value::undefined_named(const Value& name) {
  Value v = name;
  v.set_header(Kind::Undefined, v.flags_ & kCounted, 0);
  return v;
}

Value Value::string(std::string s) {
  auto* cell = new StringCell(std::move(s));
  return made(Kind::String, 0, 0, cell->text.data(), cell->text.size(),
              reinterpret_cast<uint64_t>(static_cast<Cell*>(cell)));
}

// Both parts share one block: the Cell header comes first and the text follows it at `cell + 1`.
// Because Cell is trivially destructible, `release` can free the block without running a
// destructor.
Value Value::string_of_size(size_t size, char*& data) {
  static_assert(std::is_trivially_destructible_v<Cell>);
  void* block = ::operator new(sizeof(Cell) + size);
  Cell* cell = new (block) Cell(Cell::Type::Text);
  data = reinterpret_cast<char*>(cell + 1);
  return made(Kind::String, 0, 0, data, size, reinterpret_cast<uint64_t>(cell));
}

// The depth is computed before the cell is allocated, so a list that is too deep throws
// ValueTooDeep without leaking a cell.
Value Value::list(List items, bool is_tuple) {
  const uint16_t depth = list_depth(items);
  auto* cell = new ListCell(std::move(items));
  return made(Kind::List, is_tuple ? kTuple : 0, depth, &cell->items, 0,
              reinterpret_cast<uint64_t>(static_cast<Cell*>(cell)));
}

Value Value::item_list(List items) {
  auto* cell = new ListCell(std::move(items));
  return made(Kind::List, 0, 0, &cell->items, 0,
              reinterpret_cast<uint64_t>(static_cast<Cell*>(cell)));
}

// The caller must have checked sole_owner. A Text cell cannot grow, so its bytes move into a new
// StringCell. The old cell is then released directly, with no decrement, because its count is
// known to be 1.
void Value::append_in_place(std::string_view text) {
  if (h_.owner->type == Cell::Type::Text) {
    // Made at its final size: its text moves into a cell that can grow.
    std::string grown;
    grown.reserve(h_.length + text.size());
    grown.append(p_.str, h_.length).append(text);
    auto* cell = new StringCell(std::move(grown));
    Cell* old = h_.owner;
    set_words(header(kind_, flags_, depth_), reinterpret_cast<uint64_t>(cell->text.data()),
              cell->text.size(), reinterpret_cast<uint64_t>(static_cast<Cell*>(cell)));
    release(old);  // its one holder was this value
    return;
  }
  auto* cell = static_cast<StringCell*>(h_.owner);
  cell->text.append(text);
  // The header and pointer are rewritten after the append because the std::string may have
  // reallocated its buffer and its length has changed.
  set_words(header(kind_, flags_, depth_), reinterpret_cast<uint64_t>(cell->text.data()),
            cell->text.size(), reinterpret_cast<uint64_t>(h_.owner));
}

void Value::append_in_place(Value* items, size_t n) {
  // `depth_ - 1` is the current deepest item. The new depth is checked before anything is
  // inserted, so an item that is too deep throws and the list stays unchanged.
  int deepest = depth_ - 1;
  for (size_t i = 0; i < n; ++i) deepest = std::max(deepest, items[i].depth());
  depth_ = container_depth(deepest);
  p_.list->insert(p_.list->end(), std::make_move_iterator(items),
                  std::make_move_iterator(items + n));
}

// A template list's items are copied, which adds to their counts. Any other list here is a JSON
// array, whose elements become borrowed views.
void Value::append_in_place(const Value& list) {
  List* items = p_.list;
  int deepest = depth_ - 1;
  if (list.kind() == Kind::List) {
    for (const auto& item : list.as_list()) deepest = std::max(deepest, item.depth());
    depth_ = container_depth(deepest);
    items->insert(items->end(), list.as_list().begin(), list.as_list().end());
  } else {
    // JSON views have depth at most 1, so the deepest item is taken as 1. Appending a JSON array
    // to an empty list therefore gives depth 2.
    depth_ = container_depth(std::max(deepest, 1));
    for (const auto& j : list.as_json()) items->push_back(Value::json(j));
  }
}

Value Value::dict(Dict d) {
  const uint16_t depth = dict_depth(d);
  auto* cell = new DictCell(std::move(d));
  return made(Kind::Dict, 0, depth, &cell->dict, 0,
              reinterpret_cast<uint64_t>(static_cast<Cell*>(cell)));
}

// The owner word is 0, so the value is never counted or freed. The depth of the items is still
// checked.
Value Value::borrowed_list(List& items) {
  return made(Kind::List, 0, list_depth(items), &items, 0, 0);
}

Value Value::borrowed_dict(Dict& d) {
  return made(Kind::Dict, 0, dict_depth(d), &d, 0, 0);
}

// `container_depth(depth - 1)` hands back `depth` after checking the limit. release_pointer moves
// the Ref's one count into the value, so the Ref's destructor does not drop it.
Value Value::object(Ref<Object> o, int depth) {
  const uint16_t value_depth = container_depth(depth - 1);
  Object* object = o.release_pointer();
  return made(Kind::Object, 0, value_depth, object, 0,
              reinterpret_cast<uint64_t>(static_cast<Cell*>(object)));
}

Value Value::borrowed_object(Object* o, int depth) {
  return made(Kind::Object, 0, container_depth(depth - 1), o, 0, 0);
}

bool Value::is_list() const {
  return kind_ == Kind::List || (kind_ == Kind::Json && p_.json->is_array());
}

bool Value::is_mapping() const {
  return kind_ == Kind::Dict || (kind_ == Kind::Json && p_.json->is_object());
}

// Anything that is not a number gives 0.0 rather than failing.
double Value::as_float() const {
  switch (kind_) {
    case Kind::Float:
      return f_;
    case Kind::Int:
      return static_cast<double>(i_);
    case Kind::Bool:
      return b_ ? 1.0 : 0.0;
    default:
      return 0.0;
  }
}

// Counts code points by walking the bytes on every call, so length() of a string is linear in its
// size.
size_t Value::string_length() const {
  return text::count_code_points(as_string());
}

bool Value::to_json(Json& out) const {
  switch (kind_) {
    case Kind::Undefined:
    case Kind::Object:
      return false;
    case Kind::None:
      out = nullptr;
      return true;
    case Kind::Bool:
      out = b_;
      return true;
    case Kind::Int:
      // Values up to INT64_MAX, including negative ones, are stored as signed. Only values above
      // INT64_MAX, up to UINT64_MAX, are stored as unsigned, so every Int in range keeps its sign.
      if (i_ < 0)
        out = static_cast<int64_t>(i_);
      else if (i_ <= INT64_MAX)
        out = static_cast<int64_t>(i_);
      else
        out = static_cast<uint64_t>(i_);
      return true;
    case Kind::Float:
      out = f_;
      return true;
    case Kind::String:
      out = std::string(as_string());
      return true;
    case Kind::Json:
      out = *p_.json;
      return true;
    case Kind::List: {
      out = Json::array();
      for (const auto& item : as_list()) {
        Json j;
        if (!item.to_json(j)) return false;
        out.push_back(std::move(j));
      }
      return true;
    }
    case Kind::Dict: {
      out = Json::object();
      for (const auto& [k, v] : as_dict().items) {
        Json j;
        // The value is converted before the key is checked. Either failure aborts the whole
        // conversion and leaves `out` partly filled.
        if (!v.to_json(j)) return false;
        if (!k.is_string()) return false;
        out[std::string(k.as_string())] = std::move(j);
      }
      return true;
    }
  }
  return false;
}

namespace {

// Nested items are always printed with repr, so the JSON ["a", 1] prints as ['a', 1]. Only a
// top-level scalar follows `as_repr`. The depth is checked at every level, so a JSON value nested
// too deeply throws ValueTooDeep.
void append_json_repr(const Json& j, std::string& out, bool as_repr, int depth) {
  check_depth(depth);
  switch (j.type()) {
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : j) {
        if (!first) out += ", ";
        first = false;
        append_json_repr(item, out, true, depth + 1);
      }
      out += ']';
      break;
    }
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [k, v] : j.get_ref<const Json::object_t&>()) {
        if (!first) out += ", ";
        first = false;
        text::append_string_repr(k, out);
        out += ": ";
        append_json_repr(v, out, true, depth + 1);
      }
      out += '}';
      break;
    }
    default:
      if (as_repr)
        append_repr_at(Value::json(j), out, depth);
      else
        append_str_at(Value::json(j), out, depth);
  }
}

}  // namespace

// Container items use repr, so a list holding "a" prints ['a'], and a one-element tuple gets
// Python's trailing comma, as in (1,). An undefined value prints nothing. Each level of nesting
// adds 1 to `depth`.
void append_str_at(const Value& v, std::string& out, int depth) {
  check_depth(depth);
  switch (v.kind()) {
    case Value::Kind::Undefined:
      break;
    case Value::Kind::None:
      out += "None";
      break;
    case Value::Kind::Bool:
      out += v.as_bool() ? "True" : "False";
      break;
    case Value::Kind::Int:
      text::append_int(v.as_int(), out);
      break;
    case Value::Kind::Float:
      text::append_float(v.as_float(), out);
      break;
    case Value::Kind::String:
      out += v.as_string();
      break;
    case Value::Kind::List: {
      const List& l = v.as_list();
      out += v.is_tuple() ? '(' : '[';
      for (size_t i = 0; i < l.size(); ++i) {
        if (i > 0) out += ", ";
        append_repr_at(l[i], out, depth + 1);
      }
      if (v.is_tuple() && l.size() == 1) out += ',';
      out += v.is_tuple() ? ')' : ']';
      break;
    }
    case Value::Kind::Dict: {
      out += '{';
      bool first = true;
      for (const auto& [k, val] : v.as_dict().items) {
        if (!first) out += ", ";
        first = false;
        append_repr_at(k, out, depth + 1);
        out += ": ";
        append_repr_at(val, out, depth + 1);
      }
      out += '}';
      break;
    }
    case Value::Kind::Json:
      append_json_repr(v.as_json(), out, false, depth);
      break;
    case Value::Kind::Object:
      v.as_object().repr(out, depth);
      break;
  }
}

void append_str(const Value& v, std::string& out) {
  append_str_at(v, out, 0);
}

std::string to_str(const Value& v) {
  // Strings are copied directly, skipping the append.
  if (v.is_string()) return std::string(v.as_string());
  std::string out;
  append_str(v, out);
  return out;
}

void append_repr_at(const Value& v, std::string& out, int depth) {
  if (v.is_string())
    text::append_string_repr(v.as_string(), out);
  else if (v.is_undefined())
    out += "Undefined";
  else
    append_str_at(v, out, depth);
}

void append_repr(const Value& v, std::string& out) {
  append_repr_at(v, out, 0);
}

namespace {

bool equals_at(const Value& a, const Value& b, int depth, uint64_t* cost);

// Items of a list value as values (JSON arrays are viewed, not copied).
Value list_item(const Value& l, size_t i) {
  return l.kind() == Value::Kind::List ? l.as_list()[i] : Value::json(l.as_json()[i]);
}

// A tuple never equals a list, matching Python, where (1,) != [1]. JSON arrays count as lists,
// never as tuples.
bool list_equals(const Value& a, const Value& b, int depth, uint64_t* cost) {
  if (a.is_tuple() != b.is_tuple()) return false;
  size_t n = a.length();
  if (n != b.length()) return false;
  for (size_t i = 0; i < n; ++i)
    if (!equals_at(list_item(a, i), list_item(b, i), depth + 1, cost)) return false;
  return true;
}

// Looks `key` up in a mapping value.
bool dict_lookup(const Value& m, const Value& key, Value& out) {
  if (m.kind() == Value::Kind::Dict) {
    const Value* v = m.as_dict().find(key);
    if (v != nullptr) out = *v;
    return v != nullptr;
  }
  // JSON objects have only string keys, so any other key misses. The key text is compared by a
  // linear scan.
  if (!key.is_string()) return false;
  for (const auto& [k, v] : m.as_json().get_ref<const Json::object_t&>()) {
    if (k == key.as_string()) {
      out = Value::json(v);
      return true;
    }
  }
  return false;
}

bool mapping_equals(const Value& a, const Value& b, int depth, uint64_t* cost) {
  if (a.length() != b.length()) return false;
  auto each_equal = [&](const Value& k, const Value& v) {
    Value other;
    // Each key lookup is linear in the size of `b`, so the cost grows by b.length() per key.
    if (cost != nullptr) *cost += b.length();
    return dict_lookup(b, k, other) && equals_at(v, other, depth + 1, cost);
  };
  if (a.kind() == Value::Kind::Dict) {
    for (const auto& [k, v] : a.as_dict().items)
      if (!each_equal(k, v)) return false;
    return true;
  }
  for (const auto& [k, v] : a.as_json().get_ref<const Json::object_t&>())
    if (!each_equal(Value::borrowed_string(k), Value::json(v))) return false;
  return true;
}

// Numbers compare across kinds, so True == 1 and 1 == 1.0. If either side is a float, both are
// compared as doubles. Lists and JSON arrays compare by structure, as do dicts and JSON objects.
// Of the remaining kinds, two undefined values are equal, two nones are equal, objects are equal
// only when they are the same object, and any two values of different kinds are unequal.
bool equals_at(const Value& a, const Value& b, int depth, uint64_t* cost) {
  check_depth(depth);
  if (cost != nullptr) ++*cost;
  if (a.is_number() && b.is_number()) {
    if (a.is_float() || b.is_float()) return a.as_float() == b.as_float();
    return a.as_int() == b.as_int();
  }
  if (a.is_string() && b.is_string()) {
    if (cost != nullptr) *cost += std::min(a.as_string().size(), b.as_string().size()) / 4;
    return a.as_string() == b.as_string();
  }
  if (a.is_list() && b.is_list()) return list_equals(a, b, depth, cost);
  if (a.is_mapping() && b.is_mapping()) return mapping_equals(a, b, depth, cost);
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Value::Kind::Undefined:
    case Value::Kind::None:
      return true;
    case Value::Kind::Object:
      return a.identity() == b.identity();
    default:
      return false;
  }
}

}  // namespace

bool equals(const Value& a, const Value& b, uint64_t* cost) {
  return equals_at(a, b, 0, cost);
}

// Prints, for example, <Namespace {'a': 1}>, with keys and values in repr form one level deeper.
void Namespace::repr(std::string& out, int depth) const {
  out += "<Namespace {";
  bool first = true;
  for (const auto& [k, v] : attrs.items) {
    if (!first) out += ", ";
    first = false;
    append_repr_at(k, out, depth + 1);
    out += ": ";
    append_repr_at(v, out, depth + 1);
  }
  out += "}>";
}

bool Namespace::get_attr(std::string_view name, Value& out) {
  const Value* v = attrs.find(name);
  if (v == nullptr) return false;
  out = *v;
  return true;
}

// Returns a pointer into `attrs` for updating a value in place. Namespace keys are always strings,
// because `set` only inserts strings. The pointer lasts only until `set` appends a new name.
Value* Namespace::slot(std::string_view name) {
  for (auto& [k, v] : attrs.items)
    if (same_text(k.as_string(), name)) return &v;
  return nullptr;
}

void Namespace::set(std::string_view name, Value v) {
  for (auto& [k, val] : attrs.items) {
    if (same_text(k.as_string(), name)) {
      val = std::move(v);
      return;
    }
  }
  // The name is copied into a string the namespace owns, so the key does not depend on the storage
  // `name` views.
  attrs.items.emplace_back(Value::copied_string(name), std::move(v));
}

}  // namespace quenla::jinja
