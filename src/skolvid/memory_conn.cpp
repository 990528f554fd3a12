#include <atomic>
#include <cstdint>
#include <limits>

#include "platform/tasks/chan.hpp"
#include "skolvid/connection.hpp"

namespace varkel::skolvid {

namespace {

constexpr const char* kMemoryConnClosed = "memory connection closed";

using FrameChan = platform::Chan<Buffer>;

// One end of an in-memory pair. Each direction is a queue without a bound;
// closing either end closes both directions, and the far end still reads
// what was queued before the close.
class MemoryConn final : public Connection {
 public:
  MemoryConn(std::shared_ptr<FrameChan> in, std::shared_ptr<FrameChan> out)
      : in_(std::move(in)), out_(std::move(out)) {}
  ~MemoryConn() override { Close(); }

  Error WriteFrame(ByteView payload) override {
    if (closed_.load()) return Error(kMemoryConnClosed);
    if (!out_->Send(Buffer(payload.begin(), payload.end()))) return Error(kMemoryConnClosed);
    return Ok();
  }

  Result<Buffer> ReadFrame() override {
    if (closed_.load()) return Error(kMemoryConnClosed);
    auto frame = in_->Recv();
    // Our own close ends reading at once, even with frames still queued.
    if (!frame || closed_.load()) return Error(kMemoryConnClosed);
    return std::move(*frame);
  }

  void Close() override {
    closed_.store(true);
    in_->Close();
    out_->Close();
  }

 private:
  std::shared_ptr<FrameChan> in_;
  std::shared_ptr<FrameChan> out_;
  std::atomic<bool> closed_{false};
};

}  // namespace

std::pair<ConnectionPtr, ConnectionPtr> NewMemoryConnPair() {
  constexpr size_t kUnbounded = std::numeric_limits<size_t>::max();
  auto aToB = std::make_shared<FrameChan>(kUnbounded);
  auto bToA = std::make_shared<FrameChan>(kUnbounded);
  return {std::make_shared<MemoryConn>(bToA, aToB), std::make_shared<MemoryConn>(aToB, bToA)};
}

}  // namespace varkel::skolvid
