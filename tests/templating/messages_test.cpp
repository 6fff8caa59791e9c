// The message model: numbering, merged tool entries, escaping, citation
// tags and the conversion's errors, shown in the Liquid templates' form.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "conversation/records.h"
#include "json/json.h"
#include "templating/context.h"
#include "templating/messages.h"

namespace quenla::templating {
namespace {

// Parses and reads a conversation; the callers pass only conversations expected to read without
// error.
std::vector<Message> messages(std::string_view text) {
  return conversation::read_messages(json::parse_json(text).value()).value();
}

// One line per template message: the role, then " type:data" per content
// item, " call:TEXT" per tool call and " N=[doc|doc]" per tool result.
std::string summary(const std::vector<JsonValue>& entries) {
  // For example, an entry with role TOOL and one result for id 1 holding documents a and b gives
  // "TOOL 1=[a|b]".
  std::string out;
  for (const JsonValue& e : entries) {
    if (!out.empty()) out += '\n';
    out += e["role"].get<std::string>();
    for (const auto& c : e["content"]) {
      out += " " + c["type"].get<std::string>() + ":" + c["data"].get<std::string>();
    }
    for (const auto& t : e["tool_calls"]) out += " call:" + t.get<std::string>();
    for (const auto& r : e["tool_results"]) {
      // Result ids are read as unsigned 64-bit numbers, so the Liquid form must hold them as
      // numbers, not strings.
      out += " " + std::to_string(r["tool_call_id"].get<std::uint64_t>()) + "=[";
      for (std::size_t i = 0; i < r["documents"].size(); ++i) {
        // A bar goes before every document but the first.
        out += (i ? "|" : "") + r["documents"][i].get<std::string>();
      }
      out += "]";
    }
  }
  return out;
}

// The summary of the conversion, or "error: " and the error's display text.
std::string convert(std::string_view conversation, std::size_t document_count = 0,
                    const EscapeTable& table = {}, ContentJoins joins = ContentJoins::None) {
  // Only the number of documents matters: any documents make tool-call numbering start at 1
  // instead of 0, as the table below shows.
  std::vector<JsonObject> documents(document_count, JsonValue::object());
  const std::vector<Message> records = messages(conversation);
  // Converts with the given tool-call form and turns the model into Liquid JSON entries before
  // summarising; a failure gives the error text instead.
  auto summarised = [&](ToolCallForm form) {
    auto out = messages_to_template(records, documents, table, joins, form);
    if (!out) return "error: " + out.error().display();
    return summary(liquid_messages(*out).value());
  };
  // The arguments held as text show the same messages and fail alike.
  std::string made = summarised(ToolCallForm::Value);
  // Both forms must agree on the summary, errors included, and the Value form's result is what
  // callers compare.
  EXPECT_EQ(summarised(ToolCallForm::Text), made) << conversation;
  return made;
}

// The full Liquid JSON: each tool call is a JSON text with a string tool_call_id, tool_name and
// the parsed parameters; a tool message's text becomes a document text {"content": ...} under a
// numeric id; content items carry only type and data.
TEST(MessagesToTemplate, MapFormKeysAndTypes) {
  const std::vector<Message> records = messages(R"([
    {"role": "chatbot", "content": [{"type": "text", "text": "t"}],
     "tool_calls": [{"id": "a", "name": "f", "parameters": "{\"x\":[1,2]}"}]},
    {"role": "tool", "tool_call_id": "a", "content": [{"type": "text", "text": "r"}]}])");
  auto out = messages_to_template(records, {}, {});
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(json::write_json(JsonValue(liquid_messages(*out).value())).value(),
            R"([{"role":"CHATBOT","tool_calls":["{\"tool_call_id\": \"0\", \"tool_name\": \"f\", )"
            R"(\"parameters\": {\"x\": [1, 2]}}"],"content":[{"type":"text","data":"t"}],)"
            R"("tool_results":[]},{"role":"TOOL","tool_calls":[],"content":[],"tool_results":)"
            R"([{"tool_call_id":0,"documents":["{\"content\": \"r\"}"]}]}])");
}

