/* quenla_parse_vision_generation and quenla_vision_generation_free. */
#include "client.h"

/* Asserts that parsing fails: a non-null record, no generation and the exact message. The record
   is then released. */
static void check_error(const char* text, const char* message) {
  CVisionResult* r = quenla_parse_vision_generation(text);
  CHECK(r != NULL);
  CHECK(r->generation == NULL);
  CHECK_STR(r->error, message);
  quenla_vision_generation_free(r);
}

static void test_errors(void) {
  static const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"\xff", "text is not valid UTF-8"},
      {"ok \xe2\x82 then", "text is not valid UTF-8"},
      {"abc\n[visual_element]\ntype: x", "unclosed [visual_element] starting at byte offset 4"},
      {"[visual_element]\nbbox: 1,2,3\n[/visual_element]\n", "invalid bbox value: 1,2,3"},
      {"[visual_element]\nbbox: 1,2,3,2147483648\n[/visual_element]\n",
       "invalid bbox value: 1,2,3,2147483648"},
      {"[visual_element]\nbbox: a,b,c,d\n[/visual_element]\n", "invalid bbox value: a,b,c,d"},
      {"[visual_element]\nbbox:\n[/visual_element]\n", "invalid bbox value: "},
  };
  size_t i;
  /* A null pointer gets its own message rather than being read as empty text. */
  check_error(NULL, "null text pointer");
  for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) check_error(cases[i].text, cases[i].error);
}

static void test_empty_and_plain(void) {
  /* Empty input yields a generation with a null segment array and zero length, not an error. */
  CVisionResult* r = quenla_parse_vision_generation("");
  CHECK(r->error == NULL);
  CHECK(r->generation != NULL);
  CHECK(r->generation->segments == NULL);
  CHECK(r->generation->segments_len == 0);
  quenla_vision_generation_free(r);

  /* A closing tag without an opening one is ordinary text, so the whole input is one text segment. */
  r = quenla_parse_vision_generation("Hello\n[/visual_element]\nworld");
  CHECK(r->error == NULL);
  CHECK(r->generation->segments_len == 1);
  CHECK(r->generation->segments[0].kind == 0);
  CHECK(r->generation->segments[0].element == NULL);
  CHECK_STR(r->generation->segments[0].text, "Hello\n[/visual_element]\nworld");
  quenla_vision_generation_free(r);
}

static void test_elements(void) {
  const CVisionSegment* s;
  const CVisionElement* e;
  /* The element uses CRLF line ends and spaced, negative bbox numbers. Html continues on the lines
     after its key, up to the closing tag. */
  CVisionResult* r = quenla_parse_vision_generation(
      "Intro\r\n[visual_element]\r\ntype: table\r\nbbox: 1, 2, 30, -40\r\n"
      "description: rows\r\ntitle: T\r\nhtml:\r\n<div>\r\n</div>\r\n[/visual_element]\r\n"
      "Between\n[visual_element]\njunk\n[/visual_element]\nHi");
  CHECK(r->error == NULL);
  CHECK(r->generation->segments_len == 5);
  /* The guard keeps a wrong count from indexing past the array. */
  if (r->generation->segments_len == 5) {
    s = r->generation->segments;
    CHECK(s[0].kind == 0);
    CHECK(s[0].element == NULL);
    /* Text segments keep their CRLF bytes. */
    CHECK_STR(s[0].text, "Intro\r\n");

    CHECK(s[1].kind == 1);
    CHECK(s[1].text == NULL);
    e = s[1].element;
    CHECK(e != NULL);
    CHECK_STR(e->type, "table");
    CHECK(e->bbox != NULL);
    CHECK(e->bbox->top_left_x == 1);
    CHECK(e->bbox->top_left_y == 2);
    CHECK(e->bbox->bottom_right_x == 30);
    CHECK(e->bbox->bottom_right_y == -40);
    CHECK_STR(e->description, "rows");
    CHECK_STR(e->title, "T");
    /* The html lines are joined with "\n", and the CRLF line ends are not kept. */
    CHECK_STR(e->html, "<div>\n</div>");

    CHECK_STR(s[2].text, "Between\n");

    /* No key lines: an empty type, every other pointer null. */
    CHECK(s[3].kind == 1);
    e = s[3].element;
    CHECK(e != NULL);
    /* A body with no recognised key line still yields an element, with type "" rather than null. */
    CHECK_STR(e->type, "");
    CHECK(e->bbox == NULL);
    CHECK(e->description == NULL);
    CHECK(e->title == NULL);
    CHECK(e->html == NULL);

    CHECK(s[4].kind == 0);
    CHECK_STR(s[4].text, "Hi");
  }
  quenla_vision_generation_free(r);
}

void test_vision(void) {
  /* Freeing NULL is allowed and does nothing. */
  quenla_vision_generation_free(NULL);
  test_errors();
  test_empty_and_plain();
  test_elements();
}
