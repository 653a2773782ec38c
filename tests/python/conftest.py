"""The Python package's tests. The build passes where things are through the environment:
QUVO_LIB (the shared library), QUVO_TOOL (the quvo tool), QUVO_REFERENCE_HOST (a C++ host
that prints the solved joints bit for bit), QUVO_FIXTURES_DIR; PYTHONPATH names python/.

Run as root, the whole test process first moves into a network namespace of its own with
only loopback up (children inherit it), so that the live session and its simulated
Transponder never reach a real network; the library's announcement is off as well.
"""
import ctypes
import os
import subprocess
from pathlib import Path

import pytest

os.environ["QUVO_ANNOUNCE"] = "none"

CLONE_NEWNET = 0x40000000


def _private_network() -> bool:
    if os.geteuid() != 0:
        return False
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(CLONE_NEWNET) != 0:
        return False
    return subprocess.run(["ip", "link", "set", "lo", "up"], check=False).returncode == 0


PRIVATE_NETWORK = _private_network()


def _required(name: str) -> Path:
    value = os.environ.get(name)
    if not value:
        pytest.exit(f"{name} is not set: run these tests through ctest (or set it by hand)", returncode=2)
    return Path(value)


@pytest.fixture(scope="session")
def fixtures() -> Path:
    return _required("QUVO_FIXTURES_DIR") / "capture"


@pytest.fixture(scope="session")
def tool() -> Path:
    return _required("QUVO_TOOL")


@pytest.fixture(scope="session")
def reference_host() -> Path:
    return _required("QUVO_REFERENCE_HOST")


@pytest.fixture(scope="session")
def private_network() -> None:
    if not PRIVATE_NETWORK:
        pytest.skip("needs root for a network namespace of its own")


@pytest.fixture(scope="session")
def walk_capture(tmp_path_factory, tool, private_network) -> Path:
    """Two seconds of the simulated walk, recorded by `quvo demo` (15 sensors, 60 Hz)."""
    folder = tmp_path_factory.mktemp("walk")
    subprocess.run([str(tool), "demo", "--seconds", "2", "--out", str(folder)], check=True,
                   stdout=subprocess.DEVNULL, timeout=120)
    return folder / "demo.qvm"


def golden_files(fixtures_dir: Path):
    return sorted(fixtures_dir.glob("capture_v*.qvm"))