TEST(MessagesToTemplate, Table) {
  // A chatbot message calling a and b, and tool messages for b then a.
  const char* calls_ab = R"([
    {"role": "chatbot", "tool_calls": [{"id": "a", "name": "f", "parameters": "{}"},
                                       {"id": "b", "name": "g", "parameters": " [1, 2.50] "}]},
    {"role": "tool", "tool_call_id": "b", "content": [{"type": "text", "text": "rb"}]},
    {"role": "tool", "tool_call_id": "a", "content": [{"type": "text", "text": "ra"}]}])";
  // Each row names its conversation, how many documents precede it and the escape table used on
  // it.
  struct Case {
    const char* name;
    const char* conversation;
    std::size_t documents;
    EscapeTable table;
    const char* expected;
  };
  // Worked examples from the rows: with 2 documents call a is 1 and b is 2; the empty tool_call_id
  // with 1 document gets id 1, not the documents' 0; in the system row, citation [1, 2] counts in
  // the escaped thinking "[T]ab", so character 1, the T, is tagged. The fifth citation field marks
  // thinking citations, and sources listed as [3,[1]], [0,[2,2]], [3,[0]] group to
  // "3:[1,0],0:[2,2]".
  const Case cases[] = {
      {"numbered from 0 without documents, results merged in one entry",
       calls_ab,
       0,
       {},
       "CHATBOT call:{\"tool_call_id\": \"0\", \"tool_name\": \"f\", \"parameters\": {}} "
       "call:{\"tool_call_id\": \"1\", \"tool_name\": \"g\", \"parameters\": [1, 2.5]}\n"
       "TOOL 1=[{\"content\": \"rb\"}] 0=[{\"content\": \"ra\"}]"},
      {"numbered from 1 with documents",
       calls_ab,
       2,
       {},
       "CHATBOT call:{\"tool_call_id\": \"1\", \"tool_name\": \"f\", \"parameters\": {}} "
       "call:{\"tool_call_id\": \"2\", \"tool_name\": \"g\", \"parameters\": [1, 2.5]}\n"
       "TOOL 2=[{\"content\": \"rb\"}] 1=[{\"content\": \"ra\"}]"},
      {"two tool messages for one id share a result",
       R"([{"role": "tool", "tool_call_id": "a", "content": [{"type": "text", "text": "1"}]},
           {"role": "tool", "tool_call_id": "a", "content": [{"type": "text", "text": "2"},
                                                             {"type": "text", "text": "3"}]}])",
       0,
       {},
       R"(TOOL 0=[{"content": "1"}|{"content": "2"}|{"content": "3"}])"},
      {"tool messages split by another message start a new entry",
       R"([{"role": "tool", "tool_call_id": "a"}, {"role": "user"},
           {"role": "tool", "tool_call_id": "a"}])",
       0,
       {},
       "TOOL 0=[]\nUSER\nTOOL 0=[]"},
      {"the empty id of a tool message never joins the documents' entry 0",
       R"([{"role": "tool", "tool_call_id": ""}])",
       1,
       {},
       "TOOL 1=[]"},
      {"tool content items",
       R"([{"role": "tool", "tool_call_id": "a", "content": [
           {"type": "image", "image": {"template_placeholder": "<img>"}},
           {"type": "document", "document": {"b<T>": "<T>", "a": [1, null]}},
           {"type": "multipart", "multipart": [{"type": "text", "text": "x"},
              {"type": "image", "image": {"template_placeholder": "p"}}]},
           {"type": "multipart", "multipart": []}]}])",
       0,
       {{"<T>", "[T]"}},
       R"(TOOL 0=[{"image_content": "<img>"}|{"b[T]": "[T]", "a": [1, null]}|)"
       R"([{"content": "x"}, {"image_content": "p"}]|[]])"},
      {"system text is neither escaped nor tagged; its thinking is",
       R"([{"role": "system", "content": [{"type": "text", "text": "<T>ab"}],
            "citations": [[0, 1, "", [], false]]},
           {"role": "system", "content": [{"type": "thinking", "thinking": "<T>ab"}],
            "citations": [[1, 2, "", [], true]]}])",
       0,
       {{"<T>", "[T]"}},
       "SYSTEM text:<T>ab\nSYSTEM thinking:[<zv>T</zv: >]ab"},
      {"thinking citations tag item 0, the others item 1, none item 2",
       R"([{"role": "chatbot", "content": [{"type": "thinking", "thinking": "think"},
              {"type": "text", "text": "answer"}, {"type": "text", "text": "more"}],
            "citations": [[0, 5, "", [[0, [1]]], true], [0, 6, "", [[1, [0]]], false]]}])",
       0,
       {},
       "CHATBOT thinking:<zv>think</zv: 0:[1]> text:<zv>answer</zv: 1:[0]> text:more"},
      {"with a single item every citation applies",
       R"([{"role": "user", "content": [{"type": "text", "text": "abc"}],
            "citations": [[0, 1, "", [], true], [2, 3, "", [], false]]}])",
       0,
       {},
       "USER text:<zv>a</zv: >b<zv>c</zv: >"},
      {"sources grouped by tool call, in order of appearance, duplicates kept",
       R"([{"role": "chatbot", "content": [{"type": "text", "text": "x"}],
            "citations": [[0, 1, "", [[3, [1]], [0, [2, 2]], [3, [0]]], false]]}])",
       0,
       {},
       "CHATBOT text:<zv>x</zv: 3:[1,0],0:[2,2]>"},
      {"unknown items are dropped, images keep their placeholder unescaped",
       R"([{"role": "user", "content": [{"type": "unknown", "text": "gone"},
              {"type": "image", "image": {"template_placeholder": "<T>"}}, {"type": "image"},
              {"type": "text"}]}])",
       0,
       {{"<T>", "[T]"}},
       "USER image:<T> image: text:"},
      {"tool-call names and arguments are not escaped",
       R"([{"role": "chatbot", "tool_calls": [
            {"id": "a", "name": "<T>\"", "parameters": "{\"q\": \"<T>, x:y\"}"}]}])",
       0,
       {{"<T>", "[T]"}},
       R"(CHATBOT call:{"tool_call_id": "0", "tool_name": "<T>\"", "parameters": {"q": "<T>, x:y"}})"},
  };
  // Every row converts with ContentJoins::None, the helper's default.
  for (const auto& c : cases) {
    EXPECT_EQ(convert(c.conversation, c.documents, c.table), c.expected) << c.name;
  }
}

