"""The module object and the object model shared by its eight classes:
registration order, one module per process, final classes without __dict__
or weak references, result classes that cannot be instantiated, read-only
attributes, and the docs with their text signatures."""

import ctypes
import importlib
import sys
import unittest
import weakref

from support import PYPY, pypy_lacks, zq


def any_result():
    """One object of each of the six result classes."""
    f = zq.PyFilter(zq.PyFilterOptions().vlr3().stream_processed_params())
    r = f.process_full_text(
        "Hi <zv>there</zv: 0:[1]><|START_ACTION|>[{\"tool_call_id\": \"c\", "
        "\"tool_name\": \"t\", \"parameters\": {\"q\": 1}}]<|END_ACTION|>")
    q = zq.PyFilter(zq.PyFilterOptions().search_query()).process_full_text("Search: x")
    call = r.tool_calls[0]
    citation = r.citations[0]
    return {
        "FilterAggregatedResult": r,
        "AccumulatedToolCall": call,
        "FilterToolParameter": call.processed_params[0],
        "FilterCitation": citation,
        "Source": citation.sources[0],
        "SearchQueryDelta": q.search_queries[0],
    }


class ModuleTest(unittest.TestCase):
    def test_registration_order_and_all(self):
        self.assertEqual(zq.__all__, ["PyFilterOptions", "PyFilter", "AccumulatedToolCall",
                                      "FilterAggregatedResult", "SearchQueryDelta",
                                      "render_vlr3", "render_vlr4", "render_vlr5",
                                      "parse_vision_generation"])
        public = sorted(n for n in vars(zq) if not n.startswith("__"))
        self.assertEqual(public, sorted(zq.__all__))

    def test_doc_is_empty_string(self):
        self.assertEqual(zq.__doc__, "")

    @pypy_lacks  # PyPy's import makes a new module object around the same contents
    def test_reimport_gives_the_same_module(self):
        first = sys.modules.pop("zanthe_quenla")
        try:
            again = importlib.import_module("zanthe_quenla")
            self.assertIs(again, first)
        finally:
            sys.modules["zanthe_quenla"] = first

    @pypy_lacks  # the same: PyPy wraps what the initialiser returns anew
    def test_initialiser_returns_the_same_object(self):
        init = ctypes.PyDLL(zq.__file__).PyInit_zanthe_quenla
        init.restype = ctypes.py_object
        self.assertIs(init(), zq)
        self.assertIs(init(), zq)

    def test_unregistered_classes(self):
        objects = any_result()
        for name in ("FilterCitation", "Source", "FilterToolParameter"):
            self.assertFalse(hasattr(zq, name))
            self.assertEqual(type(objects[name]).__name__, name)


