#pragma once
// One running instrument per user session. The first start of the program takes an flock lock in
// the runtime folder ($XDG_RUNTIME_DIR, else a private folder under /tmp) and, once its main frame
// exists, listens on an AF_UNIX socket beside it. A later start does not take the lock: it connects,
// sends the bank file it was asked to open (by value, length-prefixed UTF-8; empty: only bring the
// window to the front) and waits for the running instance's acknowledgement before it exits. Each
// hand-over is queued whole in the receiver, so a third start can never overwrite or mix into an
// earlier one. A first instance that crashed leaves its socket file behind but not its lock: the
// next start takes the lock, removes the stale socket and runs as the first instance. While the
// first instance is still starting (locked, not listening yet), a later start waits for it until a
// deadline and then runs as an instance of its own.
//
// Start() runs on the starting thread; the listener runs on a thread of its own and hands the
// requests over through a locked queue that the user-interface thread drains (TakeRequests).

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TesselSingleInstance {
 public:
  // The longest path handed over, in UTF-16 units: the hand-over's text area (1024 units with the
  // terminator). A longer path is refused whole, never cut.
  static constexpr size_t kMaxPathUnits = 1023;
  static constexpr std::chrono::milliseconds kDefaultWait{20000};
  static constexpr std::chrono::milliseconds kPollInterval{100};

  enum class Role {
    kFirst,       // this process holds the lock: go on starting, then Listen()
    kHandedOver,  // a running instance took the request: end this process (exit 0)
    kAlone,       // no running instance answered in time (or it refused): start as a normal instance
  };

  // folder: where the lock and the socket live (empty: RuntimeFolder()); name: their file names
  // without extension (one instance per name).
  explicit TesselSingleInstance(std::string folder = {}, std::string name = "calder-nova");
  ~TesselSingleInstance();
  TesselSingleInstance(const TesselSingleInstance&) = delete;
  TesselSingleInstance& operator=(const TesselSingleInstance&) = delete;

  // $XDG_RUNTIME_DIR, else /tmp/calder-nova-<uid> (made private to the user).
  static std::string RuntimeFolder();
  // The name of the instance of a display: "calder-nova" and the display's name (":0" gives
  // "calder-nova-0"; characters other than letters, digits and dots become "-").
  static std::string NameForDisplay(const char* display);
  // Takes the lock or hands `path` (may be empty) to the running instance, waiting at most `wait`
  // for it to listen. A too long path is not sent (the running instance is only brought to the
  // front) and `message` tells why; `message` also tells when the running instance did not answer.
  Role Start(const std::u16string& path, std::chrono::milliseconds wait = kDefaultWait,
             std::string* message = nullptr);

  // The first instance: listens for later starts. `wake` runs on the listener thread after each
  // request is queued (post a message to the user-interface thread there). False when the socket
  // could not be made (later starts then wait and run alone).
  bool Listen(std::function<void()> wake);
  // The requests queued since the last call, oldest first (user-interface thread).
  std::vector<std::u16string> TakeRequests();
  // Stops listening, removes the socket and gives the lock up (the main frame's close).
  void Close();

  bool IsFirst() const { return lockFd_ >= 0; }
  const std::string& Folder() const { return folder_; }
  std::string SocketPath() const { return folder_ + "/" + name_ + ".sock"; }
  std::string LockPath() const { return folder_ + "/" + name_ + ".lock"; }

 private:
  bool TryLock();
  // 1: acknowledged, 0: no listener yet, -1: a listener that failed to answer.
  int TrySend(const std::string& utf8);
  void Serve();

  std::string folder_;
  std::string name_;
  int lockFd_ = -1;
  int listenFd_ = -1;
  int stopPipe_[2] = {-1, -1};
  std::thread listener_;
  std::function<void()> wake_;
  std::mutex mutex_;
  std::vector<std::u16string> requests_;
};
