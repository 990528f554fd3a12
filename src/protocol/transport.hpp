#pragma once
// Messages over the servicer connection: one message per frame, the frame's
// payload exactly the message's type byte and body.

#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "platform/core/bytes.hpp"
#include "platform/core/error.hpp"
#include "platform/tasks/clock.hpp"
#include "protocol/message.hpp"

namespace varkel::protocol {

inline constexpr const char* kReceiveMsgTimeout = "Receive message timeout";

// What the transport needs of a connection: whole frames written by any
// task (never interleaved), read by one reader at a time.
template <typename C>
concept FrameConnection = requires(C& conn, ByteView bytes) {
  { conn.WriteFrame(bytes) } -> std::same_as<Error>;
  { conn.ReadFrame() } -> std::same_as<Result<Buffer>>;
};

struct ReceivedMsg {
  MessagePtr msg;
  Buffer frame;  // the payload the message was parsed from
};

// Writes SerializeWithType as one frame; a message that cannot be written
// returns its error and writes nothing. Returns the write's error, among
// them a missed write deadline, after which the connection is closed.
template <FrameConnection C>
Error SendMsg(C& conn, const Message& msg) {
  Result<Buffer> bytes = msg.SerializeWithType();
  if (!bytes.Ok()) return bytes.Err();
  return conn.WriteFrame(*bytes);
}

// The next frame, parsed. A read error (lost or closed connection, refused
// frame) or bytes that are none of the message kinds end with an error.
template <FrameConnection C>
Result<ReceivedMsg> ReceiveMsg(C& conn) {
  Result<Buffer> frame = conn.ReadFrame();
  if (!frame.Ok()) return frame.Err();
  Result<MessagePtr> msg = ParseMessage(*frame, 0);
  if (!msg.Ok()) return msg.Err();
  return ReceivedMsg{std::move(*msg), std::move(*frame)};
}

// The timed receive over any frame reader. The reader runs on a task of its
// own, which keeps `read` (and what it holds) until it has read one frame or
// the read fails; the first of reply and timer wins.
Result<MessagePtr> ReceiveMsgOfTimeoutWith(std::function<Result<Buffer>()> read, int64_t seconds,
                                           std::shared_ptr<platform::Clock> clock);

// Waits at most `seconds` for the next message: "Receive message timeout"
// when none came in time, a read or parse error as soon as it happens.
// After a time-out the reader keeps the connection alive until its read
// ends; closing the connection ends it.
template <FrameConnection C>
Result<MessagePtr> ReceiveMsgOfTimeout(std::shared_ptr<C> conn, int64_t seconds,
                                       std::shared_ptr<platform::Clock> clock =
                                           platform::DefaultClock()) {
  return ReceiveMsgOfTimeoutWith([conn = std::move(conn)] { return conn->ReadFrame(); }, seconds,
                                 std::move(clock));
}

// SendMsg, then ReceiveMsgOfTimeout; a failed send returns at once.
template <FrameConnection C>
Result<MessagePtr> SendMsgForResponseTimeout(std::shared_ptr<C> conn, const Message& msg,
                                             int64_t seconds,
                                             std::shared_ptr<platform::Clock> clock =
                                                 platform::DefaultClock()) {
  if (Error err = SendMsg(*conn, msg)) return err;
  return ReceiveMsgOfTimeout(std::move(conn), seconds, std::move(clock));
}

}  // namespace varkel::protocol
