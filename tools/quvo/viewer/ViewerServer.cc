// The viewer's server: civetweb, the pages' queues and their sending threads.
#include "ViewerServer.h"

#include <arpa/inet.h>
#include <civetweb.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <deque>

namespace quvo::tool {

namespace {

using Clock = std::chrono::steady_clock;

// Serves the viewer page over HTTP and feeds each open WebSocket from its own sending thread. Live
// frames go from Publish through the ring to Dispatch, which encodes them, and Deliver, which
// queues them per page; Send drains that queue or steps through a take on its own clock. The
// civetweb callbacks create, steer and end a page, and reach its sender through the Page fields
// under the page's mutex. Where locks nest, dispatchMutex_ comes before ringMutex_ or mutex_, and
// mutex_ before a page's mutex; new code must keep that order or risk a deadlock.
constexpr size_t kMaxCommandBytes = 256;
// The speed divides the frame period in Send, so the lower bound also keeps it away from zero: at
// 60 Hz, 0.05 gives about 333 ms a frame and 8 about 2 ms.
constexpr double kMinSpeed = 0.05;
constexpr double kMaxSpeed = 8.0;

// The value of "key": in a short JSON command ("" or NAN when absent).
std::string TextField(const std::string& json, const char* key) {
  // The match is literal, with no space allowed after the colon: {"cmd":"seek","frame":12} yields
  // seek for cmd. Escapes are not decoded, so the value ends at the next quote.
  const std::string pattern = std::string("\"") + key + "\":\"";
  const size_t at = json.find(pattern);
  if (at == std::string::npos) return "";
  const size_t from = at + pattern.size();
  const size_t to = json.find('"', from);
  return to == std::string::npos ? "" : json.substr(from, to - from);
}

double NumberField(const std::string& json, const char* key) {
  const std::string pattern = std::string("\"") + key + "\":";
  const size_t at = json.find(pattern);
  if (at == std::string::npos) return NAN;
  char* end = nullptr;
  const double v = strtod(json.c_str() + at + pattern.size(), &end);
  // strtod leaves end at its start when it finds no number, which tells a missing value from a
  // real 0.
  return end == json.c_str() + at + pattern.size() ? NAN : v;
}

}  // namespace

// Positions must hold 3 * joints floats. The message is 8 bytes of header plus 12 per joint, so 24
// joints make 296 bytes.
std::string EncodeViewerFrame(uint32_t index, const float* positions, int joints) {
  std::string out(8 + 12 * static_cast<size_t>(joints), '\0');
  const uint32_t count = static_cast<uint32_t>(joints);
  // x86 and ARM hosts are little-endian, as the page reads the message.
  memcpy(&out[0], &index, 4);
  memcpy(&out[4], &count, 4);
  memcpy(&out[8], positions, 12 * static_cast<size_t>(joints));
  return out;
}

// One open WebSocket. open_ owns it, while the sender and civetweb's connection data hold plain
// pointers, so it must outlive the sender; OnClose sees to that by joining before its last
// reference goes. conn is set before the sender starts and not changed after, so it is read
// without the mutex.
struct ViewerServer::Page {
  mg_connection* conn = nullptr;
  std::mutex mutex;  // everything below
  std::condition_variable wake;
  std::deque<std::shared_ptr<const std::string>> queue;
  std::shared_ptr<const std::string> hello;   // not yet sent, null when sent
  std::shared_ptr<const std::string> status;  // the same
  std::shared_ptr<const ViewerTake> take;
  bool closing = false;
  // Playback of a take, as the page asked.
  bool playing = false;
  double speed = 1.0;
  int frame = 0;
  bool frameDue = false;  // the current frame is to be sent
  bool asked = false;     // the page changed its playback: the sender looks again
  // When the next frame of a playing take is due; it has no meaning while paused.
  Clock::time_point next;
  std::thread sender;
};

ViewerServer::ViewerServer() = default;
ViewerServer::~ViewerServer() { Stop(); }

// The assets and the address are checked before civetweb is initialised, so those failures have
// nothing to undo. Later ones must pair mg_init_library with mg_exit_library, directly or through
// Stop.
bool ViewerServer::Start(const std::string& listen, const std::string& assetDir, std::string* why) {
  if (!assets_.Load(assetDir, why)) return false;
  const size_t colon = listen.rfind(':');
  in_addr probe;
  if (colon == std::string::npos || inet_pton(AF_INET, listen.substr(0, colon).c_str(), &probe) != 1) {
    *why = "the viewer listens on ADDR:PORT with an IPv4 address (for example 127.0.0.1:8765), not " + listen;
    return false;
  }
  address_ = listen.substr(0, colon);
  mg_init_library(0);
  // Each open page keeps one worker thread; ping keeps an idle page's socket checked and
  // bounds how long a write to a stalled page may block its sender.
  const char* options[] = {"listening_ports", listen.c_str(),     "num_threads",          "48",
                           "request_timeout_ms", "10000",         "websocket_timeout_ms", "2000",
                           "enable_websocket_ping_pong", "yes",   "enable_directory_listing", "no",
                           nullptr};
  mg_callbacks callbacks;
  memset(&callbacks, 0, sizeof(callbacks));
  callbacks.log_message = [](const mg_connection*, const char*) { return 1; };  // no server log on stderr
  context_ = mg_start(&callbacks, this, options);
  if (context_ == nullptr) {
    *why = "the viewer cannot listen on " + listen + " (address in use or not this machine's)";
    mg_exit_library();
    return false;
  }
  // Asks for the bound port rather than parsing listen, because port 0 lets the system choose one.
  mg_server_port ports[4];
  if (mg_get_server_ports(context_, 4, ports) < 1) {
    Stop();
    *why = "the viewer's server has no port";
    return false;
  }
  // Set before the handlers are registered, since HostAllowed compares each request's Host with
  // it.
  port_ = ports[0].port;
  stopping_ = false;
  dispatcher_ = std::thread([this] { Dispatch(); });
  mg_set_websocket_handler(context_, "/ws", OnConnect, OnReady, OnData, OnClose, this);
  mg_set_request_handler(context_, "/", OnRequest, this);
  return true;
}

// Does nothing without a running context, so the destructor may follow an explicit call. The
// dispatcher is joined first, so no frame is being delivered while civetweb closes the pages.
void ViewerServer::Stop() {
  if (context_ == nullptr) return;
  if (dispatcher_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(dispatchMutex_);
      // Changed under the mutex the dispatcher checks it with; otherwise the change and its notify
      // could fall between that check and the sleep, and the join would wait on a sleeping thread.
      stopping_ = true;
    }
    dispatchWake_.notify_one();
    dispatcher_.join();
  }
  mg_stop(context_);  // closes every page: their close handlers end the senders
  context_ = nullptr;
  mg_exit_library();
}

