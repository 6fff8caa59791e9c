"""The pip build backend (scripts/python_backend.py) without its CMake
build: the wheel it writes around a built module (files, RECORD, tag of the
running interpreter) and the source archive. scripts/python-package-check.sh
installs the real thing with pip under both interpreters."""

import base64
import hashlib
import io
import pathlib
import sys
import sysconfig
import tarfile
import tempfile
import unittest
import zipfile

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "scripts"))
import python_backend  # noqa: E402


class BackendTest(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.folder = pathlib.Path(folder.name)

    def test_wheel_around_a_module(self):
        module = self.folder / "built.so"
        module.write_bytes(b"\x7fELF module")
        tag = python_backend.wheel_tag()
        name = python_backend.write_wheel(self.folder, module, tag)
        version = python_backend.version()
        self.assertEqual(name, f"zanthe_quenla-{version}-{tag}.whl")

        suffix = sysconfig.get_config_var("EXT_SUFFIX")
        expected_tag = {"cpython": "cp311-cp311-linux_x86_64",
                        "pypy": "pp39-pypy39_pp73-linux_x86_64"}[sys.implementation.name]
        if suffix.endswith("-x86_64-linux-gnu.so") and sys.version_info[:2] in ((3, 11), (3, 9)):
            self.assertEqual(tag, expected_tag)

        dist_info = f"zanthe_quenla-{version}.dist-info"
        with zipfile.ZipFile(self.folder / name) as wheel:
            files = {n: wheel.read(n) for n in wheel.namelist()}
        self.assertEqual(sorted(files), sorted([
            "zanthe_quenla" + suffix, "zanthe_quenla.pyi", "zanthe_quenla-stubs/__init__.pyi",
            "zanthe_quenla-stubs/py.typed", f"{dist_info}/METADATA", f"{dist_info}/WHEEL",
            f"{dist_info}/RECORD"]))
        self.assertEqual(files["zanthe_quenla" + suffix], b"\x7fELF module")
        self.assertIn(f"Tag: {tag}\n", files[f"{dist_info}/WHEEL"].decode())
        self.assertIn("Root-Is-Purelib: false\n", files[f"{dist_info}/WHEEL"].decode())
        self.assertTrue(files[f"{dist_info}/METADATA"].decode().startswith(
            f"Metadata-Version: 2.1\nName: zanthe_quenla\nVersion: {version}\n"))

        record = files[f"{dist_info}/RECORD"].decode().splitlines()
        self.assertEqual(record[-1], f"{dist_info}/RECORD,,")
        self.assertEqual(len(record), len(files))
        for line in record[:-1]:
            path, digest, size = line.split(",")
            data = files[path]
            expected = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=")
            self.assertEqual((digest, int(size)), ("sha256=" + expected.decode(), len(data)))

    def test_source_archive(self):
        name = python_backend.build_sdist(self.folder)
        base = f"zanthe_quenla-{python_backend.version()}"
        self.assertEqual(name, base + ".tar.gz")
        with tarfile.open(self.folder / name) as sdist:
            names = set(sdist.getnames())
            info = sdist.extractfile(f"{base}/PKG-INFO").read().decode()
        for path in ("pyproject.toml", "CMakeLists.txt", "scripts/python_backend.py",
                     "src/python_ffi/zanthe_quenla.pyi", "README.md"):
            self.assertIn(f"{base}/{path}", names)
        self.assertFalse([n for n in names if n.startswith(f"{base}/build")])
        self.assertIn("Name: zanthe_quenla\n", info)


if __name__ == "__main__":
    unittest.main()
