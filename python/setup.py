"""Builds the qoduvorizodo package with the project's CMake build.

The extension ``qoduvorizodo._core`` is the CMake target qoduvorizodo_core,
configured from the project's top folder (the parent of this one) with
Python on and the tool, the tests and the install rules off, and built
straight into the folder that setuptools packs. CMAKE_ARGS adds cache
options (for instance -DQODUVORIZODO_WERROR=ON); CMAKE_BUILD_PARALLEL_LEVEL
sets the number of jobs.
"""

import os
import re
import shlex
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext
from setuptools.command.build_py import build_py

HERE = Path(__file__).resolve().parent
PROJECT = HERE.parent


def project_version():
    """The version in the project's CMakeLists.txt: one number for both."""
    text = (PROJECT / "CMakeLists.txt").read_text(encoding="utf-8")
    found = re.search(r"project\(\s*qoDUVoriZodo\s+VERSION\s+([0-9.]+)", text)
    if not found:
        sys.exit(f"no project VERSION in {PROJECT / 'CMakeLists.txt'}")
    return found.group(1)


class CMakeExtension(Extension):
    """An extension module that a CMake target builds."""

    def __init__(self, name, target):
        super().__init__(name, sources=[])
        self.target = target


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        package_dir = Path(self.get_ext_fullpath(ext.name)).resolve().parent
        build_dir = Path(self.build_temp).resolve() / "cmake"
        build_dir.mkdir(parents=True, exist_ok=True)
        config = "Debug" if self.debug else "Release"
        args = [
            f"-DCMAKE_BUILD_TYPE={config}",
            f"-DPython3_EXECUTABLE={sys.executable}",
            "-DQODUVORIZODO_PYTHON=ON",
            "-DQODUVORIZODO_TOOLS=OFF",
            "-DQODUVORIZODO_TESTS=OFF",
            "-DQODUVORIZODO_INSTALL=OFF",
            f"-DQODUVORIZODO_PYTHON_PACKAGE_DIR={package_dir}",
        ]
        args += shlex.split(os.environ.get("CMAKE_ARGS", ""))
        try:
            import pybind11  # pybind11 from PyPI, when it is there
        except ImportError:
            pass  # Debian's pybind11-dev: CMake finds it on its own
        else:
            args.append(f"-Dpybind11_DIR={pybind11.get_cmake_dir()}")
        build = ["--target", ext.target, "--config", config]
        if "CMAKE_BUILD_PARALLEL_LEVEL" not in os.environ:
            build.append(f"-j{self.parallel or os.cpu_count() or 1}")
        subprocess.run(["cmake", "-S", str(PROJECT), "-B", str(build_dir),
                        *args], check=True)
        subprocess.run(["cmake", "--build", str(build_dir), *build],
                       check=True)


class FreshBuildPy(build_py):
    """Copies the package's Python files into an emptied folder: the build
    folder is reused, and a module taken out of the sources must leave the
    wheel too. The extension, which CMake keeps up to date, stays."""

    def run(self):
        build_ext_command = self.get_finalized_command("build_ext")
        kept = {Path(self.build_lib, build_ext_command.get_ext_filename(e.name))
                for e in self.distribution.ext_modules or ()}
        for package in self.packages or ():
            folder = Path(self.build_lib, *package.split("."))
            for path in sorted(folder.rglob("*"), reverse=True):
                if path in kept:
                    continue
                if path.is_dir() and not path.is_symlink():
                    if not any(path.iterdir()):
                        path.rmdir()
                else:
                    path.unlink()
        super().run()


setup(
    name="qoduvorizodo",
    version=project_version(),
    description="K-line records to clean bars in integer price units",
    license="MIT",
    # The project's license, from the folder above (the wheel's dist-info).
    license_files=[str(PROJECT / "LICENSE")],
    python_requires=">=3.8",
    install_requires=["numpy"],
    extras_require={"pandas": ["pandas"], "market": ["dask", "distributed"]},
    packages=["qoduvorizodo", "qoduvorizodo.market"],
    package_data={"qoduvorizodo": ["__init__.pyi", "py.typed"]},
    # The market converter (qoduvorizodo.market) needs dask and distributed.
    entry_points={"console_scripts": [
        "qoduvorizodo-market = qoduvorizodo.market:main"]},
    ext_modules=[CMakeExtension("qoduvorizodo._core", "qoduvorizodo_core")],
    cmdclass={"build_ext": CMakeBuild, "build_py": FreshBuildPy},
    zip_safe=False,
)