std::string ViewerServer::Url() const { return "http://" + address_ + ":" + std::to_string(port_) + "/"; }

bool ViewerServer::HostAllowed(const char* host) const {
  if (host == nullptr) return false;
  const std::string h = host;
  const std::string port = ":" + std::to_string(port_);
  // Host must end in the port and have something before it. With port 8765, localhost:8765 leaves
  // localhost and [::1]:8765 leaves [::1], whose brackets are stripped before parsing; plain
  // localhost is refused.
  if (h.size() <= port.size() || h.compare(h.size() - port.size(), port.size(), port) != 0) return false;
  const std::string name = h.substr(0, h.size() - port.size());
  in_addr v4;
  in6_addr v6;
  // A name other than localhost may be a name that someone else's DNS points here.
  return name == "localhost" || inet_pton(AF_INET, name.c_str(), &v4) == 1 ||
         (name.size() > 2 && name.front() == '[' && name.back() == ']' &&
          inet_pton(AF_INET6, name.substr(1, name.size() - 2).c_str(), &v6) == 1);
}

int ViewerServer::OnRequest(mg_connection* conn, void* self) {
  auto* server = static_cast<ViewerServer*>(self);
  const mg_request_info* request = mg_get_request_info(conn);
  const bool head = strcmp(request->request_method, "HEAD") == 0;
  if (!head && strcmp(request->request_method, "GET") != 0) {
    mg_send_http_error(conn, 405, "%s", "only GET and HEAD");
    return 405;
  }
  if (!server->HostAllowed(mg_get_header(conn, "Host"))) {
    mg_send_http_error(conn, 403, "%s", "unknown host");
    return 403;
  }
  // The exact path as sent (decoded only), never cleaned up into another file's name.
  const char* path = request->local_uri_raw != nullptr ? request->local_uri_raw : request->request_uri;
  const ViewerAsset* asset = path != nullptr ? server->assets_.Find(path) : nullptr;
  if (asset == nullptr) {
    mg_send_http_error(conn, 404, "%s", "not found");
    return 404;
  }
  mg_printf(conn,
            "HTTP/1.1 200 OK\r\nContent-Type: %s\r\nContent-Length: %zu\r\nCache-Control: no-store\r\n"
            "X-Content-Type-Options: nosniff\r\nContent-Security-Policy: default-src 'self'; style-src 'self'\r\n"
            "Connection: close\r\n\r\n",
            asset->type.c_str(), asset->body.size());
  // HEAD gets the same headers, Content-Length included, without the body. The body is written by
  // size, so it may contain zero bytes.
  if (!head) mg_write(conn, asset->body.data(), asset->body.size());
  return 200;
}

