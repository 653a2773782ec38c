"""python -m quvo: info and the batch conversion of a folder, in parallel processes, against
the files the tool writes; and the package installed by pip into a virtual environment."""
import json
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import quvo

FIXTURES = Path(__file__).resolve().parents[1] / "fixtures" / "capture"
PACKAGE = Path(quvo.__file__).resolve().parents[1]


def run_module(*arguments, python="/usr/bin/python3", cwd=None, env=None):
    environment = dict(os.environ if env is None else env)
    return subprocess.run([python, "-m", "quvo", *arguments], capture_output=True, text=True, cwd=cwd,
                          env=environment, timeout=300)


def test_info_tells_frames_rate_and_sensors(tmp_path):
    run = run_module("info", "--json", str(FIXTURES / "capture_v2007.qvm"), str(FIXTURES / "capture_v2006.qvm"))
    assert run.returncode == 0, run.stderr
    first, second = (json.loads(line) for line in run.stdout.splitlines())
    assert (first["frames"], first["rate_hz"], first["sensors"], first["raw_readings"]) == (3, 60, [1, 6, 51], True)
    assert second["rate_hz"] == 120 and second["raw_readings"] is False
    garbage = tmp_path / "bad.qvm"
    garbage.write_bytes(b"\0" * 64)
    run = run_module("info", str(garbage))
    assert run.returncode == 1 and "bad.qvm" in run.stderr


def test_convert_of_a_folder_gives_the_files_the_tool_gives(tmp_path, tool, walk_capture):
    takes = tmp_path / "takes"
    takes.mkdir()
    for name in ("capture_v2007.qvm", "capture_v2004.qvm", "capture_v0001.qvm"):
        shutil.copy(FIXTURES / name, takes / name)
    shutil.copy(walk_capture, takes / "walk.qvm")
    (takes / "notes.txt").write_text("not a capture")
    out = tmp_path / "out"
    run = run_module("convert", str(takes), "--out", str(out), "--workers", "2", "--gltf")
    assert run.returncode == 0, run.stderr
    assert "converted 4 of 4" in run.stdout
    for source in sorted(takes.glob("*.qvm")):
        for kind in ("bvh", "gltf"):
            suffix = ".bvh" if kind == "bvh" else ".glb"
            expected = tmp_path / (source.stem + ".tool" + suffix)
            subprocess.run([str(tool), "play", str(source), "--" + kind, str(expected), "--quiet"], check=True,
                           capture_output=True)
            assert (out / (source.stem + suffix)).read_bytes() == expected.read_bytes(), source.name + suffix
    assert sorted(p.name for p in out.iterdir()) == sorted(
        name + suffix for name in ("capture_v0001", "capture_v2004", "capture_v2007", "walk") for suffix in (".bvh", ".glb"))
    # A second run keeps what is there unless forced; a bad file fails alone.
    (takes / "bad.qvm").write_bytes(b"\1" * 80)
    again = run_module("convert", str(takes), "--out", str(out), "--workers", "2")
    assert again.returncode == 1 and "use --force" in again.stderr
    forced = run_module("convert", str(takes), "--out", str(out), "--workers", "2", "--force")
    assert forced.returncode == 1 and "converted 4 of 5" in forced.stdout and "bad.qvm" in forced.stderr


def test_pip_installs_the_package_into_a_virtual_environment(tmp_path):
    venv = tmp_path / "venv"
    subprocess.run(["/usr/bin/python3", "-m", "venv", "--system-site-packages", str(venv)], check=True)
    python = str(venv / "bin" / "python")
    # Offline: the build backend and numpy come from the system.
    # A copy: the build backend writes its work files beside the sources.
    source = tmp_path / "source"
    shutil.copytree(PACKAGE, source, ignore=shutil.ignore_patterns("build", "*.egg-info", "__pycache__"))
    install = subprocess.run([python, "-m", "pip", "install", "--no-build-isolation", "--no-index", "--quiet",
                              str(source)], capture_output=True, text=True, timeout=300)
    assert install.returncode == 0, install.stdout + install.stderr
    env = {"PATH": os.environ["PATH"], "QUVO_LIB": os.environ["QUVO_LIB"], "QUVO_ANNOUNCE": "none"}
    where = subprocess.run([python, "-c", "import quvo; print(quvo.__file__)"], capture_output=True, text=True,
                           cwd=tmp_path, env=env, check=True).stdout
    assert where.startswith(str(venv)), where
    run = run_module("info", str(FIXTURES / "capture_v2007.qvm"), python=python, cwd=tmp_path, env=env)
    assert run.returncode == 0 and "3 frames" in run.stdout, run.stderr
