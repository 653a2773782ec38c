"""The ctypes layer against the library and its headers: every C function has a signature
that matches its declaration, and every tuning global is a setting of the right type."""
import ctypes
import re
import subprocess
from pathlib import Path

import pytest

import quvo
from quvo import _capi, _library, settings
from quvo.settings import TUNING

INCLUDE = Path(__file__).resolve().parents[2] / "include" / "quvo"

# C spellings of the types the API uses, by their ctypes.
C_TYPES = {
    "int": ctypes.c_int, "bool": ctypes.c_bool, "float": ctypes.c_float, "unsigned": ctypes.c_uint,
    "void": None, "const char*": ctypes.c_char_p, "char*": ctypes.c_char_p, "float*": _capi.FloatPtr,
    "int*": _capi.IntPtr, "QvCConnectionCallback": _capi.ConnectionCallback,
    "QvCCheckDeviceCallback": _capi.CheckDeviceCallback, "QvCCalibrationCallback": _capi.CalibrationCallback,
    "QvCSetupPoseCallback": _capi.SetupPoseCallback, "QvCErrorCallback": _capi.ErrorCallback,
    "QvCDebugLogCallback": _capi.DebugLogCallback, "QvCFrameSolvedCallback": _capi.FrameSolvedCallback,
    "void*": ctypes.c_void_p,
}


def _declarations():
    text = re.sub(r"/\*.*?\*/", "", (INCLUDE / "QvCApi.h").read_text(), flags=re.S)
    found = {}
    for result, name, arguments in re.findall(r"QV_API\s+([\w\s\*]+?)\s*\b(QvC\w+)\s*\(([^)]*)\)\s*;", text):
        types = []
        for argument in filter(None, (a.strip() for a in arguments.split(","))):
            spelled = re.sub(r"\s*\*\s*", "* ", argument).split()
            types.append(" ".join(spelled[:-1]).replace("* ", "*").replace(" *", "*").strip())
        found[name] = (result.strip().replace(" *", "*"), types)
    return found


def _c_type(spelling):
    spelling = spelling.replace(" *", "*").replace("* ", "*").strip()
    return C_TYPES[spelling]


def test_every_declared_function_has_the_signature_of_its_declaration():
    declared = _declarations()
    assert len(declared) > 50
    assert set(declared) == set(_capi.SIGNATURES), "functions declared and typed differ"
    for name, (result, arguments) in declared.items():
        typed_result, typed_arguments = _capi.SIGNATURES[name]
        assert _c_type(result) is typed_result, name
        assert [_c_type(a) for a in arguments] == typed_arguments, name


def test_every_c_function_the_library_exports_is_typed():
    output = subprocess.run(["nm", "-D", "--defined-only", _library.path()], capture_output=True, text=True,
                            check=True).stdout
    exported = set(re.findall(r"\bT (QvC\w+)$", output, flags=re.M))
    assert exported == set(_capi.SIGNATURES)
    lib = _capi.capi()
    for name, (result, arguments) in _capi.SIGNATURES.items():
        assert getattr(lib, name).argtypes == arguments


def test_every_tuning_global_is_a_setting_of_its_declared_type():
    text = re.sub(r"/\*.*?\*/", "", (INCLUDE / "QvTuning.h").read_text(), flags=re.S)
    declared = {}
    for kind, name, length in re.findall(r"QV_API extern ([\w ]+?\*?)\s*(qv\w+)(?:\[(\d+)\])?;", text):
        kinds = {"int": ctypes.c_int, "float": ctypes.c_float, "const char*": ctypes.c_char_p}
        base = kinds[kind.strip()]
        declared[name] = base * int(length) if length else base
    assert set(declared) == set(TUNING)
    for name, kind in declared.items():
        typed = TUNING[name][0]
        assert typed._type_ is kind._type_ if hasattr(kind, "_length_") else typed is kind, name
        if hasattr(kind, "_length_"):
            assert typed._length_ == kind._length_


def test_settings_read_and_write_the_library_globals():
    before = settings.qvZM
    try:
        settings.qvZM = 0.5
        assert settings.qvZM == 0.5
        assert ctypes.c_float.in_dll(_capi.capi(), "qvZM").value == 0.5
    finally:
        settings.qvZM = before
    order = settings.qvTransformDependency
    assert len(order) == 51 and order[:3] == [6, 1, 51]
    with pytest.raises(ValueError):
        settings.qvTransformDependency = [1, 2, 3]


@pytest.mark.parametrize("assignment, error", [
    (lambda: setattr(settings, "qvUseCustomMemFunction", 0), AttributeError),  # read only
    (lambda: setattr(settings, "qvZOfset", 1.0), AttributeError),              # misspelt
    (lambda: setattr(settings, "serial_ports", ["/dev/a:b"]), ValueError),      # not one path
])
def test_settings_refuse_what_would_change_nothing_or_break_a_list(assignment, error):
    with pytest.raises(error):
        assignment()


def test_text_settings_keep_their_bytes_and_map_the_plain_names():
    before = settings.qvSerialPortPaths
    try:
        settings.serial_ports = ["/dev/ttyA", "/dev/ttyB"]
        assert ctypes.c_char_p.in_dll(_capi.capi(), "qvSerialPortPaths").value == b"/dev/ttyA:/dev/ttyB"
        assert settings.serial_ports == ["/dev/ttyA", "/dev/ttyB"]
        settings.serial_ports = None
        assert settings.qvSerialPortPaths is None
    finally:
        settings.qvSerialPortPaths = before
    assert settings.announce == settings.qvAnnounceInterfaces


def test_a_quvo_lib_that_does_not_load_is_an_error_naming_it(tmp_path):
    missing = tmp_path / "nothing"
    code = ("import quvo._library as l\n"
            "try:\n    l.load()\nexcept quvo.LibraryNotFound as e:\n    print('refused:', e)\n")
    run = subprocess.run(["/usr/bin/python3", "-c", "import quvo\n" + code], capture_output=True, text=True,
                         env={"QUVO_LIB": str(missing), "PYTHONPATH": str(Path(quvo.__file__).parents[1]),
                              "PYTHONDONTWRITEBYTECODE": "1"})
    assert f"refused: QUVO_LIB={missing}" in run.stdout, run.stderr
