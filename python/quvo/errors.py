"""The exceptions of the package. Every failure the library reports becomes one of these,
with the cause in its message."""


class QuvoError(Exception):
    """Something the library refused or could not do."""


class LibraryNotFound(QuvoError, OSError):
    """libquvo.so could not be found or loaded."""


class CaptureFileError(QuvoError):
    """A capture file the library cannot read (the message gives the library's reason)."""


class TruncatedCaptureError(CaptureFileError):
    """A capture file holds fewer frames than its header announces (raised in strict mode)."""


class SessionClosed(QuvoError):
    """A call on a take or session whose library instance has been finished."""


class QuvoWarning(UserWarning):
    """Something worth knowing that does not stop the work (a capture file cut short)."""