int ViewerServer::OnConnect(const mg_connection* conn, void* self) {
  auto* server = static_cast<ViewerServer*>(self);
  const char* host = mg_get_header(conn, "Host");
  const char* origin = mg_get_header(conn, "Origin");
  if (!server->HostAllowed(host) || origin == nullptr || std::string(origin) != std::string("http://") + host) {
    server->refused_.fetch_add(1);
    return 1;  // closed before the handshake
  }
  return 0;
}

void ViewerServer::OnReady(mg_connection* conn, void* self) {
  auto* server = static_cast<ViewerServer*>(self);
  auto page = std::make_shared<Page>();
  page->conn = conn;
  {
    std::lock_guard<std::mutex> lock(server->mutex_);
    page->hello = server->hello_;
    page->status = server->status_;
    page->take = server->take_;
    page->frameDue = page->take != nullptr;
    server->open_.push_back(page);
  }
  mg_set_user_connection_data(conn, page.get());
  {
    std::lock_guard<std::mutex> lock(server->dispatchMutex_);
    // The first page gets the frames published from now on, however late the dispatcher wakes.
    if (server->pages_.fetch_add(1) == 0) server->firstFrame_ = server->ring_ != nullptr ? server->ring_->Written() : 0;
  }
  server->dispatchWake_.notify_one();
  server->pagesSeen_.fetch_add(1);
  page->sender = std::thread([server, p = page.get()] { server->Send(p); });
}

int ViewerServer::OnData(mg_connection* conn, int bits, char* data, size_t length, void* self) {
  const int opcode = bits & 0x0f;
  if (opcode == MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE) return 0;
  auto* page = static_cast<Page*>(mg_get_user_connection_data(conn));
  if (page == nullptr || opcode != MG_WEBSOCKET_OPCODE_TEXT || length > kMaxCommandBytes) return 1;
  const std::string command(data, length);
  const std::string cmd = TextField(command, "cmd");
  if (cmd == "resetHeading") {
    static_cast<ViewerServer*>(self)->headingRequests_.fetch_add(1);
    return 1;
  }
  std::lock_guard<std::mutex> lock(page->mutex);
  const int frames = page->take != nullptr ? page->take->Frames() : 0;
  if (frames == 0) return 1;
  if (cmd == "play" && !page->playing) {
    page->playing = true;
    page->next = Clock::now();
  } else if (cmd == "pause") {
    page->playing = false;
  } else if (cmd == "seek") {
    const double f = NumberField(command, "frame");
    if (f >= 0 && f < frames) {
      page->frame = static_cast<int>(f);
      page->frameDue = true;
    }
  } else if (cmd == "speed") {
    const double s = NumberField(command, "value");
    if (s >= kMinSpeed && s <= kMaxSpeed) page->speed = s;
  }
  page->asked = true;
  page->wake.notify_one();
  return 1;
}