TEST(MessagesToTemplate, Errors) {
  struct Case {
    const char* conversation;
    const char* error;
  };
  // Ids must be non-empty and unique across the whole conversation, even with another message
  // between the calls; tool calls are allowed only on chatbot messages, and document and multipart
  // items only in tool messages, where a document is reported as type object.
  const Case cases[] = {
      {R"([{"role": "user"}, {"role": "tool"}])", "tool message[1] missing tool_call_id"},
      {R"([{"role": "chatbot", "tool_calls": [{"id": "", "name": "f", "parameters": "{}"}]}])",
       "message[0] has tool call with empty id"},
      {R"([{"role": "chatbot", "tool_calls": [{"id": "a", "name": "f", "parameters": "{}"}]},
          {"role": "user"},
          {"role": "chatbot", "tool_calls": [{"id": "a", "name": "f", "parameters": "{}"}]}])",
       "message[2] has duplicate tool call id: a"},
      {R"([{"role": "user", "tool_calls": [{"id": "a", "name": "f", "parameters": "{}"}]}])",
       "tool calls are only supported for chatbot/assistant messages"},
      {R"([{"role": "user", "content": [{"type": "document", "document": {}}]}])",
       "content type object is not supported for non-tool messages"},
      {R"([{"role": "system", "content": [{"type": "multipart", "multipart": []}]}])",
       "content type multipart is not supported for non-tool messages"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(convert(c.conversation), std::string("error: Template validation error: ") + c.error)
        << c.conversation;
  }
  // Checks of the tool calls come before the content items.
  EXPECT_EQ(convert(R"([{"role": "chatbot", "content": [{"type": "document"}],
                         "tool_calls": [{"id": "", "name": "f", "parameters": "{}"}]}])"),
            "error: Template validation error: message[0] has tool call with empty id");
  // Arguments are parsed after the content items.
  EXPECT_EQ(convert(R"([{"role": "chatbot", "content": [{"type": "document"}],
                         "tool_calls": [{"id": "a", "name": "f", "parameters": "{"}]}])"),
            "error: Template validation error: content type object is not supported for "
            "non-tool messages");
  // Unparsable arguments fail with a JSON error, not a template validation error, once nothing
  // checked earlier has failed.
  std::string bad_arguments = convert(
      R"([{"role": "chatbot", "tool_calls": [{"id": "a", "name": "f", "parameters": "{"}]}])");
  EXPECT_TRUE(bad_arguments.starts_with("error: JSON serialization error: parse error"))
      << bad_arguments;
}

