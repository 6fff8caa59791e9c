// Values: see value.h.
#include "jinja/value.h"

#include <cstring>

#include "jinja/object.h"
#include "jinja/text.h"

namespace quenla::jinja {

const Value* Dict::find(const Value& key) const {
  for (const auto& [k, v] : items)
    if (equals(k, key)) return &v;
  return nullptr;
}

const Value* Dict::find(std::string_view key) const {
  for (const auto& [k, v] : items)
    if (k.is_string() && k.as_string() == key) return &v;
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

Value Value::undefined(std::string_view name) {
  Value v;
  v.s_ = name;
  return v;
}

Value Value::undefined(std::string_view name, std::shared_ptr<void> keep) {
  Value v;
  v.s_ = name;
  v.ref_ = std::move(keep);
  return v;
}

Value Value::none() {
  Value v;
  v.kind_ = Kind::None;
  return v;
}

Value Value::boolean(bool b) {
  Value v;
  v.kind_ = Kind::Bool;
  v.b_ = b;
  return v;
}

Value Value::integer(Int i) {
  Value v;
  v.kind_ = Kind::Int;
  v.i_ = i;
  return v;
}

Value Value::number(double f) {
  Value v;
  v.kind_ = Kind::Float;
  v.f_ = f;
  return v;
}

Value Value::string(std::string s) {
  Value v;
  v.kind_ = Kind::String;
  auto owned = std::make_shared<std::string>(std::move(s));
  v.s_ = *owned;
  v.ref_ = std::move(owned);
  return v;
}

Value Value::borrowed_string(std::string_view s) {
  Value v;
  v.kind_ = Kind::String;
  v.s_ = s;
  return v;
}

Value Value::list(List items, bool is_tuple) {
  Value v;
  v.kind_ = Kind::List;
  v.tuple_ = is_tuple;
  v.ref_ = std::make_shared<List>(std::move(items));
  return v;
}

Value Value::dict(Dict d) {
  Value v;
  v.kind_ = Kind::Dict;
  v.ref_ = std::make_shared<Dict>(std::move(d));
  return v;
}

Value Value::json(const Json& j) {
  switch (j.type()) {
    case Json::value_t::null:
      return none();
    case Json::value_t::boolean:
      return boolean(j.get_ref<const Json::boolean_t&>());
    case Json::value_t::number_integer:
      return integer(j.get_ref<const Json::number_integer_t&>());
    case Json::value_t::number_unsigned:
      return integer(j.get_ref<const Json::number_unsigned_t&>());
    case Json::value_t::number_float:
      return number(j.get_ref<const Json::number_float_t&>());
    case Json::value_t::string:
      return borrowed_string(j.get_ref<const Json::string_t&>());
    case Json::value_t::array:
    case Json::value_t::object: {
      Value v;
      v.kind_ = Kind::Json;
      v.j_ = &j;
      return v;
    }
    default:
      return undefined();
  }
}

Value Value::object(std::shared_ptr<Object> o) {
  Value v;
  v.kind_ = Kind::Object;
  v.ref_ = std::move(o);
  return v;
}

bool Value::is_list() const {
  return kind_ == Kind::List || (kind_ == Kind::Json && j_->is_array());
}

bool Value::is_mapping() const {
  return kind_ == Kind::Dict || (kind_ == Kind::Json && j_->is_object());
}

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

bool Value::truthy() const {
  switch (kind_) {
    case Kind::Undefined:
    case Kind::None:
      return false;
    case Kind::Bool:
      return b_;
    case Kind::Int:
      return i_ != 0;
    case Kind::Float:
      return f_ != 0.0;
    case Kind::String:
      return !s_.empty();
    case Kind::List:
      return !as_list().empty();
    case Kind::Dict:
      return !as_dict().items.empty();
    case Kind::Json:
      return !j_->empty();
    case Kind::Object:
      return true;
  }
  return false;
}

size_t Value::length() const {
  switch (kind_) {
    case Kind::String:
      return text::count_code_points(s_);
    case Kind::List:
      return as_list().size();
    case Kind::Dict:
      return as_dict().items.size();
    case Kind::Json:
      return j_->size();
    case Kind::Object:
      if (as_object().kind() == Object::Kind::Namespace)
        return static_cast<const Namespace&>(as_object()).attrs.items.size();
      return 0;
    default:
      return 0;
  }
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
      out = std::string(s_);
      return true;
    case Kind::Json:
      out = *j_;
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

void append_json_repr(const Json& j, std::string& out, bool as_repr) {
  switch (j.type()) {
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : j) {
        if (!first) out += ", ";
        first = false;
        append_json_repr(item, out, true);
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
        append_json_repr(v, out, true);
      }
      out += '}';
      break;
    }
    default:
      if (as_repr)
        append_repr(Value::json(j), out);
      else
        append_str(Value::json(j), out);
  }
}

}  // namespace

