// The caller's fields benchmark: render_vlr4 of the shared anchor (its
// 20 KB Jinja text, its 7 KB context as additional_template_fields) with
// the fields given as JSON text, as the C door gives them, against the same
// fields parsed into a JSON tree first, as the C door did before it kept
// the text. Both rows parse the template and build the context on every
// call. The render writes its own "messages" and "tools", so the anchor's
// variables of those names are renamed, in its text and in its context.
//
// Run pinned to one CPU, rows interleaved: taskset -c 5 fields_bench
//   --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true
//   --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <cctype>
#include <string>

#include "bench_support.h"
#include "json/json.h"
#include "templating/render.h"

namespace {

namespace tpl = quenla::templating;
using quenla::json::JsonValue;

bool word_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// `text` with every whole word `from` replaced by `to`.
std::string rename_word(const std::string& text, const std::string& from, const std::string& to) {
  std::string out;
  std::size_t at = 0;
  for (std::size_t found; (found = text.find(from, at)) != std::string::npos;) {
    const std::size_t end = found + from.size();
    const bool whole = (found == 0 || !word_char(text[found - 1])) &&
                       (end == text.size() || !word_char(text[end]));
    out.append(text, at, end - at - (whole ? from.size() : 0));
    if (whole) out += to;
    at = end;
  }
  return out + text.substr(at);
}

struct Anchor {
  std::string text;
  std::string fields;
  Anchor() {
    const std::string dir = quenla::bench::bench_dir();
    text = rename_word(
        rename_word(quenla::bench::read_file(dir + "/anchor.jinja"), "messages", "anchor_messages"),
        "tools", "anchor_tools");
    JsonValue context =
        quenla::json::parse_json(quenla::bench::read_file(dir + "/anchor.json")).value();
    JsonValue renamed = JsonValue::object();
    for (auto& [key, value] : context.items()) {
      renamed[key == "messages" ? "anchor_messages"
              : key == "tools"  ? "anchor_tools"
                                : key] = value;
    }
    fields = quenla::json::write_json(renamed).value();
  }
};

const Anchor& anchor() {
  static const Anchor a;
  return a;
}

tpl::RenderVlr4Options options() {
  tpl::RenderVlr4Options o;
  o.use_jinja = true;
  o.template_jinja = anchor().text;
  return o;
}

void BM_FieldsAsText(benchmark::State& state) {
  tpl::RenderVlr4Options o = options();
  for (auto _ : state) {
    o.additional_template_fields = tpl::CallerFields::from_text(anchor().fields);
    benchmark::DoNotOptimize(tpl::render_vlr4(o).value());
  }
}
BENCHMARK(BM_FieldsAsText);

void BM_FieldsAsTree(benchmark::State& state) {
  tpl::RenderVlr4Options o = options();
  for (auto _ : state) {
    o.additional_template_fields = quenla::json::parse_json(anchor().fields).value();
    benchmark::DoNotOptimize(tpl::render_vlr4(o).value());
  }
}
BENCHMARK(BM_FieldsAsTree);

}  // namespace

int main(int argc, char** argv) {
  quenla::bench::keep_freed_memory();
  quenla::bench::run_rows(argc, argv);
  return 0;
}
