"""The exceptions the library's status codes become.

Every failure the library reports is raised as a subclass of :class:`Error`,
which carries the library's status code (a negative number) and its message.
"""

from __future__ import annotations

__all__ = [
    "Error",
    "ArgumentError",
    "NotNuvolkError",
    "TruncatedError",
    "OutOfMemoryError",
    "StoreLimitError",
    "UnsupportedError",
    "CorruptError",
    "VerifyError",
    "TempFileError",
    "CancelledError",
    "InternalError",
    "error_for",
]


class Error(Exception):
    """A failure reported by the library.

    Attributes:
        code: the library's status code (negative).
        message: the library's description of it.
    """

    code: int
    message: str

    def __init__(self, code: int, message: str) -> None:
        super().__init__(code, message)
        self.code = code
        self.message = message

    def __str__(self) -> str:
        return f"{self.message} (code {self.code})"


class ArgumentError(Error, ValueError):
    """An option value or an image the library refuses."""


class NotNuvolkError(Error):
    """The data does not start like a compressed file."""


class TruncatedError(Error):
    """The compressed data is cut short."""


class OutOfMemoryError(Error):
    """Out of memory, or over the memory budget given."""


class StoreLimitError(Error):
    """A model store ran out of slots."""


class UnsupportedError(Error):
    """A format or kind of file this library cannot read or write."""


class CorruptError(Error):
    """Damaged data: a bad check value or an impossible field."""


class VerifyError(Error):
    """Decoding the compressed result did not give the image back."""


class TempFileError(Error):
    """The temporary file of the low-memory mode failed."""


class CancelledError(Error):
    """The progress callback asked to stop."""


class InternalError(Error):
    """A fault inside the library."""


_BY_CODE: dict[int, type[Error]] = {
    -1: ArgumentError,
    -2: NotNuvolkError,
    -3: TruncatedError,
    -4: OutOfMemoryError,
    -8: StoreLimitError,
    -9: UnsupportedError,
    -10: CorruptError,
    -11: VerifyError,
    -12: TempFileError,
    -13: CancelledError,
    -99: InternalError,
}


def error_for(code: int, message: str) -> Error:
    """The exception for a library status code (InternalError for one not known)."""
    return _BY_CODE.get(code, InternalError)(code, message)
