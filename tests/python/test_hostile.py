"""Callers whose objects misbehave: containers that change while they are
converted, instances that the module did not make, copies and pickles of
instances, mapping orders that differ from storage order, and sequences
whose reading raises TypeError. None of them may end the process, under
either interpreter; each gets the result or the error text asserted here.
Under PyPy this file stands in for the fuzz target that runs these objects
under CPython."""

import collections
import collections.abc
import copy
import gc
import pickle
import unittest

from support import PYPY, zq
from test_module import any_result


def converted(value):
    """The canonical JSON text of `value` after conversion, written by a template."""
    return zq.render_vlr4({"use_jinja": True, "template_jinja": "{{ x | tojson }}",
                           "additional_template_fields": {"x": value}})


def document_ids(documents):
    """The ids that with_message_history reads from `documents`, through a citation."""
    options = zq.PyFilterOptions().vlr4().start_in_answer().with_message_history(
        documents=documents)
    r = zq.PyFilter(options).process_full_text("<zv>x</zv: 0:[0,1]>")
    return r.citations[0].sources[0].document_ids


# ---- Containers that change while they are converted ----

def clear(host):
    host.clear()


def remove_later_key(host):
    host.pop("z", None)


def add_keys(host):
    for i in range(64):  # enough to make a dict grow its table
        host[f"new{i}"] = i


class ChangesHostOnIter(collections.abc.Sequence):
    """Changes the dict that holds it when the conversion iterates it."""

    def __init__(self, host, change):
        self.host, self.change = host, change

    def __getitem__(self, i):
        return [1, 2][i]

    def __len__(self):
        return 2

    def __iter__(self):
        self.change(self.host)
        return iter([1, 2])


class ChangesHostOnGetitem(ChangesHostOnIter):
    """The same through __getitem__ (Sequence's own __iter__ calls it)."""

    __iter__ = collections.abc.Sequence.__iter__

    def __getitem__(self, i):
        if i == 0:
            self.change(self.host)
        return [1, 2][i]


class ChangesItselfOnLen(dict):
    """A dict read through its own __iter__ (so by its keys), whose __len__
    changes the dict that holds it."""

    def __init__(self, host, change):
        super().__init__(k=1)
        self.host, self.change = host, change

    def __iter__(self):
        return dict.__iter__(self)

    def __len__(self):
        self.change(self.host)
        return dict.__len__(self)


class ChangingContainersTest(unittest.TestCase):
    # (the member that changes its host, its converted text)
    MEMBERS = [(ChangesHostOnIter, "[1, 2]"), (ChangesHostOnGetitem, "[1, 2]"),
               (ChangesItselfOnLen, '{"k": 1}')]
    CHANGES = [clear, remove_later_key, add_keys]

    def test_dicts_are_read_as_they_were_when_the_walk_reached_them(self):
        for member, text in self.MEMBERS:
            for change in self.CHANGES:
                with self.subTest(member=member.__name__, change=change.__name__):
                    host = {"a": 0}
                    host["m"] = member(host, change)
                    host["z"] = 2
                    self.assertEqual(converted(host), '{"a": 0, "m": ' + text + ', "z": 2}')

    def test_documents_that_change_while_they_are_read(self):
        for member, _ in self.MEMBERS:
            for change in self.CHANGES:
                with self.subTest(member=member.__name__, change=change.__name__):
                    document = {"id": "d0"}
                    document["m"] = member(document, change)
                    document["z"] = 2
                    self.assertEqual(document_ids([document, {"id": "d1"}]), ["d0", "d1"])

    def test_lists_keep_their_current_items(self):
        # Lists are re-read on every step: a list that loses its items while
        # it is converted ends where it now ends.
        host = ["a"]
        host.append(ChangesHostOnIter(host, lambda h: h.clear()))
        host.append("z")
        self.assertEqual(converted(host), '["a", [1, 2]]')


# ---- Instances the module did not make ----

NOT_MADE = "'{}' object was not made by zanthe_quenla and cannot be used"

