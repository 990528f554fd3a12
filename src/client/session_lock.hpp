#pragma once
// One live session per channel. Two sessions of one channel would each sign
// the next serial number from their own bill, and the bill file would keep
// whichever wrote last. A channel is taken within the process and by an
// advisory lock on a file in the bill folder, which the system lets go when
// the process ends however it ends, so another copy of the program using
// the same folder is kept out too.

#include <memory>
#include <string>

#include "client/settings.hpp"
#include "fields/fields.hpp"
#include "platform/core/error.hpp"

namespace varkel::client {

// The lock file of the channel in the bill folder; creates the folder when
// it is missing. The file itself stays: removing it could let a second copy
// lock a new file while the first still holds the old one.
std::string SessionLockPath(const ClientSettings& settings, const fields::Bytes16& channel_id);

class ChannelSessionLock {
 public:
  // Takes the channel, or says who holds it.
  static Result<std::unique_ptr<ChannelSessionLock>> Take(const ClientSettings& settings,
                                                          const fields::Bytes16& channel_id);
  // Lets the channel go.
  ~ChannelSessionLock();
  ChannelSessionLock(const ChannelSessionLock&) = delete;
  ChannelSessionLock& operator=(const ChannelSessionLock&) = delete;

 private:
  ChannelSessionLock(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::string path_;
  int fd_;
};

}  // namespace varkel::client
