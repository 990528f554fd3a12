#pragma once
// The connection a channel side talks over: one whole frame per message,
// written by any task, read by one reader at a time.

#include <memory>
#include <utility>

#include "platform/core/bytes.hpp"
#include "platform/core/error.hpp"

namespace varkel::skolvid {

class Connection {
 public:
  virtual ~Connection() = default;
  // Writes one whole frame; frames from concurrent writers never interleave.
  // A connection with a write deadline fails a frame that misses it and
  // closes itself, so its reader fails next.
  virtual Error WriteFrame(ByteView payload) = 0;
  // Blocks for the next data frame; fails once the stream has ended.
  virtual Result<Buffer> ReadFrame() = 0;
  // Ends the stream in both directions; a blocked reader wakes with an error.
  virtual void Close() = 0;
};

using ConnectionPtr = std::shared_ptr<Connection>;

// Two connected in-memory ends. Each direction is unbounded, so a writer never
// waits; a reader gets every frame written before the far end closed, then
// the end of stream.
std::pair<ConnectionPtr, ConnectionPtr> NewMemoryConnPair();

}  // namespace varkel::skolvid
