// Reading values: iteration, attributes, subscripts and slices, with
// jinja2's rules (a missing member is undefined; a member of an undefined
// value is an error). Tests: tests/differential/jinja/core.txt.
#include "jinja/renderer.h"
#include "jinja/text.h"

namespace quenla::jinja {

Items Renderer::iterate(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::List:
      return Items{v};
    case Value::Kind::Json: {
      List items;
      const Json& j = v.as_json();
      charge_items(j.size());
      items.reserve(j.size());
      if (j.is_array()) {
        for (const auto& item : j) items.push_back(Value::json(item));
      } else {
        for (const auto& [k, val] : j.get_ref<const Json::object_t&>())
          items.push_back(Value::borrowed_string(k));
      }
      return Items{Value::item_list(std::move(items))};
    }
    case Value::Kind::Dict: {
      List items;
      charge_items(v.as_dict().items.size());
      for (const auto& [k, val] : v.as_dict().items) items.push_back(k);
      return Items{Value::item_list(std::move(items))};
    }
    case Value::Kind::String: {
      List items;
      std::string_view s = v.as_string();
      // Every character becomes a string value of its own.
      charge_bytes(s.size());
      size_t n = text::count_code_points(s);
      check_list_size(n);
      charge_items(2 * n);
      items.reserve(n);
      for (size_t pos = 0; pos < s.size();) {
        size_t start = pos;
        text::next_code_point(s, pos);
        items.push_back(Value::copied_string(s.substr(start, pos - start)));
      }
      return Items{Value::item_list(std::move(items))};
    }
    case Value::Kind::Undefined:
      return Items{Value::item_list({})};
    default:
      fail(std::string("'") + type_name(v) + "' object is not iterable");
  }
}

namespace {

// The member `name` of a JSON object, or null.
const Json* json_member(const Json& object, std::string_view name) {
  for (const auto& [k, v] : object.get_ref<const Json::object_t&>()) {
    if (same_text(k, name)) return &v;
  }
  return nullptr;
}

// The key of a JSON object's member or of a dict's item is `name`.
inline bool has_key(const Json::object_t::value_type& member, std::string_view name) {
  return same_text(member.first, name);
}
inline bool has_key(const std::pair<Value, Value>& item, std::string_view name) {
  return item.first.is_string() && same_text(item.first.as_string(), name);
}

// The value under the key `name` among the members of a JSON object or the
// items of a dict, or null. The mappings a node reads mostly have one shape
// (the messages of a conversation), so the key is first looked for where
// node `e` last found it.
template <class Members>
[[gnu::always_inline]] inline auto hinted_member(const Expr& e, const Members& members,
                                                 std::string_view name)
    -> decltype(&members.data()->second) {
  const uint32_t hint = member_hint(e).load(std::memory_order_relaxed);
  const auto* first = members.data();
  if (hint < members.size() && has_key(first[hint], name)) return &first[hint].second;
  for (size_t i = 0; i < members.size(); ++i) {
    if (has_key(first[i], name)) {
      member_hint(e).store(static_cast<uint32_t>(i), std::memory_order_relaxed);
      return &first[i].second;
    }
  }
  return nullptr;
}

}  // namespace

// `obj.name` for the node `e`: what eval_attr does once it has the operand.
[[gnu::always_inline]] inline Value Renderer::attr_of(const Value& obj, const Expr& e) {
  err_offset_ = e.offset;
  err_length_ = e.length;
  if (obj.kind() == Value::Kind::Json && !(e.methods & kMappingMethod)) {
    // A member of a JSON object, what get_attr does for it without the call.
    if (const auto* members = obj.as_json().get_ptr<const Json::object_t*>()) {
      charge(members->size());
      if (const Json* v = hinted_member(e, *members, e.name)) return Value::json(*v);
      return Value::undefined(e.name);
    }
  } else if (obj.kind() == Value::Kind::Dict && !(e.methods & kMappingMethod)) {
    // The same for a dict's item.
    const auto& items = obj.as_dict().items;
    charge(items.size());
    if (const Value* v = hinted_member(e, items, e.name)) return *v;
    return Value::undefined(e.name);
  } else if (obj.is_object()) {
    Object& o = obj.as_object();
    if (o.kind() == Object::Kind::Namespace) {
      // What get_attr does for a namespace (`ns.count`), without the calls.
      if (const Value* v = static_cast<Namespace&>(o).attrs.find(e.name)) return *v;
      return Value::undefined(e.name);
    }
    if (e.op != 0 && o.kind() == Object::Kind::Loop) return loop_attr_of(o, e);
  }
  return get_attr(obj, e.name, e.methods);
}

