// The two halves of serving a format-4 model: renders the prompt of a short
// conversation (system, user, a tool call and its result, a cited answer,
// a follow-up question) through the C interface and prints it, then streams
// a model answer (reasoning, then an answer with a citation) through a
// filter, one token per write, and prints what each write and the final
// flush return.
#include <cstdio>
#include <string>
#include <vector>

#include "parsing/filter.h"
#include "quenla.h"

namespace {

using quenla::parsing::FilterAggregatedResult;

void print(const std::string& token, const FilterAggregatedResult& r) {
  std::printf("%-22s", ("\"" + token + "\"").c_str());
  if (r.reasoning) std::printf(" reasoning=\"%s\"", r.reasoning->c_str());
  if (r.content) std::printf(" content=\"%s\"", r.content->c_str());
  for (const auto& c : r.citations) {
    std::printf(" citation=[%zu,%zu) \"%s\" sources:", c.start_index, c.end_index, c.text.c_str());
    for (const auto& s : c.sources) {
      std::printf(" %zu:[", s.tool_call_index);
      for (std::size_t i = 0; i < s.tool_result_indices.size(); ++i) {
        std::printf("%s%zu", i ? "," : "", s.tool_result_indices[i]);
      }
      std::printf("]");
    }
  }
  std::printf("\n");
}

// Renders the conversation with the built-in format-4 template; returns
// false when the library reports an error.
bool render_prompt() {
  // Content items: type 1 is text, 4 a document (a JSON object text).
  const auto text = [](const char* t) {
    return CContent{1, t, nullptr, nullptr, nullptr, nullptr, 0};
  };
  CContent system_text = text("Answer in one sentence.");
  CContent question = text("What is the capital of France?");
  CContent plan = text("I will look it up.");  // a chatbot's text beside tool calls is its plan
  // The tool the model may call, and the call it made.
  CTool search{"search", "Searches the web and returns the matching pages.",
               "{\"type\": \"object\", \"properties\": {\"query\": {\"type\": \"string\"}}, "
               "\"required\": [\"query\"]}"};
  CToolCall call{"call_1", "search", "{\"query\": \"capital of France\"}"};
  CContent result{4,
                  nullptr,
                  nullptr,
                  nullptr,
                  "{\"id\": \"doc_1\", \"text\": \"Paris is the capital of France.\"}",
                  nullptr,
                  0};
  CContent answer = text("The capital of France is Paris.");
  // "Paris" (characters 25 to 30) cites result 0 of tool call 0.
  size_t result_indices[] = {0};
  CSource source{0, result_indices, 1};
  CFilterCitation citation{25, 30, nullptr, &source, 1, false};
  CContent follow_up = text("Remind me, which city was it?");

  CMessage messages[6]{};
  messages[0] = {1, &system_text, 1, nullptr, 0, nullptr, nullptr, 0};  // system
  messages[1] = {2, &question, 1, nullptr, 0, nullptr, nullptr, 0};     // user
  messages[2] = {3, &plan, 1, &call, 1, nullptr, nullptr, 0};           // chatbot
  messages[3] = {4, &result, 1, nullptr, 0, "call_1", nullptr, 0};      // tool
  messages[4] = {3, &answer, 1, nullptr, 0, nullptr, &citation, 1};     // chatbot
  messages[5] = {2, &follow_up, 1, nullptr, 0, nullptr, nullptr, 0};    // user

  CRenderVlr4Options options{};
  options.messages = messages;
  options.messages_len = 6;
  options.available_tools = &search;
  options.available_tools_len = 1;
  options.template_ = "";  // "": the built-in template
  options.template_jinja = "";
  CRenderResult* prompt = quenla_render_vlr4(&options);
  const bool ok = prompt->error == nullptr;
  if (ok) {
    std::printf("---- prompt ----\n%s\n---- end of prompt ----\n\n", prompt->result);
  } else {
    std::fprintf(stderr, "render failed: %s\n", prompt->error);
  }
  quenla_render_result_free(prompt);
  return ok;
}

}  // namespace

int main() {
  if (!render_prompt()) return 1;
  const std::vector<std::string> tokens = {"<|START_THINKING|>",
                                           "The",
                                           " user",
                                           " asks",
                                           " about",
                                           " Paris",
                                           ".",
                                           "<|END_THINKING|>",
                                           "<|START_RESPONSE|>",
                                           "Paris",
                                           " is",
                                           " the",
                                           " capital",
                                           " of",
                                           " <",
                                           "zv",
                                           ">",
                                           "France",
                                           "</",
                                           "zv",
                                           ": ",
                                           "0",
                                           ":[",
                                           "0",
                                           "]>",
                                           ".",
                                           "<|END_RESPONSE|>"};
  quenla::parsing::FilterImpl filter =
      quenla::parsing::new_filter(quenla::parsing::FilterOptions().vlr4());
  for (const std::string& token : tokens) {
    print(token, quenla::parsing::aggregate(filter.write_text(token)));
  }
  print("(flush)", filter.flush_partials());
  return 0;
}