// Each item is first checked on its own, then inside a tool message, to show both paths report the
// same error; multipart items are checked one by one, so a bad item after a good one still fails.
TEST(ToolContentItem, Errors) {
  struct Case {
    const char* item;
    const char* error;
  };
  const Case cases[] = {
      {R"({"type": "unknown", "text": "x"})", "invalid content type"},
      {R"({"type": "text"})", "text content type must have text field"},
      {R"({"type": "thinking", "thinking": "x"})",
       "thinking content type cannot be used in tool messages"},
      {R"({"type": "image"})", "image content type must have image field"},
      {R"({"type": "document"})", "document content type must have document field"},
      {R"({"type": "multipart"})", "multipart content type must have multipart field"},
      {R"({"type": "multipart", "multipart": [{"type": "document", "document": {}}]})",
       "document content cannot be nested in multipart content"},
      {R"({"type": "multipart", "multipart": [{"type": "multipart", "multipart": []}]})",
       "multipart content cannot be nested in other multipart content"},
      {R"({"type": "multipart", "multipart": [{"type": "text", "text": "ok"},
                                              {"type": "thinking", "thinking": "x"}]})",
       "thinking content type cannot be used in tool messages"},
  };
  for (const auto& c : cases) {
    Content item = conversation::read_content(json::parse_json(c.item).value()).value();
    TemplateMessages model;
    std::vector<ToolDocument> documents;
    // An empty escape table and a fresh model and document list: the errors do not depend on them.
    auto out = tool_content_item_to_template(item, {}, model, documents);
    ASSERT_FALSE(out.ok()) << c.item;
    EXPECT_EQ(out.error(), QuenlaError::template_validation(c.error)) << c.item;
    // The same item in a tool message fails the whole conversion alike.
    EXPECT_EQ(convert(std::string(R"([{"role": "tool", "tool_call_id": "a", "content": [)") +
                      c.item + "]}]"),
              std::string("error: Template validation error: ") + c.error);
  }
}

// A tool document that escaping leaves as it is stays the item's own;
// one that it changes is a copy the model holds.
TEST(ToolContentItem, DocumentsCopiedOnlyWhenEscaped) {
  const Content plain =
      conversation::read_content(
          json::parse_json(R"({"type": "document", "document": {"a": "x"}})").value())
          .value();
  const Content marked =
      conversation::read_content(
          json::parse_json(R"({"type": "document", "document": {"a": "<T>"}})").value())
          .value();
  const EscapeTable table{{"<T>", "[T]"}};
  TemplateMessages model;
  std::vector<ToolDocument> documents;
  // The plain document is kept by address, so the Content it came from must stay alive as long as
  // the documents list uses it.
  ASSERT_TRUE(tool_content_item_to_template(plain, table, model, documents).ok());
  ASSERT_TRUE(tool_content_item_to_template(marked, table, model, documents).ok());
  ASSERT_EQ(documents.size(), 2u);
  // documents[0] points into plain itself, while documents[1] points elsewhere, at the escaped
  // copy.
  EXPECT_EQ(documents[0].document, &*plain.document);
  EXPECT_NE(documents[1].document, &*marked.document);
  EXPECT_EQ(json::write_json(tool_document_value(documents[1])).value(), R"({"a":"[T]"})");
  // The model holds only the one escaped copy.
  EXPECT_EQ(model.documents.size(), 1u);
}

