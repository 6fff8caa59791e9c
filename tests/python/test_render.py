"""The render functions: a configuration dict becomes a prompt; their three
error paths (not a dict, a config that cannot be read, a render that fails)
with their texts; the Python-to-JSON conversion seen through a template."""

import collections
import math
import unittest

from support import zq

RENDERERS = (zq.render_vlr3, zq.render_vlr4, zq.render_vlr5)
HI = [{"role": "user", "content": [{"type": "text", "text": "Hi"}]}]


def as_json(value):
    """The canonical JSON text of `value` after conversion, written by a template."""
    return zq.render_vlr4({"use_jinja": True, "template_jinja": "{{ x | tojson }}",
                           "additional_template_fields": {"x": value}})


class RenderTest(unittest.TestCase):
    def test_conversation_renders(self):
        for render in RENDERERS:
            with self.subTest(render.__name__):
                prompt = render({"messages": HI})
                self.assertTrue(prompt.startswith("<BOS_TOKEN>"))
                self.assertIn("Hi", prompt)
                self.assertEqual(render(config={"messages": HI}), prompt)

    def test_defaults_render(self):
        self.assertTrue(zq.render_vlr3({}).startswith("<BOS_TOKEN>"))
        self.assertTrue(zq.render_vlr5(collections.OrderedDict()).startswith("<BOS_TOKEN>"))

    def test_config_must_be_a_dict(self):
        for render in RENDERERS:
            for value, name in (([], "list"), (None, "NoneType"), (HI[0].items(), "dict_items")):
                with self.subTest(f"{render.__name__} {name}"):
                    with self.assertRaises(TypeError) as caught:
                        render(value)
                    self.assertEqual(str(caught.exception),
                                     f"argument 'config': '{name}' object cannot be cast as "
                                     "'dict'")

    def test_invalid_config(self):
        cases = [
            ({"messages": [{"role": "assistant"}]},
             "messages[0].role: invalid Role 'assistant', expected one of: unknown, system, "
             "user, chatbot, tool"),
            ({"messages": HI, "x": b"1"}, "unsupported type bytes"),
            ({"additional_template_fields": {"a": {1: 2}}},
             "unexpected type: 'int' object cannot be cast as 'str'"),
            ({"json_mode": math.nan}, "json_mode: invalid type: null, expected a boolean"),
            ({"messages": {"role": "user"}}, "messages: invalid type: map, expected a sequence"),
        ]
        for config, message in cases:
            with self.subTest(message):
                with self.assertRaises(ValueError) as caught:
                    zq.render_vlr4(config)
                self.assertEqual(str(caught.exception), "Invalid config: " + message)
        with self.assertRaises(ValueError) as caught:
            zq.render_vlr3({"bogus": 1})
        self.assertTrue(str(caught.exception).startswith(
            "Invalid config: bogus: unknown field `bogus`, expected one of `messages`, "))

    def test_render_errors(self):
        cases = [
            (zq.render_vlr5, {"template": "{{ x }}"},
             "Template validation error: VLR5 does not support liquid templates; use "
             "template_jinja or template_id instead"),
            (zq.render_vlr5, {"template_id": "vlr4-v1"},
             "Template validation error: unknown template id: vlr4-v1"),
            (zq.render_vlr3, {"messages": [{"role": "user", "content": [{"type": "multipart"}]}]},
             "Template validation error: multipart content type is not supported for velor 3"),
        ]
        for render, config, message in cases:
            with self.subTest(message):
                with self.assertRaises(ValueError) as caught:
                    render(config)
                self.assertEqual(str(caught.exception), "Render error: " + message)
        with self.assertRaises(ValueError) as caught:
            zq.render_vlr4({"template": "{% if %}"})
        self.assertTrue(str(caught.exception).startswith("Render error: Template parsing error: "))

    def test_nul_byte_is_returned_whole(self):
        self.assertEqual(zq.render_vlr3({"template": "a\x00b"}), "a\x00b")

    def test_error_texts_are_whole(self):
        # Texts that quote a caller's input keep what follows a NUL, and a
        # character the template engine quotes stays whole.
        cases = [
            (lambda: zq.render_vlr3({"a\x00b": 1}), "Invalid config: a\x00b: unknown field"),
            (lambda: zq.render_vlr4({"messages": [{"role": "a\x00b"}]}),
             "Invalid config: messages[0].role: invalid Role 'a\x00b'"),
            (lambda: zq.PyFilterOptions().with_message_history([{"role": "a\x00b"}]),
             "Invalid messages: [0].role: invalid Role 'a\x00b'"),
            (lambda: zq.render_vlr4({"use_jinja": True, "template_jinja": "{% if \u00e9 %}"}),
             "Render error: Template parsing error: unexpected char '\u00e9'"),
        ]
        for call, start in cases:
            with self.subTest(start):
                with self.assertRaises(ValueError) as caught:
                    call()
                self.assertTrue(str(caught.exception).startswith(start), str(caught.exception))

    def test_conversion_table(self):
        cases = [
            (None, "null"), (True, "true"), (2**64 - 1, "18446744073709551615"),
            (-2**63, "-9223372036854775808"), (1.5, "1.5"), (math.nan, "null"),
            (-math.inf, "null"), ((1, "a"), '[1, "a"]'), ({3}, "[3]"), (frozenset(), "[]"),
            (collections.deque([1]), "[1]"), (collections.OrderedDict(b=1, a=2),
                                              '{"b": 1, "a": 2}'),
            ({"\u00e9": "\u20ac"}, '{"\u00e9": "\u20ac"}'),
        ]
        for value, text in cases:
            with self.subTest(text):
                self.assertEqual(as_json(value), text)

    def test_config_is_not_changed(self):
        config = {"messages": HI, "documents": [{"id": "d"}]}
        zq.render_vlr4(config)
        self.assertEqual(config, {"messages": HI, "documents": [{"id": "d"}]})


if __name__ == "__main__":
    unittest.main()
