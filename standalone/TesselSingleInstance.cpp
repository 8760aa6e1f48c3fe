/*
 * A file lock decides which process is the first one, and a Unix socket carries a path from later
 * processes to it. Start tries the lock, then alternates between sending and locking until one
 * succeeds, the other side refuses or time runs out. Listen needs the lock held and starts a
 * thread that runs Serve, which queues each accepted request under the mutex and calls the wake
 * function; TakeRequests empties that queue. Close ends the thread first and gives up the lock
 * last.
 */
#include "standalone/TesselSingleInstance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/PlatformText.h"

using calder::platform::Utf8ToWide;
using calder::platform::WideToUtf8;

namespace {

constexpr char kMagic[4] = {'C', 'N', 'V', '1'};
constexpr char kAccepted = 'A';
constexpr char kRefused = 'R';
// How long either side waits for the other's bytes once connected.
constexpr int kTalkTimeoutMs = 5000;
// UTF-8 needs at most three bytes per UTF-16 unit.
constexpr uint32_t kMaxPayload = TesselSingleInstance::kMaxPathUnits * 3;

// Reads or writes exactly `size` bytes, waiting at most the talk timeout for each piece.
bool Transfer(int fd, void* data, size_t size, bool write) {
  auto* bytes = static_cast<char*>(data);
  while (size > 0) {
    pollfd p{fd, static_cast<short>(write ? POLLOUT : POLLIN), 0};
    const int ready = ::poll(&p, 1, kTalkTimeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE would
    // by default end the process.
    const ssize_t n = write ? ::send(fd, bytes, size, MSG_NOSIGNAL) : ::recv(fd, bytes, size, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // Zero from recv means the peer closed early, so a message cut short counts as failed.
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool FillAddress(const std::string& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  // An equal length is refused too, which leaves room for the terminating zero that the memset has
  // already put there.
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

TesselSingleInstance::TesselSingleInstance(std::string folder, std::string name)
    : folder_(folder.empty() ? RuntimeFolder() : std::move(folder)), name_(std::move(name)) {}

std::string TesselSingleInstance::NameForDisplay(const char* display) {
  std::string name = "calder-nova";
  if (!display || !*display) return name;
  std::string part;
  for (const char* c = display; *c; ++c) {
    // Dots stay and the colon is replaced: "host:0.1" gives "calder-nova-host-0.1".
    const bool plain = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || *c == '.';
    part += plain ? *c : '-';
  }
  // ":0" names the display of the local host: "calder-nova-0".
  while (!part.empty() && part.front() == '-') part.erase(part.begin());
  return part.empty() ? name : name + "-" + part;
}

TesselSingleInstance::~TesselSingleInstance() { Close(); }

std::string TesselSingleInstance::RuntimeFolder() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) return runtime;
  std::string folder = "/tmp/calder-nova-" + std::to_string(::getuid());
  ::mkdir(folder.c_str(), 0700);
  return folder;
}

bool TesselSingleInstance::TryLock() {
  if (lockFd_ >= 0) return true;
  // Only a folder of this user (and no one else may write into it) holds the lock and the socket.
  struct stat info {};
  if (::stat(folder_.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid() ||
      (info.st_mode & 022) != 0)
    return false;
  const int fd = ::open(LockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  // The lock lives as long as the open descriptor, so the kernel drops it even when the process
  // crashes. Close-on-exec keeps a program started from here from holding it on.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  lockFd_ = fd;
  return true;
}

int TesselSingleInstance::TrySend(const std::string& utf8) {
  sockaddr_un address;
  if (!FillAddress(SocketPath(), address)) return 0;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return 0;  // nothing listens yet (or a crashed instance's socket file)
  }
  char header[8];
  std::memcpy(header, kMagic, 4);
  const auto size = static_cast<uint32_t>(utf8.size());
  // Low byte first, as Serve puts it together again: a length of 300 travels as 2C 01 00 00.
  for (int i = 0; i < 4; ++i) header[4 + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
  std::string message(header, sizeof header);
  message += utf8;
  char answer = 0;
  const bool ok = Transfer(fd, message.data(), message.size(), true) && Transfer(fd, &answer, 1, false);
  ::close(fd);
  return ok && answer == kAccepted ? 1 : -1;
}

TesselSingleInstance::Role TesselSingleInstance::Start(const std::u16string& path, std::chrono::milliseconds wait,
                                                       std::string* message) {
  if (TryLock()) return Role::kFirst;
  std::string utf8 = WideToUtf8(path);
  if (path.size() > kMaxPathUnits) {
    if (message)
      *message = "the file name is too long to hand to the running instrument (" + std::to_string(path.size()) +
                 " characters, at most " + std::to_string(kMaxPathUnits) + "); it was not opened: " + utf8;
    utf8.clear();
  }
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    const int sent = TrySend(utf8);
    if (sent > 0) return Role::kHandedOver;
    if (sent < 0) {
      if (message) *message = "the running instrument did not take the request; starting a new one";
      return Role::kAlone;
    }
    // The running instance may have ended meanwhile: then this one becomes the first.
    if (TryLock()) return Role::kFirst;
    // Tested after the attempts, so even a wait of zero sends once and tries the lock twice.
    if (std::chrono::steady_clock::now() >= deadline) return Role::kAlone;
    std::this_thread::sleep_for(kPollInterval);
  }
}

bool TesselSingleInstance::Listen(std::function<void()> wake) {
  if (lockFd_ < 0 || listenFd_ >= 0) return false;
  sockaddr_un address;
  const std::string socketPath = SocketPath();
  if (!FillAddress(socketPath, address)) return false;
  // A crashed instance's socket file stays behind; the lock says it is dead.
  ::unlink(socketPath.c_str());
  listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) return false;
  // bind creates the socket file with this mask applied, so group and others get no access to it.
  // The mask belongs to the whole process and is put back right after the bind.
  const mode_t old = ::umask(077);
  const bool bound = ::bind(listenFd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::umask(old);
  if (!bound || ::listen(listenFd_, 16) != 0 || ::pipe2(stopPipe_, O_CLOEXEC) != 0) {
    CloseFd(listenFd_);
    return false;
  }
  // Must be set before the thread starts, because Serve reads it without a lock.
  wake_ = std::move(wake);
  listener_ = std::thread([this] { Serve(); });
  return true;
}

void TesselSingleInstance::Serve() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The stop pipe is looked at before a waiting connection, so Close does not have to sit
    // through requests that are still queued on the socket.
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Only this user's processes may hand files over.
    ucred peer{};
    socklen_t peerSize = sizeof peer;
    bool accepted = false;
    char header[8];
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peerSize) == 0 && peer.uid == ::getuid() &&
        Transfer(fd, header, sizeof header, false) && std::memcmp(header, kMagic, 4) == 0) {
      uint32_t size = 0;
      for (int i = 0; i < 4; ++i) size |= static_cast<uint32_t>(static_cast<unsigned char>(header[4 + i])) << (8 * i);
      std::string utf8(size, '\0');
      if (size <= kMaxPayload && Transfer(fd, utf8.data(), size, false) && utf8.find('\0') == std::string::npos) {
        std::u16string path = Utf8ToWide(utf8);
        if (path.size() <= kMaxPathUnits) {
          {
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back(std::move(path));
          }
          accepted = true;
          // Called after the lock is released, so the callback may itself call TakeRequests; the
          // mutex is not recursive.
          if (wake_) wake_();
        }
      }
    }
    char answer = accepted ? kAccepted : kRefused;
    Transfer(fd, &answer, 1, true);
    CloseFd(fd);
  }
}

std::vector<std::u16string> TesselSingleInstance::TakeRequests() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Swaps the whole queue for an empty one under the lock, so each request is returned once.
  return std::exchange(requests_, {});
}

// The thread is joined before the descriptors it polls are closed. Only an instance that listened
// removes the socket file, so one that runs alone leaves the first instance's file in place. The
// lock goes last: if it were given up earlier, a new first instance could bind its socket and then
// have it unlinked here. The descriptors end at -1, so a second call does nothing.
void TesselSingleInstance::Close() {
  if (listener_.joinable()) {
    const char stop = 1;
    if (::write(stopPipe_[1], &stop, 1) < 0) {
      // The pipe cannot be full: the listener reads nothing from it and stops at its first byte.
    }
    listener_.join();
  }
  CloseFd(stopPipe_[0]);
  CloseFd(stopPipe_[1]);
  if (listenFd_ >= 0) {
    CloseFd(listenFd_);
    ::unlink(SocketPath().c_str());
  }
  CloseFd(lockFd_);
}
