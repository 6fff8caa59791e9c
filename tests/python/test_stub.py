"""The type stub zanthe_quenla.pyi is true to the module: the same __all__,
the same classes, methods and properties, and parameter lists equal to the
text signatures the module reports."""

import ast
import pathlib
import unittest

from support import zq
from test_module import any_result

STUB = pathlib.Path(__file__).resolve().parents[2] / "src" / "python_ffi" / "zanthe_quenla.pyi"


def stub_tree():
    return ast.parse(STUB.read_text(encoding="utf-8"))


def real_classes():
    classes = {name: getattr(zq, name) for name in zq.__all__ if isinstance(getattr(zq, name), type)}
    for obj in any_result().values():
        classes[type(obj).__name__] = type(obj)
    return classes


def stub_parameters(function):
    args = function.args
    names = [a.arg for a in args.posonlyargs + args.args]
    defaults = [None] * (len(names) - len(args.defaults)) + args.defaults
    return [name if d is None else f"{name}=None" for name, d in zip(names, defaults)]


class StubTest(unittest.TestCase):
    def test_all_matches(self):
        assign = next(n for n in stub_tree().body if isinstance(n, ast.Assign)
                      and n.targets[0].id == "__all__")
        self.assertEqual(ast.literal_eval(assign.value), zq.__all__)

    def stub_classes(self):
        return {n.name: n for n in stub_tree().body if isinstance(n, ast.ClassDef)}

    def test_classes_and_members(self):
        real = real_classes()
        stub = self.stub_classes()
        self.assertEqual(sorted(stub), sorted(real))
        for name, node in stub.items():
            members = {f.name for f in node.body if isinstance(f, ast.FunctionDef)} - {"__new__"}
            public = {m for m in vars(real[name]) if not m.startswith("_")}
            self.assertEqual(members, public, name)

    def test_parameters_match_text_signatures(self):
        real = real_classes()
        for name, node in self.stub_classes().items():
            for f in (f for f in node.body if isinstance(f, ast.FunctionDef)):
                decorators = {d.id for d in f.decorator_list if isinstance(d, ast.Name)}
                if "property" in decorators:
                    continue
                parameters = stub_parameters(f)
                if f.name == "__new__":
                    signature = real[name].__text_signature__
                    parameters = parameters[1:]
                else:
                    signature = getattr(real[name], f.name).__text_signature__
                    if "staticmethod" not in decorators:
                        parameters = ["$self"] + parameters[1:]
                with self.subTest(f"{name}.{f.name}"):
                    self.assertEqual(signature, "(" + ", ".join(parameters) + ")")
        functions = [n for n in stub_tree().body if isinstance(n, ast.FunctionDef)]
        for f in functions:
            self.assertEqual(getattr(zq, f.name).__text_signature__,
                             "(" + ", ".join(stub_parameters(f)) + ")")


class StubUsageTest(unittest.TestCase):
    def test_what_the_stub_accepts_runs(self):
        # mypy checks the same calls against the stub (ctest python_stub_usage).
        import stub_usage

        self.assertEqual(stub_usage.accepted()[:3], [None, None, "x"])


if __name__ == "__main__":
    unittest.main()
