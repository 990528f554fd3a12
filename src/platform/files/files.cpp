#include "platform/files/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>

namespace varkel::platform {
namespace {

std::string ErrnoText(int err) { return std::generic_category().message(err); }

Error SysError(const char* what, const std::string& path, int err) {
  return Error::Format("{} {}: {}", what, path, ErrnoText(err));
}

// Closes a descriptor on every road out of a function.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Close(); }
  int Get() const { return fd_; }
  int Close() {
    int rc = 0;
    if (fd_ >= 0) rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

std::string DirectoryPart(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BasePart(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

Error WriteAll(int fd, ByteView bytes, const std::string& path) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return SysError("write", path, errno);
    }
    done += static_cast<size_t>(n);
  }
  return Ok();
}

Result<std::string> ResolveProgramDirectory() {
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return SysError("readlink", "/proc/self/exe", errno);
    if (static_cast<size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<size_t>(n));
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  if (buffer.empty() || buffer.front() != '/') {
    return Error::Format("program path is not absolute: {}", buffer);
  }
  return DirectoryPart(buffer);
}

}  // namespace

Result<std::string> ProgramDirectory() {
  static const Result<std::string> dir = ResolveProgramDirectory();
  return dir;
}

Result<Buffer> ReadWholeFile(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.Get() < 0) return SysError("open", path, errno);
  Buffer out;
  uint8_t chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd.Get(), chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return SysError("read", path, errno);
    }
    if (n == 0) break;
    out.insert(out.end(), chunk, chunk + n);
  }
  return out;
}

namespace {

// Gives a file just created the mode 0600 and the bytes, on disk, and
// closes it; on failure the file is removed, so no part of it stands.
Error FillNewFile(Fd& fd, const std::string& path, ByteView bytes) {
  auto fail = [&](Error err) {
    fd.Close();
    ::unlink(path.c_str());
    return err;
  };
  if (::fchmod(fd.Get(), 0600) != 0) return fail(SysError("chmod", path, errno));
  if (auto err = WriteAll(fd.Get(), bytes, path)) return fail(err);
  if (::fsync(fd.Get()) != 0) return fail(SysError("fsync", path, errno));
  if (fd.Close() != 0) return fail(SysError("close", path, errno));
  return Ok();
}

// A new name in a folder is durable only once the folder itself is on disk.
Error SyncFolder(const std::string& dir) {
  Fd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir_fd.Get() < 0) return SysError("open folder", dir, errno);
  if (::fsync(dir_fd.Get()) != 0) return SysError("fsync folder", dir, errno);
  return Ok();
}

}  // namespace

Error WriteWholeFile(const std::string& path, ByteView bytes, bool* replaced) {
  if (replaced) *replaced = false;
  if (path.empty() || path.back() == '/') return Error::Format("write {}: not a file path", path);
  const std::string dir = DirectoryPart(path);
  std::string temp = dir + "/." + BasePart(path) + ".tmp-XXXXXX";
  // mkostemp creates the file exclusively with mode 0600.
  Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (fd.Get() < 0) return SysError("create temporary file in", dir, errno);
  if (auto err = FillNewFile(fd, temp, bytes)) return err;
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    Error err = SysError("rename", path, errno);
    ::unlink(temp.c_str());
    return err;
  }
  if (replaced) *replaced = true;
  return SyncFolder(dir);
}

Error WriteNewFile(const std::string& path, ByteView bytes) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (fd.Get() < 0) return SysError("create", path, errno);
  if (auto err = FillNewFile(fd, path, bytes)) return err;
  return SyncFolder(DirectoryPart(path));
}

Error MakeDirectories(const std::string& path) {
  if (path.empty()) return Error("mkdir: empty path");
  size_t pos = 0;
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    const std::string part = path.substr(0, pos);
    if (part.empty() || part == "/") continue;
    if (::mkdir(part.c_str(), 0700) == 0) continue;
    const int err = errno;
    struct stat st {};
    if (err == EEXIST && ::stat(part.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return SysError("mkdir", part, err == EEXIST ? ENOTDIR : err);
  }
  return Ok();
}

Error RestrictFolderToOwner(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return SysError("stat", path, errno);
  if (!S_ISDIR(st.st_mode)) return SysError("chmod", path, ENOTDIR);
  if ((st.st_mode & 077) == 0) return Ok();
  // Only bits come off: an owner who made the folder read-only keeps that.
  if (::chmod(path.c_str(), st.st_mode & 0700) != 0) return SysError("chmod", path, errno);
  return Ok();
}

Error DeleteFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return SysError("remove", path, errno);
  return Ok();
}

}  // namespace varkel::platform
