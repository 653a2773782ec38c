"""Capture files through the package: what they hold, their solved motion bit for bit as a C
host gets it, their exports as the tool writes them, and the errors for files that cannot
be read."""
import json
import subprocess
import warnings
from pathlib import Path

import numpy as np
import pytest

import quvo

FIXTURES = Path(__file__).resolve().parents[1] / "fixtures" / "capture"
GOLDEN = sorted(FIXTURES.glob("capture_v*.qvm"))
MODES = [("global", "library", 1, "global"), ("local", "library", 1, "local"), ("local", "unity", 1, "unity"),
         ("local", "unreal", 1, "unreal1"), ("local", "unreal", 2, "unreal2")]


def tool_info(tool, path):
    run = subprocess.run([str(tool), "info", "--json", str(path)], capture_output=True, text=True, check=True)
    return json.loads(run.stdout)


def reference_joints(host, path, mode):
    """frames x joints x 7 as uint32 bits, from the C++ reference host."""
    out = subprocess.run([str(host), str(path), mode], capture_output=True, text=True, check=True).stdout
    rows = [line.split() for line in out.splitlines()]
    frames, joints = int(rows[-1][0]) + 1, int(rows[-1][1]) + 1
    bits = np.array([[int(v, 16) for v in row[2:]] for row in rows], dtype=np.uint32)
    return bits.reshape(frames, joints, 7)


@pytest.mark.parametrize("path", GOLDEN, ids=lambda p: p.stem)
def test_golden_files_hold_what_the_tool_reports(path, tool):
    info = tool_info(tool, path)
    with quvo.open(path) as take:
        assert take.frame_count == info["frames"]
        assert take.sensor_ids == info["sensors"]
        assert take.has_raw_readings == info["raw_readings"]
        assert take.rate == info["rate_hz"]
        assert take.complete
        records = take.sensors()
        count = len(info["sensors"])
        assert records.quaternions.shape == (info["frames"], count, 4)
        assert records.quaternions.dtype == np.float32
        assert records.present.shape == (info["frames"], count) and records.present.dtype == bool
        assert (records.raw is not None) == info["raw_readings"]
        if records.raw is not None:
            assert records.raw.shape == (info["frames"], count, 9)
        joints = take.joints()
        assert joints.shape == (info["frames"], 24, 7) and joints.dtype == np.float32


def test_records_are_the_stored_samples():
    # The golden files' content: quaternion (0.5 + f/8, id/64, -0.25 + f/8, -id/128) and raw
    # reading r = id*300 - f*1000 + 7r - 9000 for kept frame f and sensor id.
    with quvo.open(FIXTURES / "capture_v2007.qvm") as take:
        records = take.sensors()
    assert records.ids == [1, 6, 51]
    for f in range(3):
        for column, sensor in enumerate(records.ids):
            expected = np.array([0.5 + 0.125 * f, sensor / 64, -0.25 + f / 8, -sensor / 128], dtype=np.float32)
            assert np.array_equal(records.quaternions[f, column], expected)
            raw = np.array([sensor * 300 - f * 1000 + r * 7 - 9000 for r in range(9)], dtype=np.float32)
            assert np.array_equal(records.raw[f, column], raw)


@pytest.mark.parametrize("space, convention, mode, host_mode", MODES, ids=[m[3] for m in MODES])
@pytest.mark.parametrize("which", ["golden", "walk"])
def test_solved_joints_are_bit_for_bit_those_of_a_c_host(which, space, convention, mode, host_mode, reference_host,
                                                         request):
    path = FIXTURES / "capture_v2007.qvm" if which == "golden" else request.getfixturevalue("walk_capture")
    expected = reference_joints(reference_host, path, host_mode)
    with quvo.open(path) as take:
        got = take.joints(space, convention, mode)
        again = take.joints(space, convention, mode)
    assert got.view(np.uint32).shape == expected.shape
    assert np.array_equal(got.view(np.uint32), expected)
    assert np.array_equal(got, again), "a second playback gives other numbers"


def test_iterating_gives_the_frames_of_joints(walk_capture):
    with quvo.open(walk_capture) as take:
        frames = list(take)
        joints = take.joints()
        base = take.base()
        assert [f.index for f in frames] == list(range(take.frame_count))
        assert frames[1].time == pytest.approx(1 / take.rate)
        assert all(f.solved for f in frames)
        assert np.array_equal(np.stack([f.joints for f in frames]), joints)
        assert np.array_equal(np.stack([f.base for f in frames]), base)
        # The walk moves: the hips travel, and stay about a metre above the floor.
        hips = joints[:, take.skeleton.index("Hips"), 4:]
        assert np.linalg.norm(hips[-1, :2] - hips[0, :2]) > 0.5
        assert np.all(np.abs(hips[:, 2] - 1.0) < 0.1)