class ObjectModelTest(unittest.TestCase):
    def instances(self):
        objects = any_result()
        objects["PyFilterOptions"] = zq.PyFilterOptions()
        objects["PyFilter"] = zq.PyFilter.vlr4()
        return objects

    def test_type_names_are_bare(self):
        for name, obj in self.instances().items():
            self.assertEqual(type(obj).__name__, name)
            self.assertNotIn(".", type(obj).__qualname__)
            self.assertEqual(type(obj).__bases__, (object,))

    def test_classes_are_final(self):
        for name, obj in self.instances().items():
            with self.subTest(name), self.assertRaises(TypeError) as caught:
                type("Sub", (type(obj),), {})
            self.assertIn(f"'{type(obj).__name__}", str(caught.exception).replace("'zanthe_quenla.", "'"))

    def test_result_classes_cannot_be_instantiated(self):
        for name, obj in any_result().items():
            with self.subTest(name):
                self.assertRaises(TypeError, type(obj))
                self.assertRaises(TypeError, type(obj), 1, x=2)

    class Mixin:
        def __init_subclass__(cls, **kwargs):
            pass

    def test_classes_are_final_beside_a_mixin(self):
        for name, obj in self.instances().items():
            with self.subTest(name):
                self.assertRaises(TypeError, type, "Sub", (type(obj), self.Mixin), {})

    @pypy_lacks  # there the class's own __init_subclass__ refuses subclasses,
    # and a mixin's that comes first in the bases takes its place
    def test_classes_are_final_after_a_mixin_with_its_own_init_subclass(self):
        for name, obj in self.instances().items():
            with self.subTest(name):
                self.assertRaises(TypeError, type, "Sub", (self.Mixin, type(obj)), {})

    def test_no_new_attributes(self):
        for name, obj in self.instances().items():
            for set_attribute in (setattr, object.__setattr__):
                with self.subTest(f"{name} {set_attribute.__name__}"):
                    with self.assertRaises(AttributeError):
                        set_attribute(obj, "extra", 1)

    def test_no_dict(self):
        for name, obj in self.instances().items():
            with self.subTest(name):
                self.assertFalse(hasattr(obj, "__dict__"))
                self.assertRaises(AttributeError, getattr, obj, "__dict__")

    @pypy_lacks  # PyPy gives every object weak references
    def test_no_weak_references(self):
        for name, obj in self.instances().items():
            with self.subTest(name):
                self.assertRaises(TypeError, weakref.ref, obj)

    def test_result_attributes_are_read_only(self):
        for name, obj in any_result().items():
            for attribute in [a for a in dir(type(obj)) if not a.startswith("_")]:
                with self.subTest(f"{name}.{attribute}"):
                    with self.assertRaises(AttributeError):
                        setattr(obj, attribute, None)
                    with self.assertRaises(AttributeError):
                        delattr(obj, attribute)

    def test_default_equality_and_hash(self):
        a, b = zq.PyFilterOptions(), zq.PyFilterOptions()
        self.assertNotEqual(a, b)
        self.assertEqual(a, a)
        self.assertEqual(hash(a), hash(a))
        r = any_result()["FilterAggregatedResult"]
        self.assertTrue(repr(r).startswith("<FilterAggregatedResult object at "))