// A variable's attribute is read in place (operand()), without a copy of
// the variable or one to let go of.
Value Renderer::eval_attr(const Expr& e) {
  DepthGuard guard(*this);
  const Expr& x = *e.children[0];
  if (x.kind == Expr::Kind::Name) {
    charge(1);
    return attr_of(peek(x.symbol), e);
  }
  const Value held = eval(x);
  return attr_of(held, e);
}

// `x[key]`; for a literal key, the variable x read in place, and for a
// string key and a JSON object or a dict, what get_item does, without the
// call and with the key first looked for where it was last.
Value Renderer::eval_item(const Expr& e) {
  const Expr& k = *e.children[1];
  if (k.kind == Expr::Kind::Literal) {
    Value held;
    const Value& obj = operand(*e.children[0], held);
    charge(1);
    err_offset_ = e.offset;
    err_length_ = e.length;
    const Value& key = *k.literal;
    if (key.is_string() && obj.kind() == Value::Kind::Json && obj.as_json().is_object()) {
      const auto& members = obj.as_json().get_ref<const Json::object_t&>();
      charge(members.size());
      if (const Json* v = hinted_member(e, members, key.as_string())) return Value::json(*v);
      return missing_item(obj, key);
    }
    if (key.is_string() && obj.kind() == Value::Kind::Dict) {
      const auto& items = obj.as_dict().items;
      charge(items.size());
      if (const Value* v = hinted_member(e, items, key.as_string())) return *v;
      return missing_item(obj, key);
    }
    return get_item(obj, key);
  }
  Value obj = eval(*e.children[0]);
  Value key = eval(k);
  err_offset_ = e.offset;
  err_length_ = e.length;
  return get_item(obj, key);
}

// obj[key] for a key that `obj` (a mapping) does not hold: a method, else
// undefined.
Value Renderer::missing_item(const Value& obj, const Value& key) {
  if (key.is_string() && has_method(obj, key.as_string()))
    return bound_method(obj, key.as_string());
  if (key.is_string()) return Value::undefined_named(key);
  return Value::undefined();
}

Value Renderer::get_attr(const Value& obj, std::string_view name, uint8_t methods) {
  switch (obj.kind()) {
    case Value::Kind::Undefined:
      fail("'" + std::string(obj.undefined_name()) + "' is undefined");
    case Value::Kind::Json:
      if (obj.as_json().is_object()) {
        // As for a dict, below, without the calls.
        if ((methods & kMappingMethod) && has_method(obj, name)) return bound_method(obj, name);
        charge(obj.as_json().size());
        if (const Json* v = json_member(obj.as_json(), name)) return Value::json(*v);
        return Value::undefined(name);
      }
      [[fallthrough]];
    case Value::Kind::Dict:
      if (obj.is_mapping()) {
        if ((methods & kMappingMethod) && has_method(obj, name)) return bound_method(obj, name);
        charge(obj.length());
        if (obj.kind() == Value::Kind::Dict) {
          if (const Value* v = obj.as_dict().find(name)) return *v;
        } else if (const Json* v = json_member(obj.as_json(), name)) {
          return Value::json(*v);
        }
        return Value::undefined(name);
      }
      [[fallthrough]];
    case Value::Kind::List:
    case Value::Kind::String:
      if ((methods & (kStringMethod | kListMethod)) && has_method(obj, name))
        return bound_method(obj, name);
      return Value::undefined(name);
    case Value::Kind::Object: {
      Value out;
      if (obj.as_object().get_attr(name, out)) return out;
      return Value::undefined(name);
    }
    default:
      return Value::undefined(name);
  }
}

