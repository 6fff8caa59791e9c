// The caller's fields: see fields.h.
#include "templating/fields.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "json/fast_reader.h"

namespace quenla::templating {

using json::JsonValue;

namespace {

// Builds the Jinja engine's values from the events of a document whose root
// is an object, whose members go straight into `root`. Strings and keys are
// borrowed from the document. Stops (for the caller to read the text as a
// tree instead) on a root that is not an object and on nesting deeper than
// kMaxNesting, well below what the engine's values allow.
class JinjaEvents final : public json::JsonEvents {
 public:
  explicit JinjaEvents(jinja::Dict& root) : root_(root), root_start_(root.items.size()) {
    frames_.reserve(kMaxNesting);  // frames are large: never moved
  }

  bool null() override { return put(jinja::Value::none()); }
  bool boolean(bool value) override { return put(jinja::Value::boolean(value)); }
  bool integer(std::int64_t value) override { return put(jinja::Value::integer(value)); }
  bool unsigned_integer(std::uint64_t value) override { return put(jinja::Value::integer(value)); }
  bool floating(double value) override { return put(jinja::Value::number(value)); }
  bool string(std::string_view text) override { return put(jinja::Value::borrowed_string(text)); }

  bool start_array(std::size_t size) override {
    if (frames_.empty() || frames_.size() >= kMaxNesting) return false;
    frames_.emplace_back();
    frames_.back().list.reserve(size);
    return true;
  }
  bool end_array() override {
    jinja::Value list = jinja::Value::list(std::move(frames_.back().list));
    frames_.pop_back();
    return put(std::move(list));
  }
  bool start_object(std::size_t size) override {
    if (frames_.size() >= kMaxNesting || (frames_.empty() && started_)) return false;
    const bool is_root = frames_.empty();
    started_ = true;
    frames_.emplace_back();
    Frame& frame = frames_.back();
    frame.object = true;
    frame.root = is_root;
    frame.start = is_root ? root_start_ : 0;
    dict_of(frame).items.reserve(frame.start + size + (is_root ? kRootRoom : 0));
    return true;
  }
  bool key(std::string_view text) override {
    frames_.back().key = text;
    return true;
  }
  bool end_object() override {
    if (frames_.back().root) {
      frames_.pop_back();
      return true;
    }
    jinja::Value dict = jinja::Value::dict(std::move(frames_.back().dict));
    frames_.pop_back();
    return put(std::move(dict));
  }

 private:
  static constexpr std::size_t kMaxNesting = 32;
  // Room for the keys the context writes after the caller's.
  static constexpr std::size_t kRootRoom = 32;
  // Objects up to this many members find a repeated key by a scan.
  static constexpr std::size_t kScanMembers = 16;

  struct Frame {
    bool object = false;
    bool root = false;
    std::size_t start = 0;  // the first member of this object in its dict
    std::string_view key;   // the key of the member being read
    jinja::List list;
    jinja::Dict dict;
    std::unordered_map<std::string_view, std::size_t> index;  // for large objects
  };

  jinja::Dict& dict_of(Frame& frame) { return frame.root ? root_ : frame.dict; }

  // The position of the member `key` of the object in `frame`, or npos.
  std::size_t find_member(Frame& frame, std::string_view key) {
    auto& items = dict_of(frame).items;
    const std::size_t count = items.size() - frame.start;
    if (count <= kScanMembers) {
      for (std::size_t i = frame.start; i < items.size(); ++i) {
        if (jinja::same_text(items[i].first.as_string(), key)) return i;
      }
      return std::string_view::npos;
    }
    if (frame.index.empty()) {
      for (std::size_t i = frame.start; i < items.size(); ++i) {
        frame.index.emplace(items[i].first.as_string(), i);
      }
    }
    const auto found = frame.index.find(key);
    return found == frame.index.end() ? std::string_view::npos : found->second;
  }

  bool put(jinja::Value value) {
    if (frames_.empty()) return false;  // a root that is not an object
    Frame& frame = frames_.back();
    if (!frame.object) {
      frame.list.push_back(std::move(value));
      return true;
    }
    auto& items = dict_of(frame).items;
    // A repeated key keeps its first position and takes the last value.
    const std::size_t at = find_member(frame, frame.key);
    if (at != std::string_view::npos) {
      items[at].second = std::move(value);
      return true;
    }
    if (!frame.index.empty()) frame.index.emplace(frame.key, items.size());
    items.emplace_back(jinja::Value::borrowed_string(frame.key), std::move(value));
    return true;
  }

  jinja::Dict& root_;
  std::size_t root_start_;
  bool started_ = false;
  std::vector<Frame> frames_;
};

}  // namespace

CallerFields::CallerFields(JsonValue object)
    : object_(std::make_shared<const JsonValue>(std::move(object))) {}

CallerFields CallerFields::from_text(std::string text) {
  CallerFields fields;
  fields.text_ = std::make_shared<const std::string>(std::move(text));
  return fields;
}

std::shared_ptr<const JsonValue> CallerFields::tree() const {
  if (object_) return object_;
  if (text_) {
    auto parsed = json::parse_json(*text_);
    if (parsed && parsed->is_object()) return std::make_shared<const JsonValue>(*std::move(parsed));
  }
  return std::make_shared<const JsonValue>(JsonValue::object());
}

void append_jinja_fields(const CallerFields& fields, jinja::Dict& members,
                         std::shared_ptr<const void>& keep) {
  const std::size_t start = members.items.size();
  if (fields.text_) {
    auto reader = std::make_shared<json::FastReader>();
    JinjaEvents events(members);
    if (reader->read(*fields.text_, events)) {
      keep = std::move(reader);
      return;
    }
    members.items.erase(members.items.begin() + static_cast<std::ptrdiff_t>(start),
                        members.items.end());
  }
  // The fields as JSON values, borrowed from their object.
  std::shared_ptr<const JsonValue> tree = fields.tree();
  members.items.reserve(start + tree->size());
  for (const auto& [key, value] : tree->items()) {
    members.items.emplace_back(jinja::Value::borrowed_string(key), jinja::Value::json(value));
  }
  keep = std::move(tree);
}

}  // namespace quenla::templating
