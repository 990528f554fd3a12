// The WebSocket frame reader over bytes from a peer, fed from memory in
// place of TLS, in pieces of varying size with pauses between them. It must
// end cleanly on anything, hand over only what the bytes held, refuse
// nothing below the size limit, and always take bytes or wait.
//
// First input byte: bit 0 server role (frames must be masked), bit 1 report
// control frames, bits 2..7 the piece size less one. The rest is the stream.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "platform/net/ws_frame_reader.hpp"

namespace {

using varkel::Buffer;
using varkel::Error;
using varkel::Result;
using varkel::platform::WsFrame;
using varkel::platform::WsOpcode;

class MemorySource final : public varkel::platform::WsByteSource {
 public:
  MemorySource(const uint8_t* data, size_t size, size_t piece) : data_(data), size_(size), piece_(piece) {}
  Result<size_t> ReadSome(uint8_t* out, size_t len) override {
    if (pos_ == size_) return Error("EOF");
    // Every other call finds nothing yet, as a socket between packets does.
    if ((pause_ = !pause_)) return size_t{0};
    size_t n = std::min({len, piece_, size_ - pos_});
    std::copy_n(data_ + pos_, n, out);
    pos_ += n;
    return n;
  }
  size_t Taken() const { return pos_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t piece_;
  size_t pos_ = 0;
  bool pause_ = false;
};

class CheckingSink final : public varkel::platform::WsFrameSink {
 public:
  explicit CheckingSink(bool report) : report_(report) {}
  void Deliver(Result<WsFrame> item) override {
    if (item.Failed()) {
      // The size refusal, decided from a header, is the only error handed over.
      if (item.Err().Text() != varkel::platform::kWsFrameTooLarge) std::abort();
      return;
    }
    const bool data = item->opcode == WsOpcode::kText || item->opcode == WsOpcode::kBinary;
    const bool control =
        item->opcode == WsOpcode::kPing || item->opcode == WsOpcode::kPong || item->opcode == WsOpcode::kClose;
    if (!data && !(control && report_)) std::abort();
    if (control && item->payload.size() > 125) std::abort();
    if (item->payload.size() > varkel::platform::kWsMaxPayload) std::abort();
    payload_bytes_ += item->payload.size();
  }
  void Reply(WsOpcode opcode, Buffer payload) override {
    if (opcode == WsOpcode::kPong && payload.size() <= 125) return;
    if (opcode == WsOpcode::kClose && (payload.empty() || payload.size() == 2)) return;
    std::abort();
  }
  size_t PayloadBytes() const { return payload_bytes_; }

 private:
  bool report_;
  size_t payload_bytes_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t flags = data[0];
  const auto role = (flags & 1) ? varkel::platform::WsRole::kServer : varkel::platform::WsRole::kClient;
  const bool report = (flags & 2) != 0;
  MemorySource source(data + 1, size - 1, size_t{1} + (flags >> 2));
  CheckingSink sink(report);
  varkel::platform::WsFrameReader reader(role, report);
  // Each call takes bytes, asks again at once, or waits for the source; a
  // reader that does none of these for long is stuck.
  const size_t limit = 4 * (size + 16);
  size_t calls = 0;
  for (;;) {
    if (++calls > limit) std::abort();
    auto step = reader.Read(source, sink);
    if (step.Failed()) break;
  }
  // Payload comes from the stream only, and masks and headers take room.
  if (sink.PayloadBytes() > source.Taken()) std::abort();
  return 0;
}
