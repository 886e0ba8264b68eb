# SPDX-License-Identifier: MIT
"""The package as `cmake --install` places it: the sources whole, in the
directory that the build names, which Debian's Python reads for the
configured prefix."""

from __future__ import annotations

import os
import pathlib
import subprocess
import sys

import pytest

import velkproxy


def cache_value(build_dir: pathlib.Path, name: str) -> str:
    for line in (build_dir / "CMakeCache.txt").read_text().splitlines():
        if line.startswith(f"{name}:"):
            return line.split("=", 1)[1]
    raise AssertionError(f"{name} is not in the build's cache")


def test_the_installed_package_imports_and_answers(build_dir: pathlib.Path, tmp_path, conf) -> None:
    prefix = tmp_path / "prefix"
    subprocess.run(
        ["cmake", "--install", str(build_dir), "--component", "python", "--prefix", str(prefix)],
        check=True, capture_output=True,
    )
    python_dir = cache_value(build_dir, "VELKPROXY_PYTHON_DIR")
    installed = prefix / python_dir if not os.path.isabs(python_dir) else pathlib.Path(python_dir)
    source = pathlib.Path(velkproxy.__file__).parent
    files = sorted(p.name for p in (installed / "velkproxy").iterdir())
    # Every module of the built package, the build's own tables among them.
    assert files == sorted(p.name for p in source.iterdir() if p.name != "__pycache__")
    assert {"__init__.py", "__main__.py", "_keys.py", "_status.py", "py.typed"} <= set(files)
    for name in files:
        assert (installed / "velkproxy" / name).read_bytes() == (source / name).read_bytes()

    conf.write("proxy_enabled=yes\nhttp_host=proxy.test\nhttp_port=3128\n")
    env = dict(os.environ, PYTHONPATH=str(installed))
    done = subprocess.run(
        [sys.executable, "-c", "import velkproxy; print(velkproxy.__file__); "
         "print(velkproxy.proxy_for('https://203.0.113.7/'))"],
        check=True, capture_output=True, text=True, env=env,
    )
    assert done.stdout.splitlines() == [str(installed / "velkproxy" / "__init__.py"), "proxy.test:3128"]


def test_the_default_directory_is_on_the_path_of_debian_python(build_dir: pathlib.Path) -> None:
    python_dir = cache_value(build_dir, "VELKPROXY_PYTHON_DIR")
    prefix = cache_value(build_dir, "CMAKE_INSTALL_PREFIX")
    if os.path.isabs(python_dir) or prefix not in ("/usr", "/usr/local"):
        pytest.skip(f"a directory of the builder's choice: {os.path.join(prefix, python_dir)}")
    path = subprocess.run(
        ["/usr/bin/python3", "-I", "-c", "import sys; print('\\n'.join(sys.path))"],
        check=True, capture_output=True, text=True,
    ).stdout.splitlines()
    assert os.path.join(prefix, python_dir) in path
