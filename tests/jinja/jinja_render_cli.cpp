// A command-line front end to the Jinja engine for the differential test:
//   jinja_render_cli TEMPLATE_FILE CONTEXT_FILE
// prints the rendered text and exits 0, or prints "error: ..." to stderr and
// exits 1. The environment is the one prompt rendering uses: trim_blocks and
// lstrip_blocks on, the final newline dropped.
#include <fstream>
#include <iostream>
#include <sstream>

#include "jinja/environment.h"

namespace {

bool read_file(const char* path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  out = s.str();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: jinja_render_cli TEMPLATE_FILE CONTEXT_FILE\n";
    return 2;
  }
  std::string source, context_text;
  if (!read_file(argv[1], source) || !read_file(argv[2], context_text)) {
    std::cerr << "error: cannot read the input files\n";
    return 2;
  }
  quenla::jinja::Json context = quenla::jinja::Json::parse(context_text, nullptr, false);
  if (context.is_discarded() || !context.is_object()) {
    std::cerr << "error: the context is not a JSON object\n";
    return 2;
  }
  quenla::jinja::Environment env;
  env.trim_blocks = true;
  env.lstrip_blocks = true;
  auto result = env.render(source, context);
  if (!result.ok()) {
    std::cerr << "error: " << result.error().to_string() << "\n";
    return 1;
  }
  std::cout << result.output();
  return 0;
}
