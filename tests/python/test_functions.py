"""The module functions: parse_vision_generation's dictionaries and errors."""

import unittest

from support import zq

parse = zq.parse_vision_generation


class VisionTest(unittest.TestCase):
    def test_element_then_text(self):
        out = parse("[visual_element]\ntype: table\nbbox: 0,0,10,10\n[/visual_element]\nHi")
        self.assertEqual(out, {"segments": [
            {"type": "element", "element": {
                "type": "table",
                "bbox": {"top_left_x": 0, "top_left_y": 0, "bottom_right_x": 10,
                         "bottom_right_y": 10}}},
            {"type": "text", "text": "Hi"},
        ]})
        self.assertEqual(list(out["segments"][0]["element"]["bbox"]),
                         ["top_left_x", "top_left_y", "bottom_right_x", "bottom_right_y"])

    def test_key_order_and_absent_fields(self):
        out = parse(text="[visual_element]\nhtml: <b>\ntitle: T\ndescription: D\nbbox: -5,+3,0,0\n"
                         "type: chart\n[/visual_element]\n"
                         "[visual_element]\ntitle: only\n[/visual_element]")
        full, partial = (s["element"] for s in out["segments"])
        self.assertEqual(list(full), ["type", "bbox", "description", "title", "html"])
        self.assertEqual(full["bbox"]["top_left_x"], -5)
        self.assertEqual(partial, {"type": "", "title": "only"})

    def test_texts_only(self):
        self.assertEqual(parse(""), {"segments": []})
        out = parse("Intro\r\nmore [/visual_element]\n")
        self.assertEqual(out, {"segments": [{"type": "text",
                                             "text": "Intro\r\nmore [/visual_element]\n"}]})
        self.assertEqual(list(out["segments"][0]), ["type", "text"])

    def test_results_are_new_objects(self):
        text = "[visual_element]\ntype: a\n[/visual_element]"
        first = parse(text)
        first["segments"][0]["element"]["type"] = "changed"
        self.assertEqual(parse(text)["segments"][0]["element"]["type"], "a")

    def test_errors_have_no_prefix(self):
        cases = [
            ("abc\n[visual_element]\ntype: x", "unclosed [visual_element] starting at byte offset 4"),
            ("[visual_element]\nbbox: 1,2,3\n[/visual_element]", "invalid bbox value: 1,2,3"),
            ("[visual_element]\nbbox:\n[/visual_element]", "invalid bbox value: "),
            ("[visual_element]\nbbox: 1,2,3,2147483648\n[/visual_element]",
             "invalid bbox value: 1,2,3,2147483648"),
            ("[visual_element]\nbbox: 1,\x002\n[/visual_element]", "invalid bbox value: 1,\x002"),
        ]
        for text, message in cases:
            with self.subTest(message):
                with self.assertRaises(ValueError) as caught:
                    parse(text)
                self.assertEqual(str(caught.exception), message)
                self.assertIs(type(caught.exception), ValueError)


if __name__ == "__main__":
    unittest.main()
