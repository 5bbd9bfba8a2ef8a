"""A build backend for the kivdll package that needs nothing but Python.

pip builds a wheel of this folder in a fresh environment; with no
requirements to fetch, that works in a plain virtual environment without the
network (a setuptools backend would need setuptools and wheel there). The
wheel holds the pure-Python package and its metadata from pyproject.toml.
"""

import base64
import hashlib
import os
import re
import zipfile

_HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
_PACKAGE = "kivdll"
_TAG = "py3-none-any"


def _project():
    """name, version, description and requires-python of [project]."""
    with open(os.path.join(_HERE, "pyproject.toml"), encoding="utf-8") as file:
        text = file.read()
    section = re.search(r"^\[project\]\n(.*?)(?=^\[|\Z)", text, re.M | re.S).group(1)
    fields = dict(re.findall(r'^([\w-]+)\s*=\s*"([^"]*)"\s*$', section, re.M))
    return fields


def _metadata(fields):
    with open(os.path.join(_HERE, "README.md"), encoding="utf-8") as file:
        readme = file.read()
    return (
        "Metadata-Version: 2.1\n"
        f"Name: {fields['name']}\n"
        f"Version: {fields['version']}\n"
        f"Summary: {fields.get('description', '')}\n"
        f"Requires-Python: {fields.get('requires-python', '>=3')}\n"
        "Classifier: Programming Language :: Python :: 3\n"
        "Classifier: Operating System :: POSIX :: Linux\n"
        "Description-Content-Type: text/markdown\n"
        "\n" + readme
    )


def _package_files():
    folder = os.path.join(_HERE, _PACKAGE)
    for name in sorted(os.listdir(folder)):
        if name.endswith(".py") or name == "py.typed":
            yield f"{_PACKAGE}/{name}", os.path.join(folder, name)


def _record_line(path, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{path},sha256={digest},{len(data)}\n"


def get_requires_for_build_wheel(config_settings=None):
    return []


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    fields = _project()
    stem = f"{fields['name']}-{fields['version']}"
    info = f"{stem}.dist-info"
    wheel_name = f"{stem}-{_TAG}.whl"
    entries = []
    for path, source in _package_files():
        with open(source, "rb") as file:
            entries.append((path, file.read()))
    entries.append((f"{info}/METADATA", _metadata(fields).encode("utf-8")))
    entries.append((f"{info}/WHEEL", (
        "Wheel-Version: 1.0\n"
        "Generator: kivdll_backend\n"
        "Root-Is-Purelib: true\n"
        f"Tag: {_TAG}\n"
    ).encode()))
    entries.append((f"{info}/top_level.txt", f"{_PACKAGE}\n".encode()))
    record = "".join(_record_line(path, data) for path, data in entries) + f"{info}/RECORD,,\n"
    entries.append((f"{info}/RECORD", record.encode()))
    with zipfile.ZipFile(os.path.join(wheel_directory, wheel_name), "w",
                         zipfile.ZIP_DEFLATED) as wheel:
        for path, data in entries:
            wheel.writestr(path, data)
    return wheel_name