// Tool-call arguments are read once and written back in the writer's form.
TEST(ToolCallParameters, ReadAndWrittenBack) {
  // Each text is parsed once and written back canonically: 1.50 becomes 1.5, 1e2 becomes 100.0 and
  // -0 becomes 0; with a repeated key the last value wins but the key stays where it first
  // appeared.
  struct Case {
    const char* text;
    const char* written;
  };
  const Case cases[] = {
      {"{ }", "{}"},
      {" [1.50, 1e2, -0, 7] ", "[1.5, 100.0, 0, 7]"},
      {R"({"b": 1, "a": {"c": "x y"}, "b": 2})", R"({"b": 2, "a": {"c": "x y"}})"},
  };
  for (const auto& c : cases) {
    auto parameters = parse_tool_call_parameters(c.text);
    ASSERT_TRUE(parameters.ok()) << c.text;
    EXPECT_EQ(json::write_canonical_json(*parameters).value(), c.written) << c.text;
  }
  // The empty text, a cut-off object, trailing text after a value and an extra bracket are each
  // rejected with the Json kind.
  for (const char* bad : {"", "{\"a\":", "{} x", "[1]]"}) {
    auto r = parse_tool_call_parameters(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().kind(), QuenlaError::Kind::Json);
    EXPECT_TRUE(r.error().display().starts_with("JSON serialization error: parse error")) << bad;
  }
  // The call's id 7 is written as the string "7", and the name's quotes are escaped once by the
  // JSON writer.
  const TemplateToolCall call{
      7, "say \"hi\"", parse_tool_call_parameters("[1.50, 1e2]").value(), {}};
  EXPECT_EQ(tool_call_text(call).value(),
            R"({"tool_call_id": "7", "tool_name": "say \"hi\"", "parameters": [1.5, 100.0]})");
}

// Kept texts stay where they were written while the store grows past its
// blocks, takes a text longer than any block, and is moved.
TEST(TextStore, KeptTextsOutliveGrowthAndMoves) {
  // Each kept text is paired with its view so the end can check that no view was invalidated.
  TextStore store;
  std::vector<std::pair<std::string, std::string_view>> kept;
  auto keep = [&](std::string text) {
    const std::string_view view = store.keep(text);
    kept.emplace_back(std::move(text), view);
  };
  keep("");
  // 3000 texts of varied length, up to 96 extra characters each, make the store grow while earlier
  // views are held.
  for (int i = 0; i < 3000; ++i) keep("text " + std::to_string(i) + std::string(i % 97, 'x'));
  keep(std::string(300000, 'y'));  // past the largest block
  keep("after the long one");
  // The draft is written through a reference; keep_draft keeps it and leaves the draft empty, as
  // checked below.
  std::string& draft = store.draft();
  draft = "a draft";
  // The view from keep_draft is copied into a string and kept again, so the pair checks the second
  // kept copy.
  keep(std::string(store.keep_draft()));
  EXPECT_TRUE(store.draft().empty());
  TextStore moved = std::move(store);
  // Every view must still match after growth and the move, so moving the store must not relocate
  // kept texts.
  for (const auto& [text, view] : kept) ASSERT_EQ(view, text);
  // The moved-to store still accepts texts.
  EXPECT_EQ(moved.keep("more"), "more");
}

