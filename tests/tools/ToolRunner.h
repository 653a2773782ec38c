// Runs the quvo tool as a child process, as a user would from a shell: arguments, exit
// code, everything it printed on stdout and stderr. Children are owned by the test and
// ended by their process id.
#ifndef QUVO_TESTS_TOOLS_TOOLRUNNER_H
#define QUVO_TESTS_TOOLS_TOOLRUNNER_H

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace quvo::test {

struct ToolRun {
  int exitCode = -1;  // -1: killed or did not end in time
  std::string out;
  std::string err;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Lines of a text, without their newlines; a last line without a newline counts.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A tool process running in the background, its output going to files in dir.
class ToolProcess {
 public:
  // stdinPath: what the process reads on standard input.
  ToolProcess(const std::vector<std::string>& args, const std::string& dir, const std::string& tag,
              const std::string& stdinPath = "/dev/null")
      : outPath_(dir + "/" + tag + ".out"), errPath_(dir + "/" + tag + ".err") {
    // Everything the child needs is made before the fork: it only opens, duplicates and execs.
    std::vector<std::string> words = {QUVO_TOOL};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      const int out = open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int none = open(stdinPath.c_str(), O_RDONLY);
      dup2(none, 0);
      dup2(out, 1);
      dup2(err, 2);
      execv(argv[0], argv.data());
      _exit(127);
    }
  }
  ~ToolProcess() { Kill(); }
  ToolProcess(const ToolProcess&) = delete;
  ToolProcess& operator=(const ToolProcess&) = delete;

  // Waits for the end; -1 (after killing it) when it did not end within timeoutSeconds.
  ToolRun Wait(double timeoutSeconds) {
    ToolRun run;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    while (pid_ > 0) {
      int status = 0;
      const pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        pid_ = -1;
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        break;
      }
      if (std::chrono::steady_clock::now() >= end) {
        Kill();
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    run.out = ReadFile(outPath_);
    run.err = ReadFile(errPath_);
    return run;
  }

  // Asks the process to end (SIGTERM), as Ctrl-C would, and waits for it.
  ToolRun Stop(double timeoutSeconds) {
    if (pid_ > 0) kill(pid_, SIGTERM);
    return Wait(timeoutSeconds);
  }

  std::string OutputSoFar() const { return ReadFile(outPath_); }

  // True while the process has not ended.
  bool Running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
    pid_ = -1;
    return false;
  }

 private:
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  pid_t pid_ = -1;
  std::string outPath_;
  std::string errPath_;
};

inline ToolRun RunTool(const std::vector<std::string>& args, const std::string& dir, double timeoutSeconds = 120.0,
                       const std::string& stdinPath = "/dev/null") {
  static int count = 0;
  ToolProcess p(args, dir, "run" + std::to_string(++count), stdinPath);
  return p.Wait(timeoutSeconds);
}

// The value after "label" at the start of a line of the tool's key-value output
// ("frames        600" gives "600"); "" when no line starts with it.
inline std::string Field(const std::string& text, const std::string& label) {
  for (const std::string& line : Lines(text)) {
    if (line.rfind(label, 0) != 0) continue;
    size_t at = label.size();
    while (at < line.size() && line[at] == ' ') ++at;
    return line.substr(at);
  }
  return "";
}

// Waits up to seconds for a line of a running process's stdout that starts with label, and
// returns the rest of it ("" when none came).
inline std::string WaitForField(const ToolProcess& p, const std::string& label, double seconds = 5.0) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    const std::string value = Field(p.OutputSoFar(), label);
    if (!value.empty() || std::chrono::steady_clock::now() >= end) return value;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Takes the Transponders' TCP port 6000 on loopback as another program would: the listening
// socket, or -1 when the port could not be taken.
inline int TakeTransponderPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int on = 1;  // earlier tests' connections may linger in TIME_WAIT
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  struct sockaddr_in address;
  memset(&address, 0, sizeof(address));
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(6000);
  if (bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)) != 0 || listen(fd, 1) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace quvo::test

#endif
