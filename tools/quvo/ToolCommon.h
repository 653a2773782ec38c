// Small helpers shared by the quvo tool's commands: the one-line error report, paths,
// the wall clock, and the library settings every command makes before the library starts.
#ifndef QUVO_TOOLS_QUVO_TOOLCOMMON_H
#define QUVO_TOOLS_QUVO_TOOLCOMMON_H

#include <string>

namespace quvo::tool {

// Exit codes: 0 done, 1 the command failed, 2 the command line was wrong.
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// Prints "quvo: <message>" as one line on stderr and returns kExitFailed.
int Fail(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same for a wrong command line the parser could not see: returns kExitUsage.
int UsageError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// dir/name ("name" alone when dir is empty).
std::string JoinPath(const std::string& dir, const std::string& name);
// Creates dir (and its parents) when missing; false with *why set when it cannot.
bool MakeDirectory(const std::string& dir, std::string* why);
// The absolute form of a path, for telling the user where a file went.
std::string AbsolutePath(const std::string& path);
// The last path component without its extension ("walk" for "dir/walk.qvm").
std::string BaseName(const std::string& path);
// The extension in lower case without the dot ("" when there is none).
std::string Extension(const std::string& path);
bool FileExists(const std::string& path);
// The text with JSON string escapes (no quotes around it).
std::string JsonText(const std::string& text);

// Exit code of a command that a signal (Ctrl-C, SIGTERM) stopped before it finished.
inline constexpr int kExitInterrupted = 130;
// The paths the library takes are cut beyond this many characters.
inline constexpr size_t kMaxLibraryPath = 255;

// From here on SIGINT and SIGTERM only set a flag that long commands poll.
void CatchInterrupts();
bool Interrupted();

double NowSeconds();  // monotonic
void SleepSeconds(double seconds);

// --quiet and --verbose, which every command takes: quiet prints only errors (standard output
// goes to /dev/null, no progress, no warnings), verbose adds the library's log lines on
// stderr. Set once, before the command runs.
void SetOutputLevel(bool quiet, bool verbose);
bool Quiet();
bool Verbose();

// Which interfaces may carry the library's channel announcement, set before the library
// starts; "none" keeps every packet of the library off the machine's interfaces. The
// library's log lines go to stderr when verbose or Verbose(); otherwise they are dropped.
void PrepareLibrary(const std::string& announce, bool verbose);

}  // namespace quvo::tool

#endif
