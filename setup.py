"""The setuptools build of zanthe_quenla: its one extension is built by the
project's CMake build (only the module's target, for the interpreter that
runs this build) and copied in with the type stub."""

import os
import shutil
import subprocess
import sys
import sysconfig
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent
STUB = ROOT / "src" / "python_ffi" / "zanthe_quenla.pyi"
MARKER = ROOT / "src" / "python_ffi" / "py.typed"


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        suffix = sysconfig.get_config_var("EXT_SUFFIX")
        target = "zanthe_quenla-" + suffix[1:-len(".so")]
        build_dir = Path(self.build_temp).resolve() / "cmake"
        jobs = os.environ.get("QUENLA_BUILD_JOBS", str(os.cpu_count() or 1))
        subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build_dir), "-G", "Ninja",
                        "-DCMAKE_BUILD_TYPE=Release", "-DQUENLA_BUILD_TESTS=OFF",
                        "-DQUENLA_BUILD_BENCH=OFF",
                        f"-DQUENLA_PYTHON_INTERPRETERS={sys.executable}"], check=True)
        subprocess.run(["cmake", "--build", str(build_dir), "--target", target,
                        "--parallel", jobs], check=True)

        destination = Path(self.get_ext_fullpath(ext.name))
        destination.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(build_dir / "python" / ("zanthe_quenla" + suffix), destination)
        # The stub beside the module, and as a PEP 561 stub package.
        shutil.copyfile(STUB, destination.parent / "zanthe_quenla.pyi")
        stubs = destination.parent / "zanthe_quenla-stubs"
        stubs.mkdir(exist_ok=True)
        shutil.copyfile(STUB, stubs / "__init__.pyi")
        shutil.copyfile(MARKER, stubs / "py.typed")


setup(ext_modules=[CMakeExtension("zanthe_quenla")], cmdclass={"build_ext": CMakeBuild})