# Each class with a valid call of every method (the same calls on a proper
# instance succeed).
CALLS = {
    "PyFilterOptions": [
        lambda o: o.vlr3(), lambda o: o.vlr4(), lambda o: o.vlr5(), lambda o: o.rag(),
        lambda o: o.multi_hop(), lambda o: o.search_query(), lambda o: o.with_chunk_size(2),
        lambda o: o.with_left_trimmed(), lambda o: o.with_right_trimmed(),
        lambda o: o.with_inclusive_stops(["a"]), lambda o: o.with_exclusive_stops(["a"]),
        lambda o: o.stream_tool_actions(), lambda o: o.stream_processed_params(),
        lambda o: o.stream_non_grounded_answer(), lambda o: o.no_tools(),
        lambda o: o.plix_decode_xml_text(True), lambda o: o.plix_nested_xml(False),
        lambda o: o.start_in_answer(), lambda o: o.remove_token("x"),
        lambda o: o.with_message_history([{"role": "user"}], [{"id": "d"}]), repr,
    ],
    "PyFilter": [
        lambda f: f.write_decoded("x"), lambda f: f.classify_content_chunks(["x"]),
        lambda f: f.process_full(["x"]), lambda f: f.process_full_text("x"),
        lambda f: f.flush_partials(), repr,
    ],
}


def attribute_reads(cls):
    return [lambda o, a=a: getattr(o, a) for a in dir(cls) if not a.startswith("_")]


class NotMadeInstancesTest(unittest.TestCase):
    def classes(self):
        classes = {name: type(obj) for name, obj in any_result().items()}
        classes["PyFilterOptions"] = zq.PyFilterOptions
        classes["PyFilter"] = zq.PyFilter
        return classes

    def test_every_method_and_attribute_refuses_them(self):
        proper = {"PyFilterOptions": zq.PyFilterOptions, "PyFilter": zq.PyFilter.vlr4}
        for name, cls in self.classes().items():
            calls = CALLS.get(name) or attribute_reads(cls)
            self.assertTrue(calls)
            with self.subTest(name):
                try:
                    instance = object.__new__(cls)
                except TypeError as refused:
                    # CPython refuses to make them at all.
                    self.assertFalse(PYPY)
                    self.assertEqual(str(refused),
                                     f"object.__new__({name}) is not safe, use {name}.__new__()")
                    continue
                self.assertTrue(PYPY)
                for call in calls:
                    with self.assertRaises(TypeError) as caught:
                        call(instance)
                    self.assertEqual(str(caught.exception), NOT_MADE.format(name))
                    if name in proper:
                        call(proper[name]())
                del instance
                gc.collect()

    @unittest.skipUnless(PYPY, "CPython cannot make such an instance")
    def test_not_made_options_are_refused_as_an_argument(self):
        with self.assertRaises(TypeError) as caught:
            zq.PyFilter(object.__new__(zq.PyFilterOptions))
        self.assertEqual(str(caught.exception),
                         "argument 'options': " + NOT_MADE.format("PyFilterOptions"))

    @unittest.skipUnless(PYPY, "PyPy's methods are functions of the class dict")
    def test_methods_called_through_the_class_check_their_receiver(self):
        for call, text in [
            (lambda: zq.PyFilterOptions.vlr4(1),
             "descriptor 'vlr4' for 'PyFilterOptions' objects doesn't apply to a 'int' object"),
            (lambda: zq.PyFilter.write_decoded(),
             "descriptor 'write_decoded' of 'PyFilter' object needs an argument"),
            (lambda: zq.PyFilter.write_decoded(zq.PyFilterOptions(), "x"),
             "descriptor 'write_decoded' for 'PyFilter' objects doesn't apply to a "
             "'PyFilterOptions' object"),
        ]:
            with self.subTest(text), self.assertRaises(TypeError) as caught:
                call()
            self.assertEqual(str(caught.exception), text)
        self.assertEqual(zq.PyFilterOptions.vlr4(zq.PyFilterOptions()).__class__,
                         zq.PyFilterOptions)


# ---- Copies and pickles ----

