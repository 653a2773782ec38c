// The viewer's HTTP + WebSocket server (civetweb): it serves the page's own files from
// memory and pushes frames to every page that opened the WebSocket at /ws.
//
// The host thread never waits for a browser, takes no lock a browser's thread holds and, while
// frames flow, makes no system call. Publish() copies the frame's joint positions into the
// next slot of a FrameRing of kViewerRingFrames; PostStatus() copies the session's state into
// one preallocated record. Everything else happens on the dispatching thread: it looks at the
// ring every kViewerDispatchMs while frames come (a late look finds every frame published since
// the last one, up to the ring's size; frames beyond it count as dropped), encodes each new
// frame once, and the status (the host's newest post, with the newest frame's counts every
// kViewerStatusMs while frames come), and puts them into each page's queue of
// kViewerQueueFrames messages (the oldest goes when it is full: the newest frames win, and
// every message dropped is counted); a sending thread per page writes them with
// mg_websocket_write. A page that is slow or gone only loses its own frames. After
// kViewerIdleMs without a frame or a status the dispatcher sleeps until the host's next one
// wakes it: only that first one costs the host a wake-up call.
//
// A capture file's motion (SetTake) is played by each page's sending thread at the file's
// rate, as that page asks (play, pause, seek, speed); live frames come from Publish. A live
// page may ask for a heading reset, which the host thread collects (TakeHeadingRequests).
//
// Requests are answered only when their Host names this server by address (an IP literal or
// localhost, and its port), and the WebSocket only for the page's own origin: a page of
// another site that opens ws://127.0.0.1:PORT is refused.
#ifndef QUVO_TOOLS_QUVO_VIEWER_VIEWERSERVER_H
#define QUVO_TOOLS_QUVO_VIEWER_VIEWERSERVER_H

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FrameRing.h"
#include "ViewerAssets.h"
#include "ViewerMessages.h"

struct mg_context;
struct mg_connection;

namespace quvo::tool {

// Frames the host may publish before the dispatching thread looks (a quarter second at 60 Hz).
inline constexpr size_t kViewerRingFrames = 16;
// Messages each page's queue holds before the oldest is dropped: a late look of the
// dispatching thread hands a page a whole ring at once.
inline constexpr size_t kViewerQueueFrames = kViewerRingFrames;
// How often the dispatching thread looks for a new frame while a page is open (ms): at most
// this much is added between the host's publish and the write to the pages.
inline constexpr int kViewerDispatchMs = 1;
// How often the pages get the status with the newest frame counts while frames come (ms).
inline constexpr int kViewerStatusMs = 250;
// How long the dispatching thread keeps looking without a frame or a status before it sleeps
// until the host wakes it (ms).
inline constexpr int kViewerIdleMs = 100;

// The solved motion of a file: every joint's world position in every frame.
struct ViewerTake {
  int joints = 0;
  double rate = 60.0;             // Hz
  std::vector<float> positions;  // frame by frame, joint by joint, x y z
  int Frames() const { return joints > 0 ? static_cast<int>(positions.size() / (3 * static_cast<size_t>(joints))) : 0; }
};

// A frame as the page reads it: frame index and joint count (uint32), then x y z of each
// joint (float32), little-endian.
std::string EncodeViewerFrame(uint32_t index, const float* positions, int joints);

struct ViewerCounters {
  int pages = 0;          // open WebSockets now
  int pagesSeen = 0;      // WebSockets opened since the start
  long long refused = 0;  // WebSockets refused for their origin or host
  long long sent = 0;     // messages written to pages
  long long dropped = 0;  // messages that a full queue pushed out
};

class ViewerServer {
 public:
  ViewerServer();
  ~ViewerServer();  // Stop()
  ViewerServer(const ViewerServer&) = delete;
  ViewerServer& operator=(const ViewerServer&) = delete;

  // listen: "ADDR:PORT" (an IPv4 address; port 0 picks a free one). false with *why set.
  bool Start(const std::string& listen, const std::string& assetDir, std::string* why);
  void Stop();
  // http://ADDR:PORT/
  std::string Url() const;

  // What a page receives first (the skeleton, the source), now and whenever one opens.
  void SetHello(std::string json);
  // A file's motion, played by each page's sender as its page asks.
  void SetTake(std::shared_ptr<const ViewerTake> take);

  // The host thread's side of a live session. Before Start: the joints of a live frame.
  void ReserveLive(int joints);
  // One live frame for every open page: the world position (x y z) of each joint (at most
  // the joints reserved; a larger frame is dropped). The status the pages get counts the
  // host frames (and those without new data) from the newest frame's stamp.
  void Publish(FrameStamp stamp, const float* positions, int joints);
  // The session's newest state; each page gets the newest one. A periodic post (wait false)
  // gives way when the dispatching thread is reading the previous one: false, try again later.
  bool PostStatus(const ViewerStatus& status, bool wait);

  bool HasPages() const { return pages_.load(std::memory_order_relaxed) > 0; }
  // Heading resets the pages asked for since the last call (the host thread makes them).
  int TakeHeadingRequests() { return headingRequests_.exchange(0); }
  ViewerCounters Counters() const;

  struct Page;

 private:
  static int OnRequest(mg_connection* conn, void* self);
  static int OnConnect(const mg_connection* conn, void* self);
  static void OnReady(mg_connection* conn, void* self);
  static int OnData(mg_connection* conn, int bits, char* data, size_t length, void* self);
  static void OnClose(const mg_connection* conn, void* self);
  bool HostAllowed(const char* host) const;
  void Send(Page* page);
  void Dispatch();
  bool TakeStatus(uint64_t* seen, ViewerStatus* status);
  bool DispatchFrames(uint64_t* seen, std::vector<float>* scratch, ViewerStatus* status);
  void Deliver(const std::shared_ptr<const std::string>& message);
  void SetStatus(std::string json);
  void WakeDispatcher();

  ViewerAssets assets_;
  mg_context* context_ = nullptr;
  std::string address_;
  int port_ = 0;

  mutable std::mutex mutex_;  // the fields below
  std::vector<std::shared_ptr<Page>> open_;
  std::shared_ptr<const std::string> hello_;
  std::shared_ptr<const std::string> status_;
  std::shared_ptr<const ViewerTake> take_;
  std::mutex dispatchMutex_;  // stopping_, firstFrame_, asleep_'s clearing, the dispatcher's sleep
  std::condition_variable dispatchWake_;
  bool stopping_ = false;
  uint64_t firstFrame_ = 0;  // the ring's frames written when the first page of a while opened
  std::thread dispatcher_;

  // What the host thread reads on every frame, on a cache line that other threads seldom write.
  alignas(64) std::unique_ptr<FrameRing> ring_;  // the live frames, from ReserveLive on
  std::atomic<int> pages_{0};
  std::atomic<bool> asleep_{false};  // the dispatcher waits for the host's wake-up
  // The host's status posts, read by the dispatcher.
  alignas(64) std::mutex statusMutex_;  // postedStatus_, between the host and the dispatcher
  std::atomic<uint64_t> statusPosts_{0};
  ViewerStatus postedStatus_;
  // Counters that the pages' threads write.
  alignas(64) std::atomic<int> pagesSeen_{0};
  std::atomic<long long> refused_{0};
  std::atomic<long long> sent_{0};
  std::atomic<long long> dropped_{0};
  std::atomic<int> headingRequests_{0};
};

}  // namespace quvo::tool

#endif