class DocsTest(unittest.TestCase):
    CLASS_DOCS = {
        zq.AccumulatedToolCall: "A tool call accumulated from one or more deltas.",
        zq.FilterAggregatedResult: "Aggregated result from filter processing, separating "
                                   "content, reasoning,\ntool calls, citations, and search "
                                   "queries.",
        zq.SearchQueryDelta: "A search query delta extracted from the stream.",
    }

    def test_class_docs(self):
        for cls, doc in self.CLASS_DOCS.items():
            self.assertEqual(cls.__doc__, doc)
        self.assertTrue(zq.PyFilterOptions.__doc__.startswith(
            "Configuration builder for creating filters.\n\n"
            "Use the builder pattern to configure filter behavior.\n\n# Example\n"))
        self.assertTrue(zq.PyFilter.__doc__.startswith(
            "Streaming filter for parsing Zanthe model outputs.\n\n"
            "Create filters using `PyFilterOptions` or factory methods.\n\n"
            "# Example with options\n"))
        self.assertIn("# Example with factory methods", zq.PyFilter.__doc__)
        objects = any_result()
        self.assertTrue(type(objects["FilterCitation"]).__doc__.startswith(
            "A citation parsed from the model output with source attribution.\n"))
        self.assertIn("# Format Support", type(objects["FilterCitation"]).__doc__)
        self.assertTrue(type(objects["Source"]).__doc__.startswith(
            "Source attribution for a citation.\n"))
        self.assertTrue(type(objects["FilterToolParameter"]).__doc__.startswith(
            "A parsed tool parameter update.\n\nWhen `stream_processed_params` is enabled, "
            "parameters are parsed into\nname-value pairs. The value is streamed incrementally "
            "as `value_delta`.\n"))

    def test_class_text_signatures(self):
        self.assertEqual(zq.PyFilterOptions.__text_signature__, "()")
        self.assertEqual(zq.PyFilter.__text_signature__, "(options)")
        for cls in self.CLASS_DOCS:
            self.assertIsNone(cls.__text_signature__)

    def test_static_and_function_signatures(self):
        for name in ("vlr3", "vlr4", "vlr5"):
            self.assertEqual(getattr(zq.PyFilter, name).__text_signature__, "(chunk_size=None)")
        self.assertEqual(zq.parse_vision_generation.__text_signature__, "(text)")
        for name in ("render_vlr3", "render_vlr4", "render_vlr5"):
            self.assertEqual(getattr(zq, name).__text_signature__, "(config)")
        self.assertTrue(zq.PyFilter.vlr5.__doc__.startswith(
            "Create a filter for Velor 5 format (plix-tagged tool calls).\n\n# Arguments\n\n"
            "* `chunk_size` - Characters to buffer before emitting (default: 1)"))

    def test_method_signatures_and_docs(self):
        expected = {
            zq.PyFilterOptions.vlr3: ("($self)", "Configure for Velor 3 format."),
            zq.PyFilterOptions.with_chunk_size: ("($self, size)",
                                                 "Set the chunk size for output batching."),
            zq.PyFilterOptions.with_message_history: ("($self, messages=None, documents=None)",
                                                      None),
            zq.PyFilterOptions.plix_nested_xml: ("($self, enabled)", None),
            zq.PyFilter.write_decoded: ("($self, decoded_token)",
                                        "Process a decoded token and return an aggregated "
                                        "result."),
            zq.PyFilter.flush_partials: ("($self)", "Flush any buffered partial outputs."),
            zq.PyFilter.process_full: ("($self, token_strings)",
                                       "Process a complete output token-by-token and return a "
                                       "single result\nwith fully accumulated tool calls."),
            zq.PyFilter.classify_content_chunks: ("($self, token_strings)",
                                                  "Classify decoded chunks by whether they emit "
                                                  "content."),
        }
        for method, (signature, doc) in expected.items():
            with self.subTest(method.__name__):
                self.assertEqual(method.__text_signature__, signature)
                if doc is not None:
                    self.assertEqual(method.__doc__, doc)

    def test_history_doc(self):
        doc = zq.PyFilterOptions.with_message_history.__doc__
        self.assertTrue(doc.startswith(
            "Configure the parser with the `messages` and `documents` that will\n"
            "be rendered into the prompt, so it can resolve citation indices\n"
            "back to their original document identifiers.\n"))
        self.assertIn("* `messages` \u2014 optional", doc)
        self.assertIn("* `documents` \u2014 optional", doc)
        self.assertIn("This method is best-effort:", doc)

    def test_attribute_docs(self):
        objects = any_result()
        self.assertEqual(zq.FilterAggregatedResult.content.__doc__,
                         "Non-reasoning text content, if any.")
        self.assertEqual(type(objects["FilterCitation"]).start_index.__doc__,
                         "Character index where the citation starts in the overall text "
                         "output.\nFor example, in \"Hello world\", if \"world\" is cited, "
                         "`start_index` would be 6.")
        self.assertTrue(type(objects["Source"]).document_ids.__doc__.startswith(
            "Original document identifiers aligned 1-to-1 with\n`tool_result_indices`, "))

    def test_render_docs(self):
        self.assertTrue(zq.render_vlr3.__doc__.startswith(
            "Render a Velor 3 format prompt.\n\n# Arguments\n\n"
            "* `config` - Dict with rendering options:\n"
            "    * `messages` (required): List of message dicts to include in the prompt.\n"))
        self.assertIn("`citation_quality` (optional): Citation quality setting "
                      "(default: \"on\").", zq.render_vlr3.__doc__)
        self.assertIn("`grounding` (optional): Grounding configuration (default: "
                      "\"enabled\").", zq.render_vlr4.__doc__)
        self.assertTrue(zq.render_vlr5.__doc__.startswith(
            "Render a Velor 5 format prompt.\n\nVLR5 accepts the same configuration as VLR4 "
            "(see `render_vlr4`); the\ndifference is the underlying Jinja template that is "
            "used.\n"))
        for f in (zq.render_vlr3, zq.render_vlr4, zq.render_vlr5):
            self.assertIn("# Returns\n\nThe rendered prompt string.", f.__doc__)

    def test_vision_doc(self):
        doc = zq.parse_vision_generation.__doc__
        self.assertTrue(doc.startswith(
            "Parse a complete parse-model generation with interleaved `[visual_element]` "
            "blocks.\n\nUnary only \u2014 pass the full generation text. Returns a dict with "
            "ordered\n"))
        self.assertIn("# Errors\n\nRaises `ValueError` on unclosed tags or invalid `bbox` "
                      "fields.", doc)


if __name__ == "__main__":
    unittest.main()