// open(p) makes an opening tag at character p with an empty group; close(p, g) makes a closing tag
// that writes g after "</zv: ".
TEST(BuildTextWithCitation, Table) {
  auto open = [](std::uint64_t p) { return CitationInsertInfo{"", p, false}; };
  auto close = [](std::uint64_t p, std::string g = "0:[0]") {
    return CitationInsertInfo{std::move(g), p, true};
  };
  struct Case {
    const char* name;
    std::string text;
    std::vector<CitationInsertInfo> inserts;
    std::string expected;
  };
  // Worked positions: in "héllo wörld" character 6 is w, since é counts once; in the ill-formed
  // row the two bad bytes are characters 1 and 2, so [2, 3) wraps only the second; in the long
  // ASCII row é is character 70 and c is 142, and close(143) sits at the text's end. In the
  // dropped row close(5) is past "ab", so it and all later tags vanish, leaving the open tag
  // unclosed.
  const Case cases[] = {
      {"no tags", "abc", {}, "abc"},
      {"positions count characters, not bytes",
       "héllo wörld",
       {open(6), close(11)},
       "héllo <zv>wörld</zv: 0:[0]>"},
      {"a tag at the end of the text", "日本", {open(1), close(2)}, "日<zv>本</zv: 0:[0]>"},
      {"an ill-formed byte counts as one character",
       "a\xFF\xC3"
       "b",
       {open(2), close(3)},
       "a\xFF<zv>\xC3</zv: 0:[0]>"
       "b"},
      {"unsorted records are sorted by position",
       "abcd",
       {close(3, "1:[2]"), open(1)},
       "a<zv>bc</zv: 1:[2]>d"},
      {"every tag of a shared position is written, in build order",
       "abcd",
       {open(0), close(2), open(2), close(4, "1:[1]")},
       "<zv>ab</zv: 0:[0]><zv>cd</zv: 1:[1]>"},
      {"equal bounds", "ab", {open(1), close(1)}, "a<zv></zv: 0:[0]>b"},
      {"a tag past the end is dropped, and so is every later one",
       "ab",
       {open(0), close(5), open(9), close(10)},
       "<zv>ab"},
      {"the empty text", "", {open(0), close(0)}, "<zv></zv: 0:[0]>"},
      {"long ASCII runs between other characters, tags inside and after them",
       std::string(70, 'a') + "é" + std::string(70, 'b') + std::string(1, '\0') + "c",
       {open(69), close(71), open(142), close(143)},
       std::string(69, 'a') + "<zv>aé</zv: 0:[0]>" + std::string(70, 'b') + std::string(1, '\0') +
           "<zv>c</zv: 0:[0]>"},
      {"records of one position keep their build order through the sort",
       "abcd",
       {close(3, "2:[0]"), open(1), close(1, "1:[0]"), open(3)},
       "a<zv></zv: 1:[0]>bc</zv: 2:[0]><zv>d"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(build_text_with_citation(c.text, c.inserts), c.expected) << c.name;
  }
  // Many records, out of order, with ties: the order of the sort is as stable.
  std::vector<CitationInsertInfo> many;
  std::string expected = "<zv>a";
  for (int i = 0; i < 40; ++i) {
    many.push_back(close(1, std::to_string(i)));
    expected += "</zv: " + std::to_string(i) + ">";
  }
  many.push_back(open(0));
  EXPECT_EQ(build_text_with_citation("ab", many), expected + "b");
}

// "<T>" escapes to the five characters "[[T]]", so citation [5, 6) lands on é, the sixth character
// of the escaped text, not of the original.
TEST(MessagesToTemplate, CitationsCountCharactersOfTheEscapedText) {
  EscapeTable table{{"<T>", "[[T]]"}};
  EXPECT_EQ(convert(R"([{"role": "chatbot", "content": [{"type": "text", "text": "<T>é!"}],
                         "citations": [[5, 6, "", [[0, [0]]], false]]}])",
                    0, table),
            "CHATBOT text:[[T]]<zv>é</zv: 0:[0]>!");
}

