"""The build backend of `pip install .` (PEP 517, named in pyproject.toml).

It runs the project's CMake build of the zanthe_quenla module alone, for the
interpreter that runs pip, and writes the wheel itself: the module, its type
stub (beside it and as the PEP 561 package zanthe_quenla-stubs), METADATA,
WHEEL and RECORD. So the install needs nothing that a plain CPython 3.11 or
PyPy 3.9 with its headers lacks (no setuptools, no wheel package), besides
CMake, Ninja and the C++ libraries of scripts/install-deps.sh. The build
happens outside the checkout, which it leaves as it was.

Environment:
  QUENLA_BUILD_JOBS     compile jobs at once (default: the number of CPUs)
  QUENLA_PIP_BUILD_DIR  a CMake build folder to use and keep, so that later
                        installs (another interpreter, another virtual
                        environment) rebuild only the module; by default a
                        temporary folder, removed after the build

The build prints its progress (CMake's and the compiler's lines) to the
output that pip shows with `pip install -v`.
"""

import base64
import hashlib
import io
import os
import re
import shutil
import subprocess
import sys
import sysconfig
import tarfile
import tempfile
import zipfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
NAME = "zanthe_quenla"
STUB = ROOT / "src" / "python_ffi" / "zanthe_quenla.pyi"
SUMMARY = "Prompt rendering and streamed output parsing for the Velor model family"
CLASSIFIERS = [
    "Programming Language :: C++",
    "Programming Language :: Python :: 3",
    "Programming Language :: Python :: Implementation :: CPython",
    "Programming Language :: Python :: Implementation :: PyPy",
    "Typing :: Typed",
]
# Entries of a wheel get this time: the same sources give the same wheel.
ZIP_TIME = (1980, 1, 1, 0, 0, 0)


def version():
    """The project's version, from the root CMakeLists.txt."""
    text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    return re.search(r"project\(\s*quenla\s+VERSION\s+([0-9.]+)", text).group(1)


def metadata():
    lines = ["Metadata-Version: 2.1", f"Name: {NAME}", f"Version: {version()}",
             f"Summary: {SUMMARY}", "Requires-Python: >=3.9"]
    lines += [f"Classifier: {c}" for c in CLASSIFIERS]
    lines.append("Description-Content-Type: text/markdown")
    return "\n".join(lines) + "\n\n" + (ROOT / "README.md").read_text(encoding="utf-8")


def wheel_tag():
    """interpreter-abi-platform of this interpreter, as pip expects them:
    cp311-cp311-linux_x86_64, pp39-pypy39_pp73-linux_x86_64."""
    # The extension suffix names the ABI: .cpython-311-x86_64-linux-gnu.so,
    # .pypy39-pp73-x86_64-linux-gnu.so.
    soabi = sysconfig.get_config_var("EXT_SUFFIX").split(".")[1].split("-")
    short_version = f"{sys.version_info[0]}{sys.version_info[1]}"
    if sys.implementation.name == "pypy":
        interpreter, abi = "pp" + short_version, "_".join(soabi[:2])
    else:
        interpreter, abi = "cp" + short_version, "cp" + soabi[1]
    platform = re.sub(r"[-.]", "_", sysconfig.get_platform())
    return f"{interpreter}-{abi}-{platform}"


def log(text):
    print(f"{NAME} build: {text}", file=sys.stderr, flush=True)


def build_module(build_dir):
    """Configures `build_dir` (the core in Release, no tests, benchmarks or
    examples) and builds the module target for this interpreter; returns the
    module's path."""
    suffix = sysconfig.get_config_var("EXT_SUFFIX")
    target = f"{NAME}-{suffix[1:-len('.so')]}"
    jobs = os.environ.get("QUENLA_BUILD_JOBS") or str(os.cpu_count() or 1)
    configure = ["cmake", "-S", str(ROOT), "-B", str(build_dir), "-DCMAKE_BUILD_TYPE=Release",
                 "-DQUENLA_BUILD_TESTS=OFF", "-DQUENLA_BUILD_BENCH=OFF",
                 "-DQUENLA_BUILD_EXAMPLES=OFF", "-DQUENLA_BUILD_PYTHON=ON",
                 f"-DQUENLA_PYTHON_INTERPRETERS={sys.executable}"]
    if not (build_dir / "CMakeCache.txt").exists() and shutil.which("ninja"):
        configure += ["-G", "Ninja"]
    log(f"configuring in {build_dir}")
    # CMake's output goes where pip collects the backend's output.
    subprocess.run(configure, check=True, stdout=sys.stderr)
    log(f"building {target} with {jobs} jobs at once (QUENLA_BUILD_JOBS)")
    subprocess.run(["cmake", "--build", str(build_dir), "--target", target, "--parallel", jobs],
                   check=True, stdout=sys.stderr)
    return build_dir / "python" / (NAME + suffix)


