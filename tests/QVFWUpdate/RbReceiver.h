// lrzsz's YMODEM receiver `rb` on the far side of a pseudo-terminal pair.
//
// The library opens the pty's terminal side (DevicePath()). rb changes the line settings of
// a terminal it is given and needs blocking I/O, so it is not given the pty: a relay thread
// copies bytes between the pty's master side and two pipes that are rb's standard input and
// output. rb runs as a child process in the directory given, which receives the file; the
// rig ends it by its pid if it is still running at the end.
#ifndef QUVO_TESTS_QVFWUPDATE_RBRECEIVER_H
#define QUVO_TESTS_QVFWUPDATE_RBRECEIVER_H

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

namespace quvo::test {

class RbReceiver {
 public:
  RbReceiver() {
    signal(SIGPIPE, SIG_IGN);  // rb may end while the relay still has bytes for it
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0) return;
    char name[128];
    if (grantpt(master_) != 0 || unlockpt(master_) != 0 || ptsname_r(master_, name, sizeof(name)) != 0) return;
    // Held open so that the line stays up while the library opens and closes its side.
    terminal_ = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (terminal_ < 0) return;
    struct termios line;
    if (tcgetattr(terminal_, &line) == 0) {
      cfmakeraw(&line);
      tcsetattr(terminal_, TCSANOW, &line);
    }
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    devicePath_ = name;
  }
  ~RbReceiver() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    stop_.store(true);
    if (relay_.joinable()) relay_.join();
    for (int fd : {master_, terminal_, toRb_[0], toRb_[1], fromRb_[0], fromRb_[1]}) {
      if (fd >= 0) close(fd);
    }
  }
  RbReceiver(const RbReceiver&) = delete;
  RbReceiver& operator=(const RbReceiver&) = delete;

  // The receiver program: rb or lrb on the usual paths; empty when lrzsz is missing.
  static std::string FindProgram() {
    for (const char* path : {"/usr/bin/rb", "/usr/bin/lrb", "/usr/local/bin/rb", "/usr/local/bin/lrb", "/bin/rb"}) {
      if (access(path, X_OK) == 0) return path;
    }
    return std::string();
  }

  const std::string& DevicePath() const { return devicePath_; }

  // Starts rb in directory; its messages go to directory/rb.log.
  bool Start(const std::string& program, const std::string& directory) {
    if (devicePath_.empty() || program.empty() || pid_ > 0) return false;
    if (pipe(toRb_) != 0 || pipe(fromRb_) != 0) return false;
    const std::string log = directory + "/rb.log";
    const int logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const char* argv[] = {program.c_str(), "-y", "-vv", nullptr};
    pid_ = fork();
    if (pid_ == 0) {
      // Only async-signal-safe calls between fork and exec.
      if (chdir(directory.c_str()) != 0) _exit(126);
      dup2(toRb_[0], 0);
      dup2(fromRb_[1], 1);
      if (logFd >= 0) dup2(logFd, 2);
      execv(argv[0], const_cast<char* const*>(argv));
      _exit(127);
    }
    if (logFd >= 0) close(logFd);
    close(toRb_[0]);
    close(fromRb_[1]);
    toRb_[0] = fromRb_[1] = -1;
    if (pid_ < 0) return false;
    fcntl(fromRb_[0], F_SETFL, fcntl(fromRb_[0], F_GETFL) | O_NONBLOCK);
    relay_ = std::thread([this] { Relay(); });
    return true;
  }

  // Waits up to ms for rb to end; its exit status, or -1 when it did not end (or was not
  // started).
  int Wait(int ms) {
    if (pid_ <= 0) return -1;
    for (int waited = 0; waited <= ms; waited += 5) {
      int status = 0;
      const pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      usleep(5000);
    }
    return -1;
  }

 private:
  void Relay() {
    char buffer[4096];
    while (!stop_.load()) {
      struct pollfd waits[2] = {{master_, POLLIN, 0}, {fromRb_[0], POLLIN, 0}};
      if (poll(waits, 2, 20) <= 0) continue;
      if ((waits[0].revents & POLLIN) != 0) {
        const ssize_t got = read(master_, buffer, sizeof(buffer));
        if (got > 0) WriteAll(toRb_[1], buffer, static_cast<size_t>(got));
      }
      if ((waits[1].revents & (POLLIN | POLLHUP)) != 0) {
        const ssize_t got = read(fromRb_[0], buffer, sizeof(buffer));
        if (got > 0) {
          WriteAll(master_, buffer, static_cast<size_t>(got));
        } else if (got == 0) {
          close(fromRb_[0]);  // rb has ended
          fromRb_[0] = -1;
        }
      }
    }
  }
  void WriteAll(int fd, const char* bytes, size_t length) {
    size_t sent = 0;
    while (fd >= 0 && sent < length && !stop_.load()) {
      const ssize_t put = write(fd, bytes + sent, length - sent);
      if (put > 0) {
        sent += static_cast<size_t>(put);
      } else if (put < 0 && (errno == EINTR || errno == EAGAIN)) {
        struct timespec pause = {0, 1000000L};
        nanosleep(&pause, nullptr);
      } else {
        return;  // rb has gone
      }
    }
  }

  int master_ = -1;
  int terminal_ = -1;
  int toRb_[2] = {-1, -1};
  int fromRb_[2] = {-1, -1};
  pid_t pid_ = -1;
  std::string devicePath_;
  std::thread relay_;
  std::atomic<bool> stop_{false};
};

}  // namespace quvo::test

#endif
