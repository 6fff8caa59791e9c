// The eleven built-in texts are all compiled in and each one parses in its
// engine; the map written beside each assembled text tells true origins.
// What they render is held by the golden prompts of this folder.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "jinja/environment.h"
#include "liquid/liquid.h"
#include "template_test_support.h"
#include "templating/builtin_templates.h"

namespace {

using quenla::templating::builtin_template;

constexpr const char* kAllTexts[] = {"velor3.liquid",     "velor4.liquid",       "vlr3-v1.jinja",
                                     "vlr3-v2.jinja",     "vlr3-v3.jinja",       "vlr4-v1.jinja",
                                     "vlr4-v2.jinja",     "vlr4_hf.jinja",       "vlr5.jinja",
                                     "vlr5-strict.jinja", "vlr5-no-escape.jinja"};

constexpr const char* kJinjaTexts[] = {
    "vlr3-v1.jinja", "vlr3-v2.jinja", "vlr3-v3.jinja",     "vlr4-v1.jinja",       "vlr4-v2.jinja",
    "vlr4_hf.jinja", "vlr5.jinja",    "vlr5-strict.jinja", "vlr5-no-escape.jinja"};

TEST(BuiltinTexts, JinjaTextsParse) {
  for (const char* name : kJinjaTexts) {
    SCOPED_TRACE(name);
    auto text = builtin_template(name);
    ASSERT_TRUE(text.has_value());
    quenla::jinja::Environment env;
    env.trim_blocks = true;
    env.lstrip_blocks = true;
    env.add_filter(
        "tojson", [](const quenla::jinja::Value& v, auto) { return quenla::jinja::CallResult(v); });
    auto error = env.add_template("chat_template.jinja", std::string(*text));
    EXPECT_FALSE(error.has_value()) << error->to_string();
  }
}

TEST(BuiltinTexts, LiquidTextsRenderAnEmptyContext) {
  for (auto name : {quenla::templating::kVelor3LiquidFile, quenla::templating::kVelor4LiquidFile}) {
    SCOPED_TRACE(name);
    auto text = builtin_template(name);
    ASSERT_TRUE(text.has_value());
    auto result = quenla::liquid::render(*text, nlohmann::ordered_json::object());
    ASSERT_TRUE(result.ok()) << result.error().to_string();
    EXPECT_EQ(result.value().rfind("<BOS_TOKEN>", 0), 0u);
  }
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  if (text.empty() || text.ends_with('\n')) lines.emplace_back();
  return lines;
}

// NAME.map in the build tree: line N holds the "source:line" origins of line
// N of the text, a tab and that line. A line that comes whole from one prose
// line is that line of the source, so an origin that is off by the comment
// line, or names the wrong source, shows.
TEST(BuiltinTexts, MapsTellWhereEachLineComesFrom) {
  using quenla::templating::testing::read_file;
  const std::string dir = QUENLA_BUILTIN_TEMPLATE_DIR;
  std::size_t prose_lines = 0;
  for (const char* name : kAllTexts) {
    SCOPED_TRACE(name);
    const std::string text = read_file(dir + "/" + name);
    EXPECT_EQ(text, builtin_template(name).value());
    const std::vector<std::string> lines = lines_of(text);
    std::vector<std::string> map = lines_of(read_file(dir + "/" + name + ".map"));
    ASSERT_EQ(map.back(), "");
    map.pop_back();
    ASSERT_EQ(map.size(), lines.size());
    for (std::size_t n = 0; n < lines.size(); ++n) {
      SCOPED_TRACE(map[n]);
      const std::size_t tab = map[n].find('\t');
      ASSERT_NE(tab, std::string::npos);
      EXPECT_EQ(map[n].substr(tab + 1), lines[n]);
      std::istringstream origins(map[n].substr(0, tab));
      std::vector<std::pair<std::string, std::size_t>> sources;
      for (std::string origin; origins >> origin;) {
        const std::size_t colon = origin.rfind(':');
        ASSERT_NE(colon, std::string::npos);
        sources.emplace_back(origin.substr(0, colon), std::stoul(origin.substr(colon + 1)));
      }
      ASSERT_FALSE(sources.empty());
      for (const auto& [source, line] : sources) {
        const std::vector<std::string> source_lines =
            lines_of(read_file(std::string(QUENLA_TEMPLATE_SOURCE_DIR) + "/" + source));
        ASSERT_LE(line, source_lines.size());
        if (sources.size() == 1 && source.starts_with("prose/")) {
          EXPECT_EQ(source_lines[line - 1], lines[n]);
          ++prose_lines;
        }
      }
    }
  }
  EXPECT_GT(prose_lines, 0u);
}

}  // namespace