void ViewerServer::OnClose(const mg_connection* conn, void* self) {
  auto* server = static_cast<ViewerServer*>(self);
  auto* page = static_cast<Page*>(mg_get_user_connection_data(conn));
  if (page == nullptr) return;
  std::shared_ptr<Page> owned;
  {
    std::lock_guard<std::mutex> lock(server->mutex_);
    for (auto it = server->open_.begin(); it != server->open_.end(); ++it) {
      if (it->get() == page) {
        // This reference keeps the page alive after it leaves open_, until the sender has been
        // joined. Once it is out of the list, no setter or Deliver can reach it.
        owned = *it;
        server->open_.erase(it);
        break;
      }
    }
  }
  if (owned == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(page->mutex);
    page->closing = true;
  }
  page->wake.notify_one();
  // Joined with no lock held: the sender needs the page's mutex to see closing, and may first have
  // to finish a write.
  page->sender.join();
  server->pages_.fetch_sub(1);
}

// Each round collects what is due under the page's mutex, then writes it unlocked, so a slow
// socket does not hold up Deliver, the setters or OnData.
void ViewerServer::Send(Page* p) {
  std::unique_lock<std::mutex> lock(p->mutex);
  std::vector<std::pair<int, std::shared_ptr<const std::string>>> out;  // opcode, message
  for (;;) {
    auto ready = [p] { return p->closing || p->asked || p->hello || p->status || !p->queue.empty() || p->frameDue; };
    if (p->playing && p->take != nullptr) {
      p->wake.wait_until(lock, p->next, ready);
    } else {
      p->wake.wait(lock, ready);
    }
    if (p->closing) return;
    p->asked = false;
    // The hello goes out first, then the status, then frames, so a page knows the skeleton before
    // the positions that use it. The move passes on only the shared pointer; the text is shared
    // between pages.
    if (p->hello) out.emplace_back(MG_WEBSOCKET_OPCODE_TEXT, std::move(p->hello));
    if (p->status) out.emplace_back(MG_WEBSOCKET_OPCODE_TEXT, std::move(p->status));
    p->hello.reset();
    p->status.reset();
    for (auto& m : p->queue) out.emplace_back(MG_WEBSOCKET_OPCODE_BINARY, std::move(m));
    p->queue.clear();
    const Clock::time_point now = Clock::now();
    if (p->playing && p->take != nullptr && now >= p->next) {
      const int frames = p->take->Frames();
      // Wraps at the end, so playback loops: in a take of 100 frames, 99 is followed by 0.
      p->frame = frames > 0 ? (p->frame + 1) % frames : 0;
      p->frameDue = true;
      const auto period = std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double>(1.0 / (p->take->rate * p->speed)));
      // Adding to the due time rather than to now keeps small wake-up delays from adding up. At 60
      // Hz and speed 2 the step is about 8.3 ms.
      p->next += period;
      if (p->next < now) p->next = now + period;  // after a stall: no burst of old frames
    }
    if (p->frameDue && p->take != nullptr && p->take->Frames() > 0) {
      const ViewerTake& t = *p->take;
      // Index of the frame's first float: frame 2 of a 20-joint take starts at 2 * 3 * 20 = 120.
      const size_t at = static_cast<size_t>(p->frame) * 3 * static_cast<size_t>(t.joints);
      out.emplace_back(MG_WEBSOCKET_OPCODE_BINARY, std::make_shared<const std::string>(EncodeViewerFrame(
                                                       static_cast<uint32_t>(p->frame), &t.positions[at], t.joints)));
    }
    // Cleared even if nothing was sent, as with an empty take; left set, it would satisfy the wait
    // at once in every round.
    p->frameDue = false;
    lock.unlock();
    bool failed = false;
    for (const auto& [opcode, message] : out) {
      if (mg_websocket_write(p->conn, opcode, message->data(), message->size()) <= 0) {
        failed = true;
        break;
      }
      sent_.fetch_add(1, std::memory_order_relaxed);
    }
    out.clear();
    lock.lock();
    // A page that cannot take a write is gone or stuck: it gets no more until it closes.
    if (failed) {
      // The thread stays until OnClose sets closing. Meanwhile Deliver may go on filling the
      // queue, which its limit bounds.
      p->wake.wait(lock, [p] { return p->closing; });
      return;
    }
  }
}

