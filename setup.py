# The module's build for pip and python3 -m build (see pyproject.toml): CMake
# configures the project as its own build does and builds the module's target
# alone; its library and type stubs go into the wheel. CMAKE_ARGS adds
# options to the configuration, CMAKE_BUILD_PARALLEL_LEVEL sets the jobs.
import os
import pathlib
import re
import shlex
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent


def project_version():
    """The version CMakeLists.txt gives the project: the one definition."""
    found = re.search(r"project\(\s*vantu\s+VERSION\s+([0-9][0-9.]*)", (ROOT / "CMakeLists.txt").read_text())
    if not found:
        sys.exit("setup.py: CMakeLists.txt has no project(vantu VERSION ...)")
    return found.group(1)


class CMakeBuild(build_ext):
    """Builds the module with CMake, for the interpreter that runs the build."""

    def build_extension(self, ext):
        target = pathlib.Path(self.get_ext_fullpath(ext.name)).resolve()
        tree = pathlib.Path(self.build_temp).resolve() / "cmake"
        configure = [
            "cmake", "-S", str(ROOT), "-B", str(tree),
            "-DCMAKE_BUILD_TYPE=Release", "-DVANTU_TESTS=OFF", "-DVANTU_PYTHON=ON",
            "-DPython_EXECUTABLE=" + sys.executable,
        ] + shlex.split(os.environ.get("CMAKE_ARGS", ""))
        build = ["cmake", "--build", str(tree), "--target", "vantu_python"]
        if "CMAKE_BUILD_PARALLEL_LEVEL" not in os.environ:
            build += ["--parallel", str(os.cpu_count() or 1)]
        subprocess.run(configure, check=True)
        subprocess.run(build, check=True)
        built = list((tree / "python").glob("vantu*.so"))
        if len(built) != 1:
            sys.exit("setup.py: the build made no single module in " + str(tree / "python"))
        target.parent.mkdir(parents=True, exist_ok=True)
        self.copy_file(str(built[0]), str(target))
        self.copy_file(str(ROOT / "python" / "vantu.pyi"), str(target.parent / "vantu.pyi"))


setup(
    version=project_version(),
    ext_modules=[Extension("vantu", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    py_modules=[],
    packages=[],
    options={"build": {"build_base": "build-python"}},  # beside build/, the CMake build's own folder
    zip_safe=False,
)
