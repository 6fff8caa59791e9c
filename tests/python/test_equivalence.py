"""The Python module gives, joined over its results, what the C++ filter
gives for the same output: streamed token by token and flushed, through
process_full and through process_full_text (the C++ side is the
filter_oracle program, named by QUENLA_FILTER_ORACLE)."""

import json
import os
import subprocess
import unittest

from fixtures import FIXTURES, apply_recipe, tokenize
from support import joined, zq


class EquivalenceTest(unittest.TestCase):
    def test_fixtures_match_the_cpp_filter(self):
        cases = [{"recipe": recipe, "tokens": tokenize(text), "text": text}
                 for _, recipe, text in FIXTURES]
        oracle = subprocess.run([os.environ["QUENLA_FILTER_ORACLE"]], input=json.dumps(cases),
                                capture_output=True, check=True, text=True, encoding="utf-8")
        expected = json.loads(oracle.stdout)
        self.assertEqual(len(expected), len(FIXTURES))

        for (name, recipe, text), case, want in zip(FIXTURES, cases, expected):
            with self.subTest(name):
                options = apply_recipe(zq.PyFilterOptions(), recipe)
                streamed = zq.PyFilter(options)
                results = [streamed.write_decoded(t) for t in case["tokens"]]
                results.append(streamed.flush_partials())
                self.assertEqual(joined(results), want["stream"], "token by token")
                self.assertEqual(joined([zq.PyFilter(options).process_full(case["tokens"])]),
                                 want["full"], "process_full")
                self.assertEqual(joined([zq.PyFilter(options).process_full_text(text)]),
                                 want["full_text"], "process_full_text")
                self.assertNotEqual(want["stream"], joined([]), "a fixture produces something")


if __name__ == "__main__":
    unittest.main()
