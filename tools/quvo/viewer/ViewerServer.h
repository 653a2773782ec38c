// The viewer's HTTP + WebSocket server (civetweb): it serves the page's own files from
// memory and pushes frames to every page that opened the WebSocket at /ws.
//
// The host thread never waits for a browser and makes no system call for one. Publish()
// copies the frame's joint positions into a ring of kViewerRingFrames slots under a lock that
// only the dispatching thread shares, briefly. That thread looks at the ring every
// kViewerDispatchMs while a page is open (a late look finds every frame published since the
// last one, up to the ring's size; frames beyond it count as dropped), encodes each new frame
// once and puts it into each page's queue of kViewerQueueFrames
// messages (the oldest goes when it is full: the newest frames win, and every message
// dropped is counted); a sending thread per page writes them with mg_websocket_write. A page
// that is slow or gone only loses its own frames.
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

#include "ViewerAssets.h"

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
  // The latest session state (JSON); each page gets the newest one.
  void SetStatus(std::string json);
  // A file's motion, played by each page's sender as its page asks.
  void SetTake(std::shared_ptr<const ViewerTake> take);
  // One live frame for every open page: the world position (x y z) of each joint.
  void Publish(uint32_t index, const float* positions, int joints);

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
  void Deliver(const std::shared_ptr<const std::string>& message);

  ViewerAssets assets_;
  mg_context* context_ = nullptr;
  std::string address_;
  int port_ = 0;

  mutable std::mutex mutex_;  // the fields below
  std::vector<std::shared_ptr<Page>> open_;
  std::shared_ptr<const std::string> hello_;
  std::shared_ptr<const std::string> status_;
  std::shared_ptr<const ViewerTake> take_;
  struct Slot {
    uint32_t index = 0;
    std::vector<float> positions;
  };
  std::mutex ringMutex_;  // the frames published and not yet surely dispatched
  Slot ring_[kViewerRingFrames];
  uint64_t published_ = 0;  // frames published; frame n is in ring_[n % kViewerRingFrames]
  std::mutex dispatchMutex_;  // stopping_, and the dispatcher's sleep
  std::condition_variable dispatchWake_;
  bool stopping_ = false;
  std::thread dispatcher_;
  std::atomic<int> pages_{0};
  std::atomic<int> pagesSeen_{0};
  std::atomic<long long> refused_{0};
  std::atomic<long long> sent_{0};
  std::atomic<long long> dropped_{0};
  std::atomic<int> headingRequests_{0};
};

}  // namespace quvo::tool

#endif
