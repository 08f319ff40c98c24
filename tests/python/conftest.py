"""The module under test is the one installed into the prefix that the
python.install test made, never the build tree's."""
import os
import pathlib
import subprocess
import sys

import pytest

PREFIX = pathlib.Path(
    pathlib.Path(os.environ["MSW_PYTHON_PREFIX_FILE"]).read_text().strip(),
    "prefix")
SITE = PREFIX / os.environ["MSW_PYTHON_SITE"]
SOURCE = pathlib.Path(os.environ["MSW_SOURCE_DIR"])
BUILD = pathlib.Path(os.environ["MSW_BUILD_DIR"])
MSWCONV = BUILD / "bin" / "mswconv"
sys.path.insert(0, str(SITE))


def make_documents(*args):
    subprocess.run([os.environ["MSW_MAKE_DOCUMENTS"], *map(str, args)],
                   check=True)


@pytest.fixture(scope="session")
def site():
    return SITE
