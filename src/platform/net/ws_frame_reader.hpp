#pragma once
// The reading half of a WebSocket connection, apart from its stream: bytes
// in, whole data messages, refusals and control frames out. The connection
// feeds it from TLS; the fuzz target feeds it from memory.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "platform/core/bytes.hpp"
#include "platform/core/error.hpp"
#include "platform/net/websocket.hpp"

struct wslay_frame_context;

namespace varkel::platform {

// Where the reader's bytes come from.
class WsByteSource {
 public:
  virtual ~WsByteSource() = default;
  // Up to `size` bytes into `data`: how many were put (0 when none is there
  // yet), or the error that ends the stream.
  virtual Result<size_t> ReadSome(uint8_t* data, size_t size) = 0;
};

// What the reader found.
class WsFrameSink {
 public:
  virtual ~WsFrameSink() = default;
  // A data message, the refusal of one over kWsMaxPayload, or a control
  // frame when those are reported.
  virtual void Deliver(Result<WsFrame> item) = 0;
  // An answer the peer is owed: a pong for a ping, the echo of a close.
  virtual void Reply(WsOpcode opcode, Buffer payload) = 0;
};

class WsFrameReader {
 public:
  // A server takes only masked frames, a client only unmasked ones.
  WsFrameReader(WsRole role, bool report_control_frames);
  ~WsFrameReader();
  WsFrameReader(const WsFrameReader&) = delete;
  WsFrameReader& operator=(const WsFrameReader&) = delete;

  enum class Step {
    kTook,   // bytes were taken
    kAgain,  // nothing taken, but the source may have more at once
    kWait,   // the source has nothing now
  };
  // Takes one piece of a frame from `source`, telling `sink` what it makes
  // complete. An error ends reading for good: a failed stream, a protocol
  // fault, or the peer's close ("websocket: close <code>").
  Result<Step> Read(WsByteSource& source, WsFrameSink& sink);

 private:
  static ssize_t RecvCb(uint8_t* buf, size_t len, int flags, void* user);
  Error OnChunk(const void* iocb, WsFrameSink& sink);
  Error OnFrameEnd(WsFrameSink& sink);

  const WsRole role_;
  const bool report_control_;
  wslay_frame_context* ctx_ = nullptr;

  // Set around one Read.
  WsByteSource* source_ = nullptr;
  Error source_error_;
  bool source_empty_ = false;

  bool in_frame_ = false;
  uint8_t frame_op_ = 0;
  bool frame_fin_ = false;
  uint64_t frame_len_ = 0;
  uint64_t frame_got_ = 0;
  Buffer control_;
  bool in_msg_ = false;
  bool msg_skip_ = false;
  WsOpcode msg_op_ = WsOpcode::kText;
  Buffer msg_;
};

}  // namespace varkel::platform