void ViewerServer::SetHello(std::string json) {
  auto message = std::make_shared<const std::string>(std::move(json));
  std::lock_guard<std::mutex> lock(mutex_);
  // Kept for pages that open later. In open pages it replaces a hello not yet sent, so only the
  // newest goes out.
  hello_ = message;
  for (auto& page : open_) {
    std::lock_guard<std::mutex> pageLock(page->mutex);
    page->hello = message;
    page->wake.notify_one();
  }
}

void ViewerServer::SetStatus(std::string json) {
  auto message = std::make_shared<const std::string>(std::move(json));
  std::lock_guard<std::mutex> lock(mutex_);
  status_ = message;
  for (auto& page : open_) {
    std::lock_guard<std::mutex> pageLock(page->mutex);
    page->status = message;
    page->wake.notify_one();
  }
}

void ViewerServer::SetTake(std::shared_ptr<const ViewerTake> take) {
  std::lock_guard<std::mutex> lock(mutex_);
  take_ = take;
  for (auto& page : open_) {
    std::lock_guard<std::mutex> pageLock(page->mutex);
    page->take = take;
    // The old position may lie outside the new take, so playback restarts paused at frame 0, which
    // is sent once to show the first pose.
    page->frame = 0;
    page->playing = false;
    page->frameDue = take != nullptr;
    page->wake.notify_one();
  }
}

void ViewerServer::ReserveLive(int joints) {
  ring_ = std::make_unique<FrameRing>(kViewerRingFrames, 3 * static_cast<size_t>(joints > 0 ? joints : 0));
}

void ViewerServer::Publish(FrameStamp stamp, const float* positions, int joints) {
  if (ring_ == nullptr || joints < 0 || !ring_->Put(stamp, positions, 3 * static_cast<size_t>(joints))) return;
  WakeDispatcher();
}

bool ViewerServer::PostStatus(const ViewerStatus& status, bool wait) {
  std::unique_lock<std::mutex> lock(statusMutex_, std::defer_lock);
  if (wait) {
    lock.lock();
  } else if (!lock.try_lock()) {
    return false;
  }
  postedStatus_ = status;  // the record keeps its capacity: no allocation once it has the sensors
  lock.unlock();
  // Counted after the unlock: a dispatcher that sees the count finds the record free.
  statusPosts_.fetch_add(1, std::memory_order_release);
  WakeDispatcher();
  return true;
}

// No fence on the host's side: a wake-up missed while the dispatcher falls asleep costs that
// frame at most kViewerIdleMs, once, after a pause.
void ViewerServer::WakeDispatcher() {
  if (!asleep_.load(std::memory_order_relaxed)) return;
  {
    std::lock_guard<std::mutex> lock(dispatchMutex_);
    asleep_.store(false, std::memory_order_relaxed);
  }
  dispatchWake_.notify_one();
}

