// Helpers shared by the commands.
#include "ToolCommon.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "quvo/QvCApi.h"
#include "quvo/QvTuning.h"

namespace quvo::tool {

namespace {

// Holds what the commands share: error lines, path helpers, interrupts, time, JSON escaping and
// log routing. Fail and UsageError both print through PrintOneLine, which cuts a message at 1023
// bytes, and differ in the exit code they return. The interrupt flag, output level and announce
// setting are process-wide. CatchInterrupts has to run before Interrupted can report a signal, and
// PrepareLibrary reads the verbose flag that SetOutputLevel stores.
void PrintOneLine(const char* format, va_list args) {
  char message[1024];
  vsnprintf(message, sizeof(message), format, args);
  // One line, whatever the message held.
  for (char* c = message; *c != '\0'; ++c) {
    if (*c == '\n' || *c == '\r') *c = ' ';
  }
  fprintf(stderr, "quvo: %s\n", message);
}

}  // namespace

int Fail(const char* format, ...) {
  va_list args;
  va_start(args, format);
  PrintOneLine(format, args);
  va_end(args);
  return kExitFailed;
}

int UsageError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  PrintOneLine(format, args);
  va_end(args);
  return kExitUsage;
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

bool MakeDirectory(const std::string& dir, std::string* why) {
  // An empty name stands for the current directory, as in JoinPath.
  if (dir.empty()) return true;
  std::error_code ec;
  // A directory that already exists is no error, so repeated calls succeed.
  std::filesystem::create_directories(dir, ec);
  if (ec || !std::filesystem::is_directory(dir, ec)) {
    *why = ec ? ec.message() : "not a directory";
    return false;
  }
  return true;
}

std::string AbsolutePath(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  // Folds "a/../b" to "b" by text alone, so the path need not exist and links are not followed. On
  // an error the input comes back unchanged.
  return ec ? path : absolute.lexically_normal().string();
}

// Drops the directory and only the last extension: "out/run.tar.gz" gives "run.tar".
std::string BaseName(const std::string& path) { return std::filesystem::path(path).stem().string(); }

std::string Extension(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
  // The cast matters because tolower is undefined for negative char values. "Walk.BVH" gives
  // "bvh".
  for (char& c : ext) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return ext;
}

bool FileExists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

namespace {

// A type that a signal handler may write. Nothing resets it, so an interrupt stays visible to
// every later check.
volatile sig_atomic_t interrupted = 0;
void OnInterrupt(int) { interrupted = 1; }

}  // namespace

void CatchInterrupts() {
  signal(SIGINT, OnInterrupt);
  signal(SIGTERM, OnInterrupt);
}

bool Interrupted() { return interrupted != 0; }

std::string JsonText(const std::string& text) {
  std::string out;
  for (unsigned char ch : text) {
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += static_cast<char>(ch);
    } else if (ch < 0x20) {
      char escape[8];
      snprintf(escape, sizeof(escape), "\\u%04x", ch);
      out += escape;
    } else {
      out += static_cast<char>(ch);
    }
  }
  return out;
}

// A steady clock ignores changes of the system time, but only differences between two calls mean
// something.
double NowSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void SleepSeconds(double seconds) {
  // A caller already behind schedule passes zero or less and goes on at once.
  if (seconds > 0.0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

namespace {

void LogToStderr(const char* line) {
  // Lines arrive with their own newline.
  fprintf(stderr, "  library: %s", line);
  const size_t n = strlen(line);
  if (n == 0 || line[n - 1] != '\n') fputc('\n', stderr);
}

void DropLog(const char*) {}

bool quiet = false;
bool verbose = false;

}  // namespace

void SetOutputLevel(bool beQuiet, bool beVerbose) {
  quiet = beQuiet;
  verbose = beVerbose;
  QvCBindDebugLogCallback(verbose ? LogToStderr : DropLog);
  if (!quiet) return;
  // Flushed before the switch, so text printed earlier still reaches the real stdout.
  fflush(stdout);
  const int none = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (none >= 0) {
    dup2(none, STDOUT_FILENO);
    close(none);
  }
}

bool Quiet() { return quiet; }
bool Verbose() { return verbose; }

void PrepareLibrary(const std::string& announce, bool verboseLog) {
  // The global is read when the network system starts and must outlive it.
  static std::string setting;
  // qvAnnounceInterfaces points into this string, so the pointer is taken anew after each
  // assignment, which may move the buffer.
  setting = announce;
  qvAnnounceInterfaces = setting.c_str();
  setenv("QUVO_ANNOUNCE", setting.c_str(), 1);
  QvCBindDebugLogCallback(verboseLog || verbose ? LogToStderr : DropLog);
}

}  // namespace quvo::tool
