// What the shared library exports: every C function of the API, the facade classes, the
// documented free functions and the tuning globals of quvo/QvTuning.h, and nothing else.
#include <cxxabi.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace quvo::test {
namespace {

// name -> nm type letter, demangled names for C++ symbols.
std::map<std::string, char> ExportedSymbols() {
  // Runs nm on the library and reads one symbol per line. A line such as "0000000000001130 T
  // QvCConnect" splits into an address, the letter T and the name. An empty map means the tool
  // gave nothing, for which the first test below has an assertion.
  std::map<std::string, char> symbols;
  // The quotes keep a path with spaces in one piece for the shell. The error stream is dropped, so
  // a failing nm shows up as an empty map only.
  const std::string command = std::string("nm -D --defined-only '") + QUVO_SHARED_LIBRARY + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return symbols;
  char line[4096];
  while (fgets(line, sizeof(line), pipe) != nullptr) {
    std::istringstream fields(line);
    std::string address, type, name;
    // A line with fewer than three fields is no defined symbol and is passed over.
    if (!(fields >> address >> type >> name)) continue;
    int status = 0;
    // A C name is not a mangled name: the call returns null with a nonzero status and the plain
    // name stays. A C++ function comes back with its parameter list, which is how the tests tell
    // the two linkages apart.
    char* demangled = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
    if (status == 0 && demangled != nullptr) name = demangled;
    // The demangler allocates its result with malloc and leaves it to the caller; free accepts the
    // null of a failed call.
    free(demangled);
    // The complete and the base variant of a constructor demangle to the same text, so they share
    // one entry and the later type letter stays.
    symbols[name] = type[0];
  }
  pclose(pipe);
  return symbols;
}

// Every C function of the API.
const char* const kCFunctions[] = {
    "QvCStartMocap",
    "QvCFinishMocap",
    "QvCBindMocapErrorCallback",
    "QvCConnect",
    "QvCConnectFile",
    "QvCGetCaptureFileFrames",
    "QvCResetHeading",
    "QvCGetCaptureFileRate",
    "QvCGetCaptureFileRefusal",
    "QvCGetCaptureFileRecord",
    "QvCDisconnect",
    "QvCBeginSkeleton",
    "QvCAddBoneJoint",
    "QvCAddUnityBoneJoint",
    "QvCAddUnrealBoneJoint",
    "QvCAttachControllerToJoint",
    "QvCAddJointRadius",
    "QvCEndSkeleton",
    "QvCGetBoneJointCount",
    "QvCGetBoneJointName",
    "QvCGetBoneJointParent",
    "QvCGetBoneJointInitialData",
    "QvCBindFrameSolvedCallback",
    "QvCSetBaseInitialMotionData",
    "QvCSetUnityBaseInitialMotionData",
    "QvCSetUnrealBaseInitialMotionData",
    "QvCSetSpineMotionWeight",
    "QvCSetSmoothDeviceData",
    "QvCAcquireDeviceData",
    "QvCApplyDeviceData",
    "QvCApplyUnityDeviceData",
    "QvCApplyUnrealDeviceData",
    "QvCSetLocator",
    "QvCGetLocatorMotionData",
    "QvCGetUnityLocatorMotionData",
    "QvCGetUnrealLocatorMotionData",
    "QvCGenerateMotionFromMocapData",
    "QvCGetBoneJointMotionData",
    "QvCGetUnityBoneJointMotionData",
    "QvCGetUnrealBoneJointMotionData",
    "QvCGetBaseMotionData",
    "QvCGetUnityBaseMotionData",
    "QvCGetUnrealBaseMotionData",
    "QvCCheckDevice",
    "QvCDoCalibration",
    "QvCStopCalibration",
    "QvCSetupNaturalPose",
    "QvCStopCapture",
    "QvCSetCaptureDataFormat",
    "QvCGetDeviceStatus",
    "QvCIsDeviceCalibration",
    "QvCIsDeviceConnected",
    "QvCBindDebugLogCallback",
    "QvCWriteLog",
    "QvCSetAppDataPath",
    "QvCStartRecordDeviceData",
    "QvCFinishRecordDeviceData",
    "QvCStartRecordMotionData",
    "QvCFinishRecordMotionData",
    "QvCResetCharacterPosition",
    "QvCGetTransponderVersion",
    "QvCGetHubVersion",
    "QvCGetVEKiVersion",
    "QvCUpdateDeviceFirmware",
    "QvCQueryFirmwareUpdateStatus",
};

// The documented public free functions (C or C++ linkage).
const std::set<std::string> kFreeFunctions = {
    "QvStartMocap",
    "QvFinishMocap",
    "QvResetMocapSystem",
    "QvBindDebugLogCallback",
    "QvCreateThreadPool",
    "QvDeleteThreadPool",
    "QvSetAppDataPath",
    "QvGetQuaternionAngle",
    "QvGetQuaternionAnglWithGravity",
    "QVInverseKinematicsByCCD",
    "QvUpdateDeviceFirmware",
    "QvQueryFirmwareUpdateStatus",
};

// Cuts the parameter list and whatever follows it: "FnQuvoThreadPool::Run(int) const" becomes
// "FnQuvoThreadPool::Run". Without a parenthesis find gives npos and substr keeps the whole name,
// so C functions and variables pass unchanged.
std::string BareName(const std::string& symbol) { return symbol.substr(0, symbol.find('(')); }

// The two colons belong to the prefix, so a class whose name merely begins alike does not match.
// Neither does "vtable for FnQuvoManager", which starts with other words.
bool IsFacadeMember(const std::string& symbol) {
  return symbol.rfind("FnQuvoFunction::", 0) == 0 || symbol.rfind("FnQuvoManager::", 0) == 0 ||
         symbol.rfind("FnQuvoThreadPool::", 0) == 0;
}

// These are nm's letters for initialized, zero-initialized and read-only data. T for code is
// absent, so a function whose name starts with qv does not pass as a tuning global.
bool IsData(char type) { return type == 'D' || type == 'B' || type == 'R' || type == 'd' || type == 'b'; }

// Symbols the toolchain makes in some builds, not the library's own code: inline functions
// of the standard library that a Debug build does not inline (their namespace is visible by
// default), the type descriptors of function types that UBSan's function check emits, the
// section bounds of the coverage counters in a build instrumented for fuzzing, and the
// one-definition indicators that GCC's AddressSanitizer adds beside every global.
bool IsToolchainCopy(const std::string& symbol, char type) {
  // The section bounds and the sanitizer indicators come before the test for weak symbols, because
  // they are accepted without being weak.
  if (symbol.rfind("__start___sancov_", 0) == 0 || symbol.rfind("__stop___sancov_", 0) == 0) return true;
  if (symbol.rfind("__odr_asan.", 0) == 0 && IsData(type)) return true;
  // From here on only weak symbols can be excused. A strong definition inside std:: would still be
  // reported.
  if (type != 'W' && type != 'V') return false;
  if (symbol.rfind("std::", 0) == 0) return true;
  const bool typeInfo = symbol.rfind("typeinfo for ", 0) == 0 || symbol.rfind("typeinfo name for ", 0) == 0;
  // A function type ends in its parameter list, as in "typeinfo for void (int)". The descriptor of
  // a class ends in the class name and stays an error.
  return typeInfo && !symbol.empty() && symbol.back() == ')';
}

// The globals that quvo/QvTuning.h declares.
std::set<std::string> TuningHeaderGlobals() {
  // A header that cannot be opened gives an empty text and so an empty set, which the minimum size
  // in the last test turns into a failure.
  std::ifstream header(QUVO_TUNING_HEADER);
  std::stringstream text;
  text << header.rdbuf();
  const std::string all = text.str();
  std::set<std::string> names;
  // Group 1 is the name, without an array bound: "QV_API extern float qvX[3];" gives qvX. The type
  // part takes letters, underscores, spaces and stars but no digits, and one declaration holds one
  // name. A global declared in another form is reported as exported, not declared.
  const std::regex declaration(R"(QV_API\s+extern\s+[A-Za-z_ *]+?\b(qv[A-Za-z0-9_]+)\s*(\[[0-9]+\])?\s*;)");
  // The iterators refer into the searched string, so the text is held in a named variable that
  // outlives the loop.
  for (std::sregex_iterator it(all.begin(), all.end(), declaration), end; it != end; ++it)
    names.insert((*it)[1]);
  return names;
}

TEST(SharedLibraryExports, EveryCFunctionIsExported) {
  const std::map<std::string, char> symbols = ExportedSymbols();
  ASSERT_FALSE(symbols.empty()) << "nm found nothing in " << QUVO_SHARED_LIBRARY;
  for (const char* name : kCFunctions) {
    // Looks up the plain name. A function that lost its C linkage would be stored with its
    // parameter list and not be found.
    const auto it = symbols.find(name);
    ASSERT_NE(it, symbols.end()) << name << " is not exported (or not under its plain name)";
    // T is a strong global function; a weak inline copy would show W and fail.
    EXPECT_EQ(it->second, 'T') << name;
  }
}

TEST(SharedLibraryExports, NothingInternalIsExported) {
  for (const auto& [symbol, type] : ExportedSymbols()) {
    // A symbol needs just one of these reasons. The free functions are compared without
    // parameters, since they may have either linkage.
    const bool allowed = symbol.rfind("QvC", 0) == 0 || IsFacadeMember(symbol) ||
                         kFreeFunctions.count(BareName(symbol)) == 1 ||
                         (symbol.rfind("qv", 0) == 0 && IsData(type)) || IsToolchainCopy(symbol, type);
    EXPECT_TRUE(allowed) << "internal symbol exported: " << symbol << " (" << type << ")";
  }
}

TEST(SharedLibraryExports, TheFacadeAndTheFreeFunctionsAreExported) {
  const std::map<std::string, char> symbols = ExportedSymbols();
  std::set<std::string> bare;
  // Overloads fall together here, so the check below asks for at least one exported form of each
  // name.
  for (const auto& entry : symbols) bare.insert(BareName(entry.first));
  for (const char* name : {"QvStartMocap", "QvFinishMocap", "QvResetMocapSystem", "QvBindDebugLogCallback",
                           "QvCreateThreadPool", "QvDeleteThreadPool", "FnQuvoFunction::FnQuvoFunction",
                           "FnQuvoManager::FnQuvoManager", "FnQuvoManager::GetUnityBaseMotionData",
                           "FnQuvoManager::GenerateMotionFromMocapData", "FnQuvoThreadPool::Run"}) {
    EXPECT_EQ(bare.count(name), 1u) << name << " is not exported";
  }
}

TEST(SharedLibraryExports, TheTuningHeaderDeclaresExactlyTheExportedGlobals) {
  const std::set<std::string> declared = TuningHeaderGlobals();
  // Guards the comparison against a header that was not read or a pattern that no longer fits its
  // declarations.
  ASSERT_GT(declared.size(), 30u) << "the declarations of " << QUVO_TUNING_HEADER << " were not found";
  std::set<std::string> exported;
  for (const auto& [symbol, type] : ExportedSymbols()) {
    // Variables at global scope are not mangled, so these names compare directly with those from
    // the header.
    if (symbol.rfind("qv", 0) == 0 && IsData(type)) exported.insert(symbol);
  }
  // Both directions are needed: the first finds a declaration that would fail to link, the second
  // a global that hosts cannot see in the header.
  for (const std::string& name : declared)
    EXPECT_EQ(exported.count(name), 1u) << name << " declared, not exported";
  for (const std::string& name : exported)
    EXPECT_EQ(declared.count(name), 1u) << name << " exported, not declared";
}

}  // namespace
}  // namespace quvo::test
