"""Argument matching and conversion, the same for every method: the texts
of the mismatch errors, the "argument '{}': {}" prefix on conversion
TypeErrors (and only on those), and each conversion's accepted values."""

import collections
import unittest

from support import zq

OPTIONS = zq.PyFilterOptions()
FILTER = zq.PyFilter.vlr4


class FakeNumpyBool:
    """Stands in for numpy's boolean scalar, which converts through __bool__."""

    def __init__(self, value):
        self.value = value

    def __bool__(self):
        return self.value


FakeNumpyBool.__name__ = "bool_"
FakeNumpyBool.__module__ = "numpy"


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class MatchingTest(unittest.TestCase):
    CASES = [
        # (call, exception text)
        (lambda: zq.PyFilter(), "PyFilter.__new__() missing 1 required positional argument: "
                                "'options'"),
        (lambda: zq.PyFilter(OPTIONS, OPTIONS),
         "PyFilter.__new__() takes 1 positional arguments but 2 were given"),
        (lambda: zq.PyFilter(opts=OPTIONS),
         "PyFilter.__new__() got an unexpected keyword argument 'opts'"),
        (lambda: zq.PyFilter(OPTIONS, options=OPTIONS),
         "PyFilter.__new__() got multiple values for argument 'options'"),
        (lambda: zq.PyFilterOptions(1),
         "PyFilterOptions.__new__() takes 0 positional arguments but 1 was given"),
        (lambda: zq.PyFilterOptions(x=1),
         "PyFilterOptions.__new__() got an unexpected keyword argument 'x'"),
        (lambda: OPTIONS.with_chunk_size(),
         "PyFilterOptions.with_chunk_size() missing 1 required positional argument: 'size'"),
        (lambda: OPTIONS.with_chunk_size(1, 2),
         "PyFilterOptions.with_chunk_size() takes 1 positional arguments but 2 were given"),
        (lambda: OPTIONS.with_message_history([], [], []),
         "PyFilterOptions.with_message_history() takes from 0 to 2 positional arguments but 3 "
         "were given"),
        (lambda: zq.PyFilter.vlr3(1, 2),
         "PyFilter.vlr3() takes from 0 to 1 positional arguments but 2 were given"),
        (lambda: zq.PyFilter.vlr4(size=1),
         "PyFilter.vlr4() got an unexpected keyword argument 'size'"),
        (lambda: zq.PyFilter.vlr4(**{"\ud800": 1}),
         "PyFilter.vlr4() got an unexpected keyword argument '\ud800'"),
        (lambda: zq.parse_vision_generation(),
         "parse_vision_generation() missing 1 required positional argument: 'text'"),
        (lambda: zq.parse_vision_generation("a", text="b"),
         "parse_vision_generation() got multiple values for argument 'text'"),
    ]

    def test_mismatch_texts(self):
        for call, text in self.CASES:
            with self.subTest(text):
                with self.assertRaises(TypeError) as caught:
                    call()
                self.assertEqual(str(caught.exception), text)

    def test_no_argument_methods_refuse_arguments(self):
        for call in (lambda: OPTIONS.vlr3(1), lambda: FILTER().flush_partials(x=1)):
            self.assertRaises(TypeError, call)

    def test_keywords_and_none_defaults(self):
        options = OPTIONS.with_chunk_size(size=2).with_inclusive_stops(stops=["x"])
        self.assertIsInstance(zq.PyFilter(options=options), zq.PyFilter)
        for make in (lambda: zq.PyFilter.vlr3(), lambda: zq.PyFilter.vlr3(None),
                     lambda: zq.PyFilter.vlr3(chunk_size=None)):
            self.assertEqual(make().process_full_text("Hi").content, "Hi")
        self.assertIsInstance(OPTIONS.with_message_history(messages=None, documents=None),
                              zq.PyFilterOptions)