void ViewerServer::Dispatch() {
  uint64_t framesSeen = 0;  // frames dispatched, or skipped as too old
  uint64_t statusSeen = 0;  // status posts taken
  std::vector<float> values;
  ViewerStatus status;  // the newest post, with the frame counts of the newest frame
  bool countsDue = false;  // frames came since the status was last sent
  Clock::time_point lastWork = Clock::now(), lastStatus = lastWork;
  std::unique_lock<std::mutex> lock(dispatchMutex_);
  while (!stopping_) {
    if (pages_.load() == 0) {
      dispatchWake_.wait(lock, [this] { return stopping_ || pages_.load() > 0; });
      framesSeen = firstFrame_;
      lastWork = Clock::now();
      continue;
    }
    lock.unlock();
    const bool posted = TakeStatus(&statusSeen, &status);
    const bool framesSent = DispatchFrames(&framesSeen, &values, &status);
    countsDue = countsDue || framesSent;
    const Clock::time_point now = Clock::now();
    // The frames' counts reach the pages with the status every kViewerStatusMs.
    if (statusSeen > 0 && (posted || (countsDue && now - lastStatus >= std::chrono::milliseconds(kViewerStatusMs)))) {
      SetStatus(StatusJson(status));
      lastStatus = now;
      countsDue = false;
    }
    lock.lock();
    if (posted || framesSent || countsDue) lastWork = now;
    if (now - lastWork < std::chrono::milliseconds(kViewerIdleMs)) {
      dispatchWake_.wait_for(lock, std::chrono::milliseconds(kViewerDispatchMs), [this] { return stopping_; });
      continue;
    }
    // Idle: sleep until the host posts again (or a stop), looking again every kViewerIdleMs.
    asleep_.store(true, std::memory_order_seq_cst);
    if ((ring_ != nullptr && ring_->Written() != framesSeen) || statusPosts_.load() != statusSeen) {
      asleep_.store(false);
      continue;
    }
    dispatchWake_.wait_for(lock, std::chrono::milliseconds(kViewerIdleMs),
                           [this] { return stopping_ || !asleep_.load(std::memory_order_relaxed); });
    asleep_.store(false);
  }
}

bool ViewerServer::TakeStatus(uint64_t* seen, ViewerStatus* status) {
  const uint64_t posts = statusPosts_.load(std::memory_order_acquire);
  if (posts == *seen) return false;
  const long long hostFrames = status->hostFrames, emptyFrames = status->emptyFrames;
  {
    // The host never waits for this thread: when the host holds the record, the next look
    // takes it. What is read is at least the post counted.
    std::unique_lock<std::mutex> lock(statusMutex_, std::try_to_lock);
    if (!lock.owns_lock()) return false;
    *status = postedStatus_;
  }
  *seen = posts;
  // Frames read before may be newer than the post.
  status->hostFrames = std::max(status->hostFrames, hostFrames);
  status->emptyFrames = std::max(status->emptyFrames, emptyFrames);
  return true;
}

bool ViewerServer::DispatchFrames(uint64_t* seen, std::vector<float>* scratch, ViewerStatus* status) {
  if (ring_ == nullptr) return false;
  const uint64_t written = ring_->Written();
  if (written == *seen) return false;
  const long long pages = pages_.load();
  if (written - *seen > ring_->Slots()) {
    dropped_.fetch_add(static_cast<long long>(written - *seen - ring_->Slots()) * pages);
    *seen = written - ring_->Slots();
  }
  for (; *seen < written; ++*seen) {
    FrameStamp stamp;
    if (!ring_->Read(*seen, &stamp, scratch)) {
      dropped_.fetch_add(pages);  // overwritten by the host while it was read
      continue;
    }
    status->hostFrames = std::max<long long>(status->hostFrames, static_cast<long long>(stamp.index) + 1);
    status->emptyFrames = std::max<long long>(status->emptyFrames, stamp.emptyFrames);
    Deliver(std::make_shared<const std::string>(
        EncodeViewerFrame(stamp.index, scratch->data(), static_cast<int>(scratch->size() / 3))));
  }
  return true;
}

void ViewerServer::Deliver(const std::shared_ptr<const std::string>& message) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& page : open_) {
    {
      std::lock_guard<std::mutex> pageLock(page->mutex);
      // At 16 waiting messages the oldest leaves before the new one enters, so the queue stays at
      // 16 and a slow page skips ahead.
      if (page->queue.size() >= kViewerQueueFrames) {
        page->queue.pop_front();
        dropped_.fetch_add(1, std::memory_order_relaxed);
      }
      page->queue.push_back(message);
    }
    // Woken after the unlock, the sender does not block on a mutex this thread still holds.
    page->wake.notify_one();
  }
}

// Each counter is read on its own, so the values may come from slightly different moments.
ViewerCounters ViewerServer::Counters() const {
  ViewerCounters c;
  c.pages = pages_.load();
  c.pagesSeen = pagesSeen_.load();
  c.refused = refused_.load();
  c.sent = sent_.load();
  c.dropped = dropped_.load();
  return c;
}

}  // namespace quvo::tool
