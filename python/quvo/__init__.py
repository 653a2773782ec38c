"""quvo: motion capture from wearable inertial sensor suits, over the quvo shared library.

    import quvo
    with quvo.open("take.qvm") as take:
        joints = take.joints()          # frames x joints x 7: quaternion w, x, y, z and position
        records = take.sensors()        # the device records as the file holds them
        take.to_bvh("take.bvh")

    with quvo.connect(channel=1) as session:      # or quvo.connect(hub=True)
        session.check_devices()
        session.calibrate()
        session.setup_natural_pose()
        while ...:
            if session.acquire():
                session.solve()
                pose = session.joints()

Settings of the library: ``quvo.settings`` (see quvo.settings.Settings). The library's log
goes to the Python logger "quvo" at level DEBUG.
"""
from .errors import (CaptureFileError, LibraryNotFound, QuvoError, QuvoWarning, SessionClosed,
                     TruncatedCaptureError)
from .session import Session, connect
from .settings import settings
from .skeleton import STANDARD_HUMANOID, Joint, Skeleton, standard_humanoid
from .take import Frame, SensorRecords, Solve, Take, open_take as open

__version__ = "0.1.0"

__all__ = [
    "CaptureFileError", "Frame", "Joint", "LibraryNotFound", "QuvoError", "QuvoWarning", "STANDARD_HUMANOID",
    "SensorRecords", "Session", "SessionClosed", "Skeleton", "Solve", "Take", "TruncatedCaptureError", "connect",
    "open", "settings", "standard_humanoid",
]
