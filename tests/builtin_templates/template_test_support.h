// Rendering through the built-in templates by name, for the tests of the
// texts: options come as JSON (as the Python module takes them) and the name
// of a built-in text chooses the format and the template.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "templating/render.h"

namespace quenla::templating::testing {

// The format of a built-in text: 3, 4 or 5.
inline int format_of(std::string_view name) {
  if (name == "velor3.liquid" || name.starts_with("vlr3-")) return 3;
  if (name == "velor4.liquid" || name.starts_with("vlr4")) return 4;
  return 5;
}

// The built-in texts of one format.
inline const std::vector<std::string>& builtin_names(int format) {
  static const std::vector<std::string> names[3] = {
      {"velor3.liquid", "vlr3-v1.jinja", "vlr3-v2.jinja", "vlr3-v3.jinja"},
      {"velor4.liquid", "vlr4-v1.jinja", "vlr4-v2.jinja", "vlr4_hf.jinja"},
      {"vlr5.jinja", "vlr5-strict.jinja", "vlr5-no-escape.jinja"}};
  return names[format - 3];
}

// The options record that renders through the built-in text `name`, such
// as "velor3.liquid" or "vlr5-strict.jinja": `options` (a JSON object of the
// record of that format) with the engine and template id that choose it.
struct BuiltinOptions {
  int format = 3;
  RenderVlr3Options vlr3;
  RenderVlr4Options vlr4;  // formats 4 and 5
};

inline BuiltinOptions builtin_options(std::string_view name, const json::JsonValue& options) {
  BuiltinOptions b;
  b.format = format_of(name);
  const bool liquid = name.ends_with(".liquid");
  const std::string id(name.substr(0, name.find('.')));
  if (b.format == 3) {
    b.vlr3 = read_render_vlr3_options(options).value();
    if (!liquid) b.vlr3.use_jinja = true, b.vlr3.template_id = id;
  } else {
    b.vlr4 = read_render_vlr4_options(options).value();
    if (!liquid) b.vlr4.use_jinja = b.format == 4, b.vlr4.template_id = id;
  }
  return b;
}

inline Result<std::string, QuenlaError> render(const BuiltinOptions& b) {
  if (b.format == 3) return render_vlr3(b.vlr3);
  return b.format == 4 ? render_vlr4(b.vlr4) : render_vlr5(b.vlr4);
}

inline Result<RenderPlan, QuenlaError> render_plan_of(const BuiltinOptions& b) {
  if (b.format == 3) return build_render_plan_vlr3(b.vlr3);
  return b.format == 4 ? build_render_plan_vlr4(b.vlr4) : build_render_plan_vlr5(b.vlr4);
}

inline Result<std::string, QuenlaError> render_builtin_value(std::string_view name,
                                                             const json::JsonValue& options) {
  return render(builtin_options(name, options));
}

// The same with the options as JSON text.
inline Result<std::string, QuenlaError> render_builtin(std::string_view name,
                                                       std::string_view options) {
  return render_builtin_value(name, json::parse_json(options).value());
}

// The prompt, for options that render without fault.
inline std::string prompt_of_value(std::string_view name, const json::JsonValue& options) {
  auto prompt = render_builtin_value(name, options);
  if (!prompt) throw std::runtime_error(std::string(name) + ": " + prompt.error().display());
  return std::move(prompt).value();
}

inline std::string prompt_of(std::string_view name, std::string_view options) {
  return prompt_of_value(name, json::parse_json(options).value());
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A prose block of the built-in texts as they hold it, assembled by the
// build beside the texts.
inline std::string prose(std::string_view name) {
  return read_file(std::string(QUENLA_BUILTIN_TEMPLATE_DIR) + "/prose/" + std::string(name));
}

// One conversation of corpus/ rendered through one built-in text: the
// corpus file's "options" with the keys of its format's record ("vlr3" or
// "vlr4") laid over them. A file's "formats" (default 3, 4 and 5) says which
// texts render it. prompts_test.py reads the corpus by the same rules.
struct CorpusCase {
  std::string conversation;  // the file name without ".json"
  std::string name;          // the built-in text
  json::JsonValue options;
};

inline std::vector<CorpusCase> corpus_cases() {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(QUENLA_TEMPLATE_CORPUS_DIR)) {
    if (entry.path().extension() == ".json") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  std::vector<CorpusCase> cases;
  for (const auto& file : files) {
    const json::JsonValue conversation = json::parse_json(read_file(file.string())).value();
    json::JsonValue formats = conversation.value("formats", json::JsonValue::array({3, 4, 5}));
    for (const auto& format : formats) {
      json::JsonValue options = conversation.at("options");
      const json::JsonValue own =
          conversation.value(format == 3 ? "vlr3" : "vlr4", json::JsonValue::object());
      for (const auto& [key, value] : own.items()) options[key] = value;
      for (const std::string& name : builtin_names(format.get<int>())) {
        cases.push_back({file.stem().string(), name, options});
      }
    }
  }
  return cases;
}

// The text between the first `from` and the next `to` after it (both
// excluded), or "" when either is missing.
inline std::string between(std::string_view text, std::string_view from, std::string_view to) {
  const std::size_t start = text.find(from);
  if (start == std::string_view::npos) return {};
  const std::size_t end = text.find(to, start + from.size());
  if (end == std::string_view::npos) return {};
  return std::string(text.substr(start + from.size(), end - start - from.size()));
}

inline constexpr std::string_view kOpenChatbot = "<|START_OF_TURN_TOKEN|><|CHATBOT_TOKEN|>";

}  // namespace quenla::templating::testing
