// What the two command-line drivers of the differential test share (one
// driver per template engine):
//
//   DRIVER [--OPTION[=VALUE]...] TEMPLATE_FILE CONTEXT_FILE
//
// renders the template with the JSON object in CONTEXT_FILE as its variables
// and prints the output to stdout (exit 0), or prints "error: " and the
// engine's message to stderr (exit 1). Wrong usage, an unknown option, an
// unreadable file or a context that is not a JSON object exit 2.
#pragma once

#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace quenla::differential {

struct DriverInput {
  std::string source;
  nlohmann::ordered_json context;
  // The options given, by name (without "--"), each with its value ("" when
  // it has none).
  std::map<std::string, std::string> options;
};

// Renders `input`: sets `output` and returns true, or sets `error` (the
// engine's message) and returns false.
using DriverRender =
    std::function<bool(const DriverInput& input, std::string& output, std::string& error)>;

inline bool read_file(const char* path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  out = s.str();
  return true;
}

// The drivers' main(): `options` lists the option names the driver knows,
// each with a line of help.
inline int driver_main(int argc, char** argv, std::string_view name,
                       const std::map<std::string, std::string>& options,
                       const DriverRender& render) {
  auto usage = [&] {
    std::cerr << "usage: " << name << " [--OPTION[=VALUE]...] TEMPLATE_FILE CONTEXT_FILE\n";
    for (const auto& [option, help] : options)
      std::cerr << "  --" << option << "  " << help << "\n";
    return 2;
  };
  DriverInput input;
  std::vector<const char*> files;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.substr(0, 2) != "--") {
      files.push_back(argv[i]);
      continue;
    }
    arg.remove_prefix(2);
    size_t eq = arg.find('=');
    std::string option(arg.substr(0, eq));
    if (options.find(option) == options.end()) return usage();
    input.options[option] = eq == std::string_view::npos ? "" : std::string(arg.substr(eq + 1));
  }
  if (files.size() != 2) return usage();
  std::string context_text;
  if (!read_file(files[0], input.source) || !read_file(files[1], context_text)) {
    std::cerr << name << ": cannot read the input files\n";
    return 2;
  }
  input.context = nlohmann::ordered_json::parse(context_text, nullptr, false);
  if (input.context.is_discarded() || !input.context.is_object()) {
    std::cerr << name << ": the context is not a JSON object\n";
    return 2;
  }
  std::string output, error;
  if (!render(input, output, error)) {
    std::cerr << "error: " << error << "\n";
    return 1;
  }
  std::cout.write(output.data(), static_cast<std::streamsize>(output.size()));
  return 0;
}

}  // namespace quenla::differential
