// liquid_render: renders one template with one JSON context, for the
// differential test. Usage: liquid_render TEMPLATE_FILE CONTEXT_FILE
// Prints the output and exits 0, or prints "ERROR: <message>" and exits 1.
// Exit code 2 means the program was used wrongly or a file could not be read.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "liquid/liquid.h"

namespace {

bool read_file(const char* path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: liquid_render TEMPLATE_FILE CONTEXT_FILE\n";
    return 2;
  }
  std::string tpl, ctx_text;
  if (!read_file(argv[1], tpl) || !read_file(argv[2], ctx_text)) {
    std::cerr << "cannot read input files\n";
    return 2;
  }
  nlohmann::ordered_json ctx = nlohmann::ordered_json::parse(ctx_text, nullptr, false);
  if (ctx.is_discarded()) {
    std::cerr << "context is not valid JSON\n";
    return 2;
  }
  const quenla::liquid::RenderResult r = quenla::liquid::render(tpl, ctx);
  if (!r.ok()) {
    std::cout << "ERROR: " << r.error->to_string();
    return 1;
  }
  std::cout.write(r.output.data(), static_cast<std::streamsize>(r.output.size()));
  return 0;
}
