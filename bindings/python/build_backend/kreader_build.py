# SPDX-License-Identifier: MIT
"""The binding's build backend (PEP 517 and PEP 660), made of the standard library alone.

The package is pure Python, so building it is writing a zip file: any interpreter that pip runs
on builds it, a venv without setuptools or wheel included, with or without build isolation and
with no package index. The metadata come from pyproject.toml's [project] table, the version from
kreader/__init__.py (one place for it).
"""
import base64
import hashlib
import io
import os
import re
import tarfile
import time
import zipfile

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The project's licence, two levels up in the source tree (beside the package in an sdist).
LICENSE = next((p for p in (os.path.join(HERE, "LICENSE"),
                            os.path.join(HERE, "..", "..", "LICENSE")) if os.path.isfile(p)), None)
PACKAGE = "kreader"
WHEEL_TAG = "py3-none-any"


def _project():
    """The [project] table of pyproject.toml: tomllib where the interpreter has it (3.11 on),
    else the table's plain `key = "text"` and `key = [texts]` lines, which is all it holds."""
    with open(os.path.join(HERE, "pyproject.toml"), "rb") as f:
        data = f.read()
    try:
        import tomllib
    except ImportError:
        text = data.decode("utf-8")
        table = re.search(r"^\[project\]\n(.*?)(?=^\[|\Z)", text, re.M | re.S).group(1)
        project = {}
        for key, value in re.findall(r"^([\w-]+)\s*=\s*(\"[^\"]*\"|\[.*?\])", table, re.M | re.S):
            strings = re.findall(r"\"([^\"]*)\"", value)
            project[key] = strings if value.startswith("[") else strings[0]
        return project
    return tomllib.loads(data.decode("utf-8"))["project"]


def _version():
    with open(os.path.join(HERE, PACKAGE, "__init__.py"), encoding="utf-8") as f:
        return re.search(r'^__version__ = "([^"]+)"', f.read(), re.M).group(1)


def _metadata():
    project = _project()
    lines = [
        "Metadata-Version: 2.1",
        "Name: " + project["name"],
        "Version: " + _version(),
        "Summary: " + project["description"],
        "License: MIT",
        "Requires-Python: " + project["requires-python"],
    ]
    lines += ["Classifier: " + c for c in project.get("classifiers", [])]
    readme = project.get("readme")
    if readme:
        lines.append("Description-Content-Type: text/markdown")
        with open(os.path.join(HERE, readme), encoding="utf-8") as f:
            description = f.read()
        return "\n".join(lines) + "\n\n" + description
    return "\n".join(lines) + "\n"


def _dist_info():
    return "%s-%s.dist-info" % (PACKAGE, _version())


def _package_files():
    root = os.path.join(HERE, PACKAGE)
    for name in sorted(os.listdir(root)):
        if name.endswith(".py") or name == "py.typed":
            yield "%s/%s" % (PACKAGE, name), os.path.join(root, name)


def _write_wheel(directory, files):
    """Writes the wheel of FILES ((name in the wheel, bytes) pairs) and its dist-info; returns
    its file name."""
    name = "%s-%s-%s.whl" % (PACKAGE, _version(), WHEEL_TAG)
    info = _dist_info()
    files = list(files) + [
        (info + "/METADATA", _metadata().encode("utf-8")),
        (info + "/WHEEL", ("Wheel-Version: 1.0\nGenerator: kreader_build\n"
                           "Root-Is-Purelib: true\nTag: %s\n" % WHEEL_TAG).encode()),
        (info + "/top_level.txt", (PACKAGE + "\n").encode()),
    ]
    if LICENSE:
        files.append((info + "/LICENSE", _read(LICENSE)))
    record = []
    # Fixed times, so that the same tree gives the same wheel.
    stamp = time.gmtime(int(os.environ.get("SOURCE_DATE_EPOCH", "315532800")))[:6]
    with zipfile.ZipFile(os.path.join(directory, name), "w", zipfile.ZIP_DEFLATED) as wheel:
        for path, data in files:
            entry = zipfile.ZipInfo(path, stamp)
            entry.external_attr = 0o644 << 16
            entry.compress_type = zipfile.ZIP_DEFLATED
            wheel.writestr(entry, data)
            digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=")
            record.append("%s,sha256=%s,%d" % (path, digest.decode(), len(data)))
        record.append(info + "/RECORD,,")
        entry = zipfile.ZipInfo(info + "/RECORD", stamp)
        entry.external_attr = 0o644 << 16
        wheel.writestr(entry, "\n".join(record) + "\n")
    return name


def _read(path):
    with open(path, "rb") as f:
        return f.read()


# Nothing to install before a build: the standard library is enough.
def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def get_requires_for_build_editable(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    info = os.path.join(metadata_directory, _dist_info())
    os.makedirs(info, exist_ok=True)
    with open(os.path.join(info, "METADATA"), "w", encoding="utf-8") as f:
        f.write(_metadata())
    return _dist_info()


prepare_metadata_for_build_editable = prepare_metadata_for_build_wheel


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    return _write_wheel(wheel_directory, ((n, _read(p)) for n, p in _package_files()))


def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
    """An editable install: a .pth file that puts this source directory on sys.path."""
    return _write_wheel(wheel_directory, [(PACKAGE + ".pth", (HERE + "\n").encode())])


def build_sdist(sdist_directory, config_settings=None):
    base = "%s-%s" % (PACKAGE, _version())
    name = base + ".tar.gz"
    members = ["pyproject.toml", "README.md", "build_backend/kreader_build.py"]
    members += [n for n, _ in _package_files()]
    tests = os.path.join(HERE, "tests")
    if os.path.isdir(tests):
        members += ["tests/" + t for t in sorted(os.listdir(tests)) if t.endswith(".py")]
    with tarfile.open(os.path.join(sdist_directory, name), "w:gz",
                      format=tarfile.PAX_FORMAT) as sdist:
        for member in members:
            sdist.add(os.path.join(HERE, member), base + "/" + member, recursive=False)
        if LICENSE:
            sdist.add(LICENSE, base + "/LICENSE", recursive=False)
        info = tarfile.TarInfo(base + "/PKG-INFO")
        data = _metadata().encode("utf-8")
        info.size = len(data)
        info.mode = 0o644
        sdist.addfile(info, io.BytesIO(data))
    return name