class ConversionTest(unittest.TestCase):
    TYPE_ERRORS = [
        (lambda: OPTIONS.with_chunk_size("3"),
         "argument 'size': 'str' object cannot be interpreted as an integer"),
        (lambda: OPTIONS.plix_nested_xml(1),
         "argument 'enabled': 'int' object cannot be cast as 'bool'"),
        (lambda: OPTIONS.plix_decode_xml_text(None),
         "argument 'enabled': 'NoneType' object cannot be cast as 'bool'"),
        (lambda: OPTIONS.remove_token(b"x"), "argument 'token': 'bytes' object cannot be cast as 'str'"),
        (lambda: OPTIONS.with_inclusive_stops(3),
         "argument 'stops': 'int' object cannot be cast as 'Sequence'"),
        (lambda: OPTIONS.with_inclusive_stops({"a"}),
         "argument 'stops': 'set' object cannot be cast as 'Sequence'"),
        (lambda: OPTIONS.with_exclusive_stops(["a", 1]),
         "argument 'stops': 'int' object cannot be cast as 'str'"),
        (lambda: zq.PyFilter("vlr4"),
         "argument 'options': 'str' object cannot be cast as 'PyFilterOptions'"),
        (lambda: zq.PyFilter(FILTER()),
         "argument 'options': 'PyFilter' object cannot be cast as 'PyFilterOptions'"),
        (lambda: zq.PyFilter.vlr3(chunk_size=1.5),
         "argument 'chunk_size': 'float' object cannot be interpreted as an integer"),
        (lambda: FILTER().write_decoded(b"x"),
         "argument 'decoded_token': 'bytes' object cannot be cast as 'str'"),
        (lambda: zq.parse_vision_generation(None),
         "argument 'text': 'NoneType' object cannot be cast as 'str'"),
    ]

    def test_type_errors_carry_the_argument_prefix(self):
        for call, text in self.TYPE_ERRORS:
            with self.subTest(text):
                with self.assertRaises(TypeError) as caught:
                    call()
                self.assertEqual(str(caught.exception), text)

    def test_single_string_is_not_a_list(self):
        with self.assertRaises(TypeError) as caught:
            OPTIONS.with_inclusive_stops("ab")
        self.assertTrue(str(caught.exception).startswith("argument 'stops': "))

    def test_other_exceptions_pass_unchanged(self):
        for call in (lambda: OPTIONS.with_chunk_size(-1), lambda: OPTIONS.with_chunk_size(2**64),
                     lambda: zq.PyFilter.vlr3(-1)):
            with self.assertRaises(OverflowError) as caught:
                call()
            self.assertNotIn("argument", str(caught.exception))
        with self.assertRaises(UnicodeEncodeError):
            OPTIONS.remove_token("\ud800")
        with self.assertRaises(ZeroDivisionError):
            OPTIONS.with_chunk_size(_Raises(ZeroDivisionError))

    def test_cause_of_a_type_error_is_kept(self):
        root = ValueError("root")

        class BadIndex:
            def __index__(self):
                raise TypeError("no index") from root

        with self.assertRaises(TypeError) as caught:
            OPTIONS.with_chunk_size(BadIndex())
        self.assertEqual(str(caught.exception), "argument 'size': no index")
        self.assertIs(caught.exception.__cause__, root)

    def test_accepted_values(self):
        self.assertIsInstance(OPTIONS.with_chunk_size(Index(5)), zq.PyFilterOptions)
        self.assertIsInstance(OPTIONS.with_chunk_size(2**64 - 1), zq.PyFilterOptions)
        self.assertIsInstance(OPTIONS.plix_nested_xml(FakeNumpyBool(True)), zq.PyFilterOptions)
        self.assertIsInstance(OPTIONS.with_exclusive_stops(("a", "b")), zq.PyFilterOptions)
        self.assertIsInstance(OPTIONS.with_exclusive_stops(collections.deque(["a"])),
                              zq.PyFilterOptions)
        self.assertIsInstance(OPTIONS.with_exclusive_stops([]), zq.PyFilterOptions)

    def test_numpy_bool_converts_through_its_bool(self):
        text = ('<plix:tool_calls><plix:tool_call id="1" name="f"><plix:tool_param name="q">'
                'a &amp; b</plix:tool_param></plix:tool_call></plix:tool_calls>')
        for flag, arguments in ((FakeNumpyBool(True), '{"q": "a & b"}'),
                                (FakeNumpyBool(False), '{"q": "a &amp; b"}')):
            options = OPTIONS.vlr5().plix_nested_xml(FakeNumpyBool(False)).plix_decode_xml_text(flag)
            result = zq.PyFilter(options).process_full_text(text)
            self.assertEqual(result.tool_calls[0].arguments, arguments)


class _Raises:
    def __init__(self, error):
        self.error = error

    def __index__(self):
        raise self.error()


if __name__ == "__main__":
    unittest.main()