class CopyTest(unittest.TestCase):
    def test_no_instance_can_be_copied_or_pickled(self):
        objects = any_result()
        objects["PyFilterOptions"] = zq.PyFilterOptions().vlr4()
        objects["PyFilter"] = zq.PyFilter.vlr4()
        ways = {"copy": copy.copy, "deepcopy": copy.deepcopy,
                "pickle": pickle.dumps, "pickle0": lambda o: pickle.dumps(o, protocol=0)}
        for name, obj in objects.items():
            for way, function in ways.items():
                with self.subTest(f"{way} {name}"), self.assertRaises(TypeError) as caught:
                    function(obj)
                self.assertEqual(str(caught.exception), f"cannot pickle '{name}' object")


# ---- Mapping orders ----

class Reversed(dict):
    """Iterates its keys in reverse."""

    def __iter__(self):
        return reversed(list(dict.__iter__(self)))


class ExtraItem(dict):
    """items() adds a member the storage does not hold."""

    def items(self):
        return [("first", 0)] + list(dict.items(self))


class ReversedWithOwnGetitem(Reversed):
    def __getitem__(self, key):
        return dict.__getitem__(self, key) * 10


class Plain(dict):
    pass


def moved_to_end():
    d = collections.OrderedDict(a=1, b=2, c=3)
    d.move_to_end("a")
    return d


class MappingOrderTest(unittest.TestCase):
    CASES = [
        (moved_to_end(), '{"b": 2, "c": 3, "a": 1}'),
        (collections.OrderedDict(reversed(moved_to_end().items())), '{"a": 1, "c": 3, "b": 2}'),
        (Reversed(a=1, b=2, c=3), '{"c": 3, "b": 2, "a": 1}'),
        (ExtraItem(a=1), '{"first": 0, "a": 1}'),
        (ReversedWithOwnGetitem(a=1, b=2), '{"b": 20, "a": 10}'),
        (Plain(b=1, a=2), '{"b": 1, "a": 2}'),
        ({"b": 1, "a": 2}, '{"b": 1, "a": 2}'),
    ]

    def test_members_come_in_iteration_order(self):
        for value, text in self.CASES:
            with self.subTest(type(value).__name__):
                self.assertEqual(converted(value), text)
                self.assertEqual(converted({"k": [value]}), '{"k": [' + text + ']}')

    def test_keys_that_iteration_gives_but_the_dict_lacks(self):
        class Ghost(dict):
            def __iter__(self):
                return iter(["ghost"])

        with self.assertRaises(ValueError) as caught:
            converted(Ghost(a=1))
        self.assertEqual(str(caught.exception), "Invalid config: 'ghost'")
        self.assertIsInstance(caught.exception.__cause__, KeyError)


# ---- TypeError raised while a list argument is read ----

class RaisesInGetitem:
    def __len__(self):
        return 1

    def __getitem__(self, i):
        raise TypeError("boom")


collections.abc.Sequence.register(RaisesInGetitem)


class RaisesInIter(collections.abc.Sequence):
    def __len__(self):
        return 1

    def __getitem__(self, i):
        return "x"

    def __iter__(self):
        raise TypeError("boom")


class ListArgumentTypeErrorTest(unittest.TestCase):
    CALLS = [
        ("stops", lambda s: zq.PyFilterOptions().with_inclusive_stops(s)),
        ("stops", lambda s: zq.PyFilterOptions().with_exclusive_stops(s)),
        ("token_strings", lambda s: zq.PyFilter.vlr4().process_full(s)),
        ("token_strings", lambda s: zq.PyFilter.vlr4().classify_content_chunks(s)),
    ]

    def test_the_callers_text_is_kept(self):
        for parameter, call in self.CALLS:
            for sequence in (RaisesInGetitem(), RaisesInIter()):
                with self.subTest(f"{parameter} {type(sequence).__name__}"):
                    with self.assertRaises(TypeError) as caught:
                        call(sequence)
                    self.assertEqual(str(caught.exception), f"argument '{parameter}': boom")

    def test_other_exceptions_pass_unchanged(self):
        class RaisesKeyError(RaisesInIter):
            def __iter__(self):
                raise KeyError("k")

        with self.assertRaises(KeyError):
            zq.PyFilterOptions().with_inclusive_stops(RaisesKeyError())


if __name__ == "__main__":
    unittest.main()
