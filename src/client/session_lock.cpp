#include "client/session_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>

#include "client/bill_store.hpp"
#include "platform/core/bytes.hpp"
#include "platform/files/files.hpp"

namespace varkel::client {

namespace {

// Lock files taken in this process. A second flock on a new descriptor of
// the same file would conflict too, but this also covers a login that is
// still under way and says plainly where the other session is.
std::mutex g_takenMux;
std::set<std::string> g_taken;

}  // namespace

std::string SessionLockPath(const ClientSettings& settings, const fields::Bytes16& channel_id) {
  std::string dir = BillDirectory(settings);
  // A failure shows up in the open that follows.
  (void)platform::MakeDirectories(dir);
  return dir + "/bill_" + ToHex(channel_id.Bytes) + ".lock";
}

Result<std::unique_ptr<ChannelSessionLock>> ChannelSessionLock::Take(const ClientSettings& settings,
                                                                       const fields::Bytes16& channel_id) {
  const std::string path = SessionLockPath(settings, channel_id);
  const std::string id = ToHex(channel_id.Bytes);
  {
    std::lock_guard lock(g_takenMux);
    if (!g_taken.insert(path).second)
      return Error::Format(
          "Channel {} already has a login under way or a live session in this program. Log out of it first.", id);
  }
  const auto untake = [&path] {
    std::lock_guard lock(g_takenMux);
    g_taken.erase(path);
  };
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    Error err = Error::Format("open session lock {}: {}", path, std::strerror(errno));
    untake();
    return err;
  }
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int e = errno;
    ::close(fd);
    untake();
    if (e == EWOULDBLOCK)
      return Error::Format(
          "Channel {} has a live session in another running copy of this program (bill folder {}). Log out there "
          "first.",
          id, BillDirectory(settings));
    return Error::Format("lock session file {}: {}", path, std::strerror(e));
  }
  return std::unique_ptr<ChannelSessionLock>(new ChannelSessionLock(path, fd));
}

ChannelSessionLock::~ChannelSessionLock() {
  // Closing the only descriptor lets the lock go.
  ::close(fd_);
  std::lock_guard lock(g_takenMux);
  g_taken.erase(path_);
}

}  // namespace varkel::client
