// The conversation the built-in template benchmarks render: rounds of the
// tools_cited conversation of the template tests' corpus (question, plan with
// two calls, two results, cited answer, follow-up), each round's call ids
// made its own, with the two documents of the documents conversation. Five
// rounds are 30 messages, 500 rounds 3,000.
#pragma once

#include <string>

#include "template_test_support.h"

namespace quenla::bench {

inline json::JsonValue corpus_file(const std::string& name) {
  return json::parse_json(
             templating::testing::read_file(std::string(QUENLA_TEMPLATE_CORPUS_DIR) + "/" + name))
      .value();
}

inline json::JsonValue builtin_workload(int rounds = 5) {
  using json::JsonValue;
  JsonValue options = corpus_file("tools_cited.json").at("options");
  const JsonValue round = options.at("messages");
  JsonValue messages = JsonValue::array();
  for (int r = 0; r < rounds; ++r) {
    const std::string suffix = "-" + std::to_string(r);
    for (JsonValue message : round) {
      if (message.contains("tool_call_id"))
        message["tool_call_id"] = message["tool_call_id"].get<std::string>() + suffix;
      if (message.contains("tool_calls")) {
        for (JsonValue& call : message["tool_calls"])
          call["id"] = call["id"].get<std::string>() + suffix;
      }
      messages.push_back(std::move(message));
    }
  }
  options["messages"] = std::move(messages);
  options["documents"] = corpus_file("documents.json").at("options").at("documents");
  options["dev_instruction"] = "Answer with the figures the tools return and cite them.";
  return options;
}

}  // namespace quenla::bench