Value Renderer::get_item(const Value& obj, const Value& key) {
  auto missing = [&] {
    if (key.is_string()) return Value::undefined_named(key);
    return Value::undefined();
  };
  switch (obj.kind()) {
    case Value::Kind::Undefined:
      fail("'" + std::string(obj.undefined_name()) + "' is undefined");
    case Value::Kind::List:
    case Value::Kind::Json:
      if (obj.is_list()) {
        if (key.is_int() || key.is_bool()) {
          Int n = static_cast<Int>(obj.length());
          Int i = key.as_int();
          if (i < 0) i += n;
          if (i < 0 || i >= n) return Value::undefined();
          if (obj.kind() == Value::Kind::List) return obj.as_list()[static_cast<size_t>(i)];
          return Value::json(obj.as_json()[static_cast<size_t>(i)]);
        }
        if (key.is_string() && has_method(obj, key.as_string()))
          return bound_method(obj, key.as_string());
        return missing();
      }
      [[fallthrough]];
    case Value::Kind::Dict: {
      charge(obj.length());
      if (obj.kind() == Value::Kind::Dict) {
        if (const Value* v = obj.as_dict().find(key)) return *v;
      } else if (key.is_string()) {
        for (const auto& [k, v] : obj.as_json().get_ref<const Json::object_t&>())
          if (k == key.as_string()) return Value::json(v);
      }
      return missing_item(obj, key);
    }
    case Value::Kind::String: {
      if (!(key.is_int() || key.is_bool())) return missing();
      std::string_view s = obj.as_string();
      Int i = key.as_int();
      charge_bytes(s.size());
      if (text::is_ascii(s)) {
        Int n = static_cast<Int>(s.size());
        if (i < 0) i += n;
        if (i < 0 || i >= n) return Value::undefined();
        return Value::copied_string(s.substr(static_cast<size_t>(i), 1));
      }
      auto offsets = code_point_offsets(s);
      Int n = static_cast<Int>(offsets.size() - 1);
      if (i < 0) i += n;
      if (i < 0 || i >= n) return Value::undefined();
      size_t b = offsets[static_cast<size_t>(i)], e = offsets[static_cast<size_t>(i) + 1];
      return Value::copied_string(s.substr(b, e - b));
    }
    case Value::Kind::Object: {
      Value out;
      if (key.is_string() && obj.as_object().get_attr(key.as_string(), out)) return out;
      return missing();
    }
    default:
      return missing();
  }
}

Value Renderer::eval_slice(const Expr& e) {
  Value obj = eval(*e.children[0]);
  Value parts[3];
  for (int i = 0; i < 3; ++i)
    parts[i] = e.children[i + 1] ? eval(*e.children[i + 1]) : Value::none();
  err_offset_ = e.offset;
  err_length_ = e.length;
  if (obj.is_undefined()) fail("'" + std::string(obj.undefined_name()) + "' is undefined");
  // As in jinja2, a subscript that Python refuses with a type error reads as undefined.
  for (const auto& p : parts)
    if (!p.is_none() && !p.is_int() && !p.is_bool()) return Value::undefined();
  bool is_string = obj.is_string();
  if (!is_string && !obj.is_list()) return Value::undefined();
  Int step = parts[2].is_none() ? 1 : parts[2].as_int();
  if (step == 0) fail("slice step cannot be zero");
  std::vector<size_t> offsets;
  if (is_string) charge_bytes(obj.as_string().size());
  bool ascii = is_string && text::is_ascii(obj.as_string());
  if (is_string && !ascii) offsets = code_point_offsets(obj.as_string());
  Int n = is_string ? (ascii ? static_cast<Int>(obj.as_string().size())
                             : static_cast<Int>(offsets.size() - 1))
                    : static_cast<Int>(obj.length());
  Int lower = step < 0 ? -1 : 0, upper = step < 0 ? n - 1 : n;
  auto adjust = [&](const Value& v, Int dflt) {
    if (v.is_none()) return dflt;
    Int i = v.as_int();
    if (i < 0) {
      i += n;
      if (i < lower) i = lower;
    } else if (i > upper) {
      i = upper;
    }
    return i;
  };
  Int start = adjust(parts[0], step < 0 ? upper : lower);
  Int stop = adjust(parts[1], step < 0 ? lower : upper);
  Int count = 0;
  if (step > 0 && start < stop) count = (stop - start - 1) / step + 1;
  if (step < 0 && start > stop) count = (start - stop - 1) / -step + 1;
  auto each = [&](auto&& take) {
    for (Int k = 0, i = start; k < count; ++k, i += step) take(static_cast<size_t>(i));
  };
  if (is_string) {
    std::string_view s = obj.as_string();
    std::string out;
    each([&](size_t i) {
      if (ascii)
        out += s[i];
      else
        out.append(s.substr(offsets[i], offsets[i + 1] - offsets[i]));
    });
    return make_string(std::move(out));
  }
  charge_items(static_cast<size_t>(count));
  List out;
  out.reserve(static_cast<size_t>(count));
  each([&](size_t i) {
    out.push_back(obj.kind() == Value::Kind::List ? obj.as_list()[i]
                                                  : Value::json(obj.as_json()[i]));
  });
  return Value::list(std::move(out), obj.is_tuple());
}

}  // namespace quenla::jinja
