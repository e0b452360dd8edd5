"""What pip packs: the package's sources and no other module, the license."""

import subprocess
import sys
from importlib import metadata
from pathlib import Path

import pytest

import qoduvorizodo as q

PYTHON = Path(__file__).resolve().parents[1]
SOURCES = PYTHON / "qoduvorizodo"


def _distribution():
    try:
        return metadata.distribution("qoduvorizodo")
    except metadata.PackageNotFoundError:
        pytest.skip("installed without pip: no distribution")


def test_a_reused_build_folder_keeps_no_module_the_sources_lost(tmp_path):
    # pip builds in python/build, kept from the build before: modules there
    # that the sources no longer hold must not reach the wheel.
    package = tmp_path / "qoduvorizodo"
    (package / "gone").mkdir(parents=True)
    (package / "_removed.py").write_text("")
    (package / "gone" / "__init__.py").write_text("")
    subprocess.run([sys.executable, "setup.py", "-q", "build_py",
                    "--build-lib", str(tmp_path)], cwd=PYTHON, check=True,
                   capture_output=True)
    built = {p.relative_to(package) for p in package.rglob("*")}
    assert built == {p.relative_to(SOURCES) for p in SOURCES.rglob("*")
                     if "__pycache__" not in p.parts}


def test_the_installed_package_is_the_sources_and_the_license():
    files = [f for f in _distribution().files
             if "__pycache__" not in f.parts and not f.name.startswith("_core.")]
    installed = {Path(*f.parts[1:]) for f in files if f.parts[0] == "qoduvorizodo"}
    assert installed == {p.relative_to(SOURCES) for p in SOURCES.rglob("*")
                         if p.is_file() and "__pycache__" not in p.parts}
    licenses = [f for f in files if f.parts[0].endswith(".dist-info")
                and f.name.startswith("LICENSE")]
    assert [f.read_text() for f in licenses] == [
        (PYTHON.parent / "LICENSE").read_text()]