@pytest.mark.parametrize("which", ["golden", "walk"])
def test_to_bvh_writes_the_file_the_tool_writes(which, tool, tmp_path, request):
    path = FIXTURES / "capture_v2007.qvm" if which == "golden" else request.getfixturevalue("walk_capture")
    subprocess.run([str(tool), "play", str(path), "--bvh", str(tmp_path / "tool.bvh"), "--quiet"], check=True,
                   capture_output=True)
    with quvo.open(path) as take:
        written = take.to_bvh(tmp_path / "python.bvh")
    assert written.read_bytes() == (tmp_path / "tool.bvh").read_bytes()
    assert [p.name for p in tmp_path.iterdir() if p.name.startswith(".quvo-")] == []


@pytest.mark.parametrize("name", ["take.glb", "take.gltf"])
def test_to_gltf_writes_the_file_the_tool_writes(name, tool, tmp_path, walk_capture):
    subprocess.run([str(tool), "play", str(walk_capture), "--gltf", str(tmp_path / ("tool-" + name))], check=True,
                   capture_output=True)
    with quvo.open(walk_capture) as take:
        written = take.to_gltf(tmp_path / name)
    data = written.read_bytes()
    assert data.startswith(b"glTF") if name.endswith(".glb") else json.loads(data)["asset"]["version"] == "2.0"
    assert data == (tmp_path / ("tool-" + name)).read_bytes()


def test_unreadable_files_raise_with_the_cause(tmp_path):
    whole = (FIXTURES / "capture_v2007.qvm").read_bytes()
    garbage = tmp_path / "garbage.qvm"
    garbage.write_bytes(b"this is not a capture file at all" * 4)
    header = tmp_path / "header.qvm"
    header.write_bytes(whole[:20])
    with pytest.raises(FileNotFoundError, match="no such capture file"):
        quvo.open(tmp_path / "missing.qvm")
    with pytest.raises(quvo.CaptureFileError, match="not a capture file"):
        quvo.open(garbage)
    with pytest.raises(quvo.CaptureFileError, match="too short for a capture file"):
        quvo.open(header)
    with pytest.raises(IsADirectoryError):
        quvo.open(tmp_path)


def test_a_file_cut_inside_its_frames_plays_its_whole_frames_with_a_warning(tmp_path):
    whole = (FIXTURES / "capture_v2007.qvm").read_bytes()
    short = tmp_path / "short.qvm"
    short.write_bytes(whole[:-1])
    with pytest.warns(quvo.QuvoWarning, match="cut short: 2 whole frames of the 3"):
        take = quvo.open(short)
    with take:
        assert not take.complete and take.frame_count == 2 and take.frames_announced == 3
        assert take.joints().shape[0] == 2
    with pytest.raises(quvo.TruncatedCaptureError):
        quvo.open(short, strict=True)


def test_any_file_name_is_read_and_a_closed_take_is_never_used(tmp_path):
    copy = tmp_path / "copy.dat"
    copy.write_bytes((FIXTURES / "capture_v2007.qvm").read_bytes())
    take = quvo.open(copy)
    assert take.frame_count == 3
    take.close()
    for use in (take.joints, take.sensors, take.base, lambda: take.to_bvh(tmp_path / "x.bvh")):
        with pytest.raises(quvo.SessionClosed):
            use()
    assert not (tmp_path / "x.bvh").exists()


@pytest.mark.parametrize("call, error", [
    (lambda t, d: t.joints("global", "unity"), ValueError),     # engine readings are local
    (lambda t, d: t.joints("world"), ValueError),
    (lambda t, d: t.to_bvh(d / "x.glb"), ValueError),
    (lambda t, d: t.to_gltf(d / "x.bvh"), ValueError),
    (lambda t, d: t.to_bvh(d / "no" / "x.bvh"), FileNotFoundError),
])
def test_wrong_requests_are_refused_before_any_work(call, error, tmp_path):
    with quvo.open(FIXTURES / "capture_v2007.qvm") as take:
        with pytest.raises(error):
            call(take, tmp_path)
