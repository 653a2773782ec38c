// WebSocketPage: a loopback WebSocket client that reads the viewer's /ws as its page does
// (the page's own Origin, every message read at once, pings answered), for the viewer's
// tests and benchmark.
//
// Open() does the handshake; a thread of its own then reads every message. Binary messages
// are counted and the first kKeptMessages of them kept; text messages are kept likewise.
#ifndef QUVO_TESTS_TOOLS_WEBSOCKETPAGE_H
#define QUVO_TESTS_TOOLS_WEBSOCKETPAGE_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdint.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quvo::test {

class WebSocketPage {
 public:
  static constexpr size_t kKeptMessages = 4096;

  WebSocketPage() = default;
  WebSocketPage(const WebSocketPage&) = delete;
  WebSocketPage& operator=(const WebSocketPage&) = delete;
  ~WebSocketPage() {
    stop_ = true;
    if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
    if (reader_.joinable()) reader_.join();
    if (fd_ >= 0) close(fd_);
  }

  // Opens ws://127.0.0.1:port/ws with the page's origin; false when the server refused.
  bool Open(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) return false;
    const std::string host = "127.0.0.1:" + std::to_string(port);
    const std::string request = "GET /ws HTTP/1.1\r\nHost: " + host +
                                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                                "Origin: http://" + host + "\r\n\r\n";
    if (send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return false;
    std::string head;
    char c;
    while (head.size() < 4096 && head.find("\r\n\r\n") == std::string::npos) {
      if (recv(fd_, &c, 1, 0) != 1) return false;
      head += c;
    }
    if (head.rfind("HTTP/1.1 101", 0) != 0) return false;
    reader_ = std::thread([this] { Read(); });
    return true;
  }

  long long Frames() const { return frames_.load(); }
  std::vector<std::string> Binary() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return binary_;
  }
  std::vector<std::string> Text() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
  }

  // Polls until done() holds or seconds pass; done()'s last answer.
  static bool WaitFor(const std::function<bool()>& done, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return done();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

 private:
  bool ReadExactly(void* to, size_t n) {
    auto* p = static_cast<char*>(to);
    while (n > 0) {
      const ssize_t got = recv(fd_, p, n, 0);
      if (got <= 0) return false;
      p += got;
      n -= static_cast<size_t>(got);
    }
    return true;
  }

  // A client's frames are masked (here with a zero mask); payload below 126 bytes.
  void SendControl(uint8_t opcode, const std::string& payload) {
    std::string out;
    out += static_cast<char>(0x80 | opcode);
    out += static_cast<char>(0x80 | (payload.size() & 0x7f));
    out.append(4, '\0');
    out += payload.substr(0, 125);
    send(fd_, out.data(), out.size(), MSG_NOSIGNAL);
  }

  void Read() {
    std::string payload;
    while (!stop_) {
      uint8_t head[2];
      if (!ReadExactly(head, 2)) return;
      uint64_t length = head[1] & 0x7f;
      if (length == 126 || length == 127) {
        uint8_t ext[8];
        const size_t bytes = length == 126 ? 2 : 8;
        if (!ReadExactly(ext, bytes)) return;
        length = 0;
        for (size_t k = 0; k < bytes; ++k) length = (length << 8) | ext[k];
      }
      payload.resize(length);
      if (length > 0 && !ReadExactly(&payload[0], length)) return;
      const int opcode = head[0] & 0x0f;
      if (opcode == 0x1 || opcode == 0x2) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string>& kept = opcode == 0x2 ? binary_ : text_;
        if (kept.size() < kKeptMessages) kept.push_back(payload);
      }
      if (opcode == 0x2) frames_.fetch_add(1);
      if (opcode == 0x9) SendControl(0xA, payload);  // pong
      if (opcode == 0x8) return;
    }
  }

  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<long long> frames_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> binary_;
  std::vector<std::string> text_;
  std::thread reader_;
};

}  // namespace quvo::test

#endif