def record_line(path, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{path},sha256={digest},{len(data)}"


def write_wheel(wheel_directory, module, tag):
    """Writes the wheel of `module` (the built file) into `wheel_directory`;
    returns its file name."""
    dist_info = f"{NAME}-{version()}.dist-info"
    stub = STUB.read_bytes()
    files = [
        (NAME + sysconfig.get_config_var("EXT_SUFFIX"), Path(module).read_bytes()),
        (f"{NAME}.pyi", stub),
        (f"{NAME}-stubs/__init__.pyi", stub),
        (f"{NAME}-stubs/py.typed", b""),
        (f"{dist_info}/METADATA", metadata().encode("utf-8")),
        (f"{dist_info}/WHEEL", (f"Wheel-Version: 1.0\nGenerator: {NAME} in-tree backend\n"
                                f"Root-Is-Purelib: false\nTag: {tag}\n").encode()),
    ]
    record = "\n".join([record_line(p, d) for p, d in files] + [f"{dist_info}/RECORD,,"]) + "\n"
    files.append((f"{dist_info}/RECORD", record.encode()))
    name = f"{NAME}-{version()}-{tag}.whl"
    with zipfile.ZipFile(Path(wheel_directory) / name, "w", zipfile.ZIP_DEFLATED) as wheel:
        for path, data in files:
            entry = zipfile.ZipInfo(path, ZIP_TIME)
            entry.external_attr = (0o755 if path.endswith(".so") else 0o644) << 16
            entry.compress_type = zipfile.ZIP_DEFLATED
            wheel.writestr(entry, data)
    return name


# ---- PEP 517 hooks ----

def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    kept = os.environ.get("QUENLA_PIP_BUILD_DIR")
    build_dir = Path(kept).resolve() if kept else Path(tempfile.mkdtemp(prefix=f"{NAME}-build-"))
    try:
        module = build_module(build_dir)
        name = write_wheel(wheel_directory, module, wheel_tag())
    finally:
        if not kept:
            shutil.rmtree(build_dir, ignore_errors=True)
    log(f"wrote {name}")
    return name


def build_sdist(sdist_directory, config_settings=None):
    """The source tree as the archive zanthe_quenla-{version}.tar.gz: what git
    tracks (every file but build folders and caches, outside a git checkout),
    with PKG-INFO."""
    base = f"{NAME}-{version()}"
    try:
        listed = subprocess.run(["git", "-C", str(ROOT), "ls-files", "-z"], check=True,
                                capture_output=True).stdout.decode().split("\0")
        paths = sorted(p for p in listed if p and (ROOT / p).is_file())
    except (OSError, subprocess.CalledProcessError):
        skipped = re.compile(r"(^|/)(build[^/]*|\.git|node_modules|__pycache__)(/|$)")
        paths = sorted(str(p.relative_to(ROOT)) for p in ROOT.rglob("*")
                       if p.is_file() and not skipped.search(str(p.relative_to(ROOT))))
    name = base + ".tar.gz"
    with tarfile.open(Path(sdist_directory) / name, "w:gz", format=tarfile.PAX_FORMAT) as sdist:
        for path in paths:
            sdist.add(ROOT / path, f"{base}/{path}", recursive=False)
        info = tarfile.TarInfo(f"{base}/PKG-INFO")
        data = metadata().encode("utf-8")
        info.size = len(data)
        sdist.addfile(info, io.BytesIO(data))
    return name
