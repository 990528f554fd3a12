/*
 * Turns the bytes of one WebSocket peer into whole messages by driving wslay's frame parser. Read
 * lends its source to RecvCb for one wslay call, then hands the piece of frame it got to OnChunk.
 * OnChunk checks the header on a frame's first piece, gathers payload, and calls OnFrameEnd once
 * the frame is full. Message state outlives frame state, so fragments add up across frames while
 * control frames pass between them.
 */
#include "platform/net/ws_frame_reader.hpp"

#include <wslay/wslay.h>

#include <fmt/format.h>

namespace varkel::platform {

namespace {

// The context is only used to receive, so the send and mask slots hold stubs that fail.
ssize_t NoSend(const uint8_t*, size_t, int, void*) { return -1; }
int NoMask(uint8_t*, size_t, void*) { return -1; }

}  // namespace

WsFrameReader::WsFrameReader(WsRole role, bool report_control_frames)
    : role_(role), report_control_(report_control_frames) {
  static const wslay_frame_callbacks callbacks = {&NoSend, &WsFrameReader::RecvCb, &NoMask};
  // A null ctx_ marks the failed setup: Read then returns an error and the destructor has nothing
  // to free.
  if (wslay_frame_context_init(&ctx_, &callbacks, this) != 0) ctx_ = nullptr;
}

WsFrameReader::~WsFrameReader() {
  if (ctx_) wslay_frame_context_free(ctx_);
}

ssize_t WsFrameReader::RecvCb(uint8_t* buf, size_t len, int, void* user) {
  auto* self = static_cast<WsFrameReader*>(user);
  Result<size_t> got = self->source_->ReadSome(buf, len);
  if (got.Failed()) {
    self->source_error_ = got.Err();
    return -1;
  }
  if (*got == 0) {
    self->source_empty_ = true;
    return WSLAY_ERR_WANT_READ;
  }
  return static_cast<ssize_t>(*got);
}

Result<WsFrameReader::Step> WsFrameReader::Read(WsByteSource& source, WsFrameSink& sink) {
  if (!ctx_) return Error("websocket: out of memory");
  source_ = &source;
  source_error_ = Ok();
  source_empty_ = false;
  wslay_frame_iocb iocb{};
  ssize_t r = wslay_frame_recv(ctx_, &iocb);
  source_ = nullptr;
  // wslay reports a failed read as a want-read, and may stop after a short
  // read without asking again: only a source that has nothing more makes
  // the caller wait.
  if (source_error_) return source_error_;
  if (r == WSLAY_ERR_WANT_READ) return source_empty_ ? Step::kWait : Step::kAgain;
  if (r < 0) return Error("websocket: protocol error");
  if (Error err = OnChunk(&iocb, sink)) return err;
  return Step::kTook;
}

Error WsFrameReader::OnChunk(const void* raw, WsFrameSink& sink) {
  const auto& iocb = *static_cast<const wslay_frame_iocb*>(raw);
  // A frame may arrive in several pieces; its header is recorded and checked on the first one
  // only.
  if (!in_frame_) {
    in_frame_ = true;
    frame_op_ = iocb.opcode;
    frame_fin_ = iocb.fin != 0;
    frame_len_ = iocb.payload_length;
    frame_got_ = 0;
    control_.clear();
    if (iocb.rsv != 0) return Error("websocket: reserved bits set");
    if (role_ == WsRole::kClient && iocb.mask) return Error("websocket: masked frame from server");
    if (role_ == WsRole::kServer && !iocb.mask) return Error("websocket: unmasked frame from client");
    bool is_control = frame_op_ >= 8;
    if (is_control) {
      if (frame_op_ > 10) return Error(fmt::format("websocket: unknown opcode {}", frame_op_));
      if (!frame_fin_ || frame_len_ > 125) return Error("websocket: bad control frame");
    } else if (frame_op_ == 0) {
      if (!in_msg_) return Error("websocket: continuation without a message");
      // Subtracting cannot wrap, as msg_ never grows past the limit, whereas adding a huge
      // frame_len_ could. With 10 bytes of room left, a frame of 10 fits and one of 11 is refused.
      // Testing msg_skip_ first keeps it to one refusal per message.
      if (!msg_skip_ && frame_len_ > kWsMaxPayload - msg_.size()) {
        msg_skip_ = true;
        msg_ = Buffer();
        sink.Deliver(Error(kWsFrameTooLarge));
      }
    } else if (frame_op_ == 1 || frame_op_ == 2) {
      if (in_msg_) return Error("websocket: new message inside a fragmented one");
      in_msg_ = true;
      msg_op_ = static_cast<WsOpcode>(frame_op_);
      msg_ = Buffer();
      // Decided from the header, before any payload is kept.
      msg_skip_ = frame_len_ > kWsMaxPayload;
      if (msg_skip_) {
        sink.Deliver(Error(kWsFrameTooLarge));
      } else {
        msg_.reserve(static_cast<size_t>(frame_len_));
      }
    } else {
      return Error(fmt::format("websocket: unknown opcode {}", frame_op_));
    }
  }
  // Control payload has its own buffer, so a ping between two fragments leaves msg_ intact.
  if (frame_op_ >= 8) {
    control_.insert(control_.end(), iocb.data, iocb.data + iocb.data_length);
  } else if (!msg_skip_) {
    msg_.insert(msg_.end(), iocb.data, iocb.data + iocb.data_length);
  }
  // Skipped bytes count too, or the end of the frame would be missed. A 300-byte frame in pieces
  // of 200 and 100 ends on the second; an empty frame ends at once.
  frame_got_ += iocb.data_length;
  if (frame_got_ < frame_len_) return Ok();
  in_frame_ = false;
  return OnFrameEnd(sink);
}

Error WsFrameReader::OnFrameEnd(WsFrameSink& sink) {
  auto op = static_cast<WsOpcode>(frame_op_);
  if (op == WsOpcode::kPing) {
    sink.Reply(WsOpcode::kPong, control_);
    if (report_control_) sink.Deliver(WsFrame{op, control_});
    return Ok();
  }
  if (op == WsOpcode::kPong) {
    if (report_control_) sink.Deliver(WsFrame{op, control_});
    return Ok();
  }
  if (op == WsOpcode::kClose) {
    // The code is big-endian: bytes 0x03 0xE8 give 3 * 256 + 232 = 1000.
    unsigned code = control_.size() >= 2 ? (control_[0] << 8 | control_[1]) : 1005;
    if (report_control_) sink.Deliver(WsFrame{op, control_});
    Buffer reply;
    if (control_.size() >= 2) reply.assign(control_.begin(), control_.begin() + 2);
    sink.Reply(WsOpcode::kClose, std::move(reply));
    return Error(fmt::format("websocket: close {}", code));
  }
  // in_msg_ stays set here, so the next data frame must be a continuation.
  if (!frame_fin_) return Ok();
  in_msg_ = false;
  if (!msg_skip_) sink.Deliver(WsFrame{msg_op_, std::move(msg_)});
  msg_ = Buffer();
  msg_skip_ = false;
  return Ok();
}

}  // namespace varkel::platform