void append_str(const Value& v, std::string& out) {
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
        append_repr(l[i], out);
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
        append_repr(k, out);
        out += ": ";
        append_repr(val, out);
      }
      out += '}';
      break;
    }
    case Value::Kind::Json:
      append_json_repr(v.as_json(), out, false);
      break;
    case Value::Kind::Object:
      v.as_object().repr(out);
      break;
  }
}

std::string to_str(const Value& v) {
  if (v.is_string()) return std::string(v.as_string());
  std::string out;
  append_str(v, out);
  return out;
}

void append_repr(const Value& v, std::string& out) {
  if (v.is_string())
    text::append_string_repr(v.as_string(), out);
  else if (v.is_undefined())
    out += "Undefined";
  else
    append_str(v, out);
}

namespace {

bool json_equals(const Json& a, const Value& b);

bool list_equals(const Value& a, const Value& b) {
  if (a.is_tuple() != b.is_tuple()) return false;
  size_t n = a.length();
  if (n != b.length()) return false;
  if (a.kind() == Value::Kind::Json) {
    if (b.kind() == Value::Kind::Json) return a.as_json() == b.as_json();
    for (size_t i = 0; i < n; ++i)
      if (!json_equals(a.as_json()[i], b.as_list()[i])) return false;
    return true;
  }
  if (b.kind() == Value::Kind::Json) return list_equals(b, a);
  for (size_t i = 0; i < n; ++i)
    if (!equals(a.as_list()[i], b.as_list()[i])) return false;
  return true;
}

bool json_equals(const Json& a, const Value& b) { return equals(Value::json(a), b); }

// Looks `key` up in a mapping value.
const Value* dict_lookup(const Value& m, const Value& key, Value& scratch) {
  if (m.kind() == Value::Kind::Dict) return m.as_dict().find(key);
  if (!key.is_string()) return nullptr;
  const auto& obj = m.as_json().get_ref<const Json::object_t&>();
  for (const auto& [k, v] : obj) {
    if (k == key.as_string()) {
      scratch = Value::json(v);
      return &scratch;
    }
  }
  return nullptr;
}

bool mapping_equals(const Value& a, const Value& b) {
  if (a.length() != b.length()) return false;
  if (a.kind() == Value::Kind::Json && b.kind() == Value::Kind::Json)
    return a.as_json() == b.as_json();
  if (a.kind() == Value::Kind::Json) return mapping_equals(b, a);
  for (const auto& [k, v] : a.as_dict().items) {
    Value scratch;
    const Value* other = dict_lookup(b, k, scratch);
    if (other == nullptr || !equals(v, *other)) return false;
  }
  return true;
}

}  // namespace

bool equals(const Value& a, const Value& b) {
  if (a.is_number() && b.is_number()) {
    if (a.is_float() || b.is_float()) return a.as_float() == b.as_float();
    return a.as_int() == b.as_int();
  }
  if (a.is_string() && b.is_string()) return a.as_string() == b.as_string();
  if (a.is_list() && b.is_list()) return list_equals(a, b);
  if (a.is_mapping() && b.is_mapping()) return mapping_equals(a, b);
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Value::Kind::Undefined:
    case Value::Kind::None:
      return true;
    case Value::Kind::Object:
      return a.shared() == b.shared();
    default:
      return false;
  }
}

void Namespace::repr(std::string& out) const {
  out += "<Namespace {";
  bool first = true;
  for (const auto& [k, v] : attrs.items) {
    if (!first) out += ", ";
    first = false;
    append_repr(k, out);
    out += ": ";
    append_repr(v, out);
  }
  out += "}>";
}

bool Namespace::get_attr(std::string_view name, Value& out) {
  const Value* v = attrs.find(name);
  if (v == nullptr) return false;
  out = *v;
  return true;
}

void Namespace::set(std::string_view name, Value v) {
  for (auto& [k, val] : attrs.items) {
    if (k.as_string() == name) {
      val = std::move(v);
      return;
    }
  }
  attrs.items.emplace_back(Value::string(std::string(name)), std::move(v));
}

}  // namespace quenla::jinja