// A token cut over neighbouring items forms only where the template writes
// them back to back; there the items are escaped together and the match
// lands in the item where it starts.
TEST(MessagesToTemplate, ItemsWrittenBackToBackAreEscapedTogether) {
  // Items: t (text), k (thinking), i (image), each followed by its text in
  // brackets; "<" and "T>" make the token only when they meet.
  auto items = [](std::string_view shorthand) {
    // Each shorthand item is a kind letter, an opening bracket, text and a closing bracket; pos +
    // 2 skips the letter and bracket, and the text may not hold ']'.
    std::string out;
    for (std::size_t pos = 0; pos < shorthand.size();) {
      const char kind = shorthand[pos];
      const std::size_t close = shorthand.find(']', pos);
      const std::string text(shorthand.substr(pos + 2, close - pos - 2));
      if (!out.empty()) out += ", ";
      // t builds a text item, k a thinking item, and any other letter an image with the text as
      // placeholder.
      out += kind == 't' ? R"({"type": "text", "text": ")" + text + "\"}"
             : kind == 'k'
                 ? R"({"type": "thinking", "thinking": ")" + text + "\"}"
                 : R"({"type": "image", "image": {"template_placeholder": ")" + text + "\"}}";
      pos = close + 1;
    }
    return out;
  };
  struct Case {
    ContentJoins joins;
    const char* role;
    const char* items;
    const char* expected;  // the message's summary
    bool tool_call = false;
  };
  using J = ContentJoins;
  // Where "<" and "T>" meet, the first item ends in "[T]" and the next keeps only what followed
  // the token; where they don't meet, both stay unchanged. For example, Velor3Liquid joins a text
  // with a following thinking but keeps two texts apart, and Vlr3Jinja skips a thinking item
  // between two texts for users and chatbots, so they join, but not for the unknown role.
  const Case cases[] = {
      {J::None, "user", "t[<]t[T>]", "USER text:< text:T>"},
      // Velor 3 Liquid: a line break only between two texts.
      {J::Velor3Liquid, "user", "t[<]k[T>]", "USER text:[T] thinking:"},
      {J::Velor3Liquid, "unknown", "k[a<]k[T>b]", "UNKNOWN thinking:a[T] thinking:b"},
      {J::Velor3Liquid, "user", "t[<]t[T>]", "USER text:< text:T>"},
      {J::Velor3Liquid, "user", "t[<]i[]t[T>]", "USER text:[T] image: text:"},
      {J::Velor3Liquid, "user", "k[<]i[P]k[T>]", "USER thinking:< image:P thinking:T>"},
      {J::Velor3Liquid, "system", "k[<]t[]k[T>]", "SYSTEM thinking:[T] text: thinking:"},
      {J::Velor3Liquid, "system", "k[<]t[-]k[T>]", "SYSTEM thinking:< text:- thinking:T>"},
      {J::Velor3Liquid, "chatbot", "k[<]t[T>]", "CHATBOT thinking:< text:T>"},
      // Velor 4 Liquid: texts inside one span, the other items outside it.
      {J::Velor4Liquid, "user", "t[<]t[T>]", "USER text:[T] text:"},
      {J::Velor4Liquid, "user", "t[<]k[T>]", "USER text:< thinking:T>"},
      {J::Velor4Liquid, "unknown", "k[<]i[]k[T>]", "UNKNOWN thinking:[T] image: thinking:"},
      // vlr3-v*: thinking items are left out of the body, images are not.
      {J::Vlr3Jinja, "user", "t[<]k[x]t[T>]", "USER text:[T] thinking:x text:"},
      {J::Vlr3Jinja, "user", "t[<]k[T>]", "USER text:< thinking:T>"},
      {J::Vlr3Jinja, "user", "t[<]i[]t[T>]", "USER text:< image: text:T>"},
      {J::Vlr3Jinja, "unknown", "t[<]k[x]t[T>]", "UNKNOWN text:< thinking:x text:T>"},
      {J::Vlr3Jinja, "chatbot", "t[<]k[x]t[T>]", "CHATBOT text:[T] thinking:x text:"},
      // vlr4-* and vlr5*: neighbouring texts only.
      {J::Vlr4Jinja, "chatbot", "t[<]t[T>]t[>]", "CHATBOT text:[T] text: text:>"},
      {J::Vlr4Jinja, "user", "t[<]k[x]t[T>]", "USER text:< thinking:x text:T>"},
      {J::Vlr4Jinja, "chatbot", "k[<]t[<]t[T>]", "CHATBOT thinking:< text:< text:T>",
       true},  // a tool call: no message body
  };
  for (const Case& c : cases) {
    // An optional tool call is added; with it the Vlr4Jinja row shows the message writes no body,
    // so no items join.
    const std::string calls =
        c.tool_call ? R"(, "tool_calls": [{"id": "a", "name": "f", "parameters": "{}"}])" : "";
    const std::string conversation = std::string(R"([{"role": ")") + c.role + R"(", "content": [)" +
                                     items(c.items) + "]" + calls + "}]";
    std::string got = convert(conversation, 0, {{"<T>", "[T]"}}, c.joins);
    // Only the message's content is compared, so the tool-call part of the summary is cut off.
    if (c.tool_call) got = got.substr(0, got.find(" call:"));
    // joins is printed as a number to identify the row on failure.
    EXPECT_EQ(got, c.expected) << c.role << " " << c.items << " joins " << int(c.joins);
  }
}

// Escaped together, "a<" and "T>bc" become "a[T]" and "bc"; the citation lands in the second item
// and [1, 2) counts from "bc", tagging c.
TEST(MessagesToTemplate, CitationsCountCharactersOfEachJointlyEscapedItem) {
  // The token ends the first item; the second keeps what follows it, and
  // its citation counts from there.
  EXPECT_EQ(convert(R"([{"role": "user", "content": [{"type": "text", "text": "a<"},
                                                     {"type": "text", "text": "T>bc"}],
                         "citations": [[1, 2, "", [[0, [0]]], false]]}])",
                    0, {{"<T>", "[T]"}}, ContentJoins::Vlr4Jinja),
            "USER text:a[T] text:b<zv>c</zv: 0:[0]>");
}

}  // namespace
}  // namespace quenla::templating
