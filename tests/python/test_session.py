"""A live session against the simulated Transponder (in this test process's own network
namespace): the steps as methods, the callbacks in order, frames solved, a recording, and a
context manager that always ends the session."""
import subprocess

import numpy as np
import pytest

import quvo

CHANNEL = 6


@pytest.fixture
def transponder(tool, private_network):
    sim = subprocess.Popen([str(tool), "sim", "transponder", "--channel", str(CHANNEL), "--rate", "60",
                            "--seconds", "60"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    yield sim
    sim.terminate()
    sim.wait(timeout=10)


def test_a_whole_session_runs_through_its_steps_with_callbacks_in_order(transponder, tmp_path):
    events = []
    capture = tmp_path / "live.qvm"
    with quvo.connect(channel=CHANNEL, timeout=20,
                      on_connection=lambda up: events.append(("connection", up)),
                      on_check_device=lambda mask, extra: events.append(("check", mask)),
                      on_calibration=lambda mask, count, done: events.append(("calibration", done)),
                      on_setup_pose=lambda accepted, quality: events.append(("pose", accepted))) as session:
        assert session.step == quvo.session.STEP_IDLE
        sensors = session.check_devices()
        assert len(sensors) == 15 and 6 in sensors and 17 in sensors
        assert session.calibrate() == sensors
        quality = session.setup_natural_pose()
        assert quality in (0, 1, 2) and session.step == quvo.session.STEP_CAPTURING
        assert session.versions()["transponder"]
        with quvo.Session(channel=CHANNEL + 1) as idle, pytest.raises(quvo.QuvoError, match="heading reset refused"):
            idle.reset_heading()  # never connected
        session.record_device_data(str(capture), 60)
        solved = 0
        poses = []
        while solved < 60:
            if session.acquire():
                assert session.solve()
                poses.append(session.joints())
                solved += 1
        assert np.all(np.isfinite(np.stack(poses)))
        assert not np.array_equal(poses[0], poses[-1]), "the walk does not move"
        session.reset_heading()
        assert session.acquire(extrapolate=True)
        base = session.base()
        assert base.shape == (7,) and np.isfinite(base).all()
    # The order of the events, with repeated calibration reports folded into one.
    folded = [e for i, e in enumerate(events) if i == 0 or e != events[i - 1]]
    assert folded[:2] == [("connection", True), ("check", 3)]  # both Hub ports carry sensors
    assert ("calibration", True) in folded
    assert folded.index(("calibration", True)) < folded.index(("pose", True))
    with pytest.raises(quvo.SessionClosed):
        session.acquire()
    with quvo.open(capture) as take:
        assert take.frame_count >= 60 and len(take.sensor_ids) == 15


def test_a_failing_callback_is_raised_in_the_caller_and_the_session_still_ends(transponder):
    def broken(_connected):
        raise RuntimeError("the host's handler failed")

    with pytest.raises(RuntimeError, match="handler failed"):
        with quvo.connect(channel=CHANNEL, timeout=20, on_connection=broken):
            pass
    # The channel is free again: a new session links.
    with quvo.connect(channel=CHANNEL, timeout=20) as again:
        assert again.step == quvo.session.STEP_IDLE


def test_no_device_is_a_timeout_naming_what_was_missing(private_network):
    with pytest.raises(TimeoutError, match="no Transponder connected .* channel 9"):
        quvo.connect(channel=9, timeout=0.3)


@pytest.mark.parametrize("arguments", [{}, {"channel": 1, "hub": True}, {"channel": 0}, {"channel": 1, "data_format": 7}])
def test_sessions_need_one_device_named_rightly(arguments):
    with pytest.raises(ValueError):
        quvo.Session(**arguments)
