#pragma once
// The wire message family: one type byte, then a body made of field types
// written one after another (no tag, length or checksum of its own).
//
// Ownership: a parsed message is only read afterwards and may be handed to
// several subscribers, so ParseMessage returns a `MessagePtr`
// (std::shared_ptr<const Message>). Callers tell the kinds apart by `Type()`
// and downcast with `MessageCast<MsgX>` (nullptr for another kind). Every
// kind is a plain value type with public fields; nested records are held by
// value, so a message is never missing a part. The one exception is the
// login reply's bill, which may be of either bill kind: it is held as a
// shared read-only bill and announced by its presence byte.

#include <cstdint>
#include <memory>

#include "platform/core/bytes.hpp"
#include "platform/core/error.hpp"

namespace varkel::protocol {

class Message {
 public:
  virtual ~Message() = default;

  // Reads the body (no type byte) at `pos`; returns the position behind it.
  // The first field that fails ends the read with that field's error.
  virtual Result<uint32_t> Parse(ByteView buf, uint32_t pos) = 0;
  // The body's bytes; no bytes together with an error.
  Result<Buffer> Serialize() const;
  // The type byte, then the body.
  Result<Buffer> SerializeWithType() const;
  // Appends the body; appends nothing on error.
  Error SerializeTo(Buffer& out) const;
  // The body's length without the type byte, from the held lengths and
  // counts, without serialising.
  virtual uint32_t Size() const = 0;
  virtual uint8_t Type() const = 0;

 protected:
  Message() = default;
  Message(const Message&) = default;
  Message(Message&&) = default;
  Message& operator=(const Message&) = default;
  Message& operator=(Message&&) = default;

  // Writes the body; may leave partial bytes on error (SerializeTo trims).
  virtual Error WriteBody(Buffer& out) const = 0;
};

namespace detail {

// A kind whose body is empty: reads and writes nothing.
template <uint8_t N>
class EmptyBodyMessage : public Message {
 public:
  static constexpr uint8_t kType = N;

  Result<uint32_t> Parse(ByteView, uint32_t pos) override { return pos; }
  uint32_t Size() const override { return 0; }
  uint8_t Type() const override { return kType; }

 protected:
  Error WriteBody(Buffer&) const override { return Ok(); }
};

}  // namespace detail

using MessagePtr = std::shared_ptr<const Message>;

// Builds the kind that the byte at `pos` names and parses its body behind
// it. Refuses an empty buffer (or `pos` at its end) and every unassigned
// type byte ("Unsupported message type <N>"). Bytes behind a complete body
// are ignored.
Result<MessagePtr> ParseMessage(ByteView buf, uint32_t pos = 0);

// The message as kind T when it is one, else nullptr.
template <typename T>
const T* MessageCast(const Message* msg) {
  return msg != nullptr && msg->Type() == T::kType ? static_cast<const T*>(msg) : nullptr;
}
template <typename T>
const T* MessageCast(const Message& msg) {
  return MessageCast<T>(&msg);
}
template <typename T>
std::shared_ptr<const T> MessageCast(const MessagePtr& msg) {
  return msg != nullptr && msg->Type() == T::kType ? std::static_pointer_cast<const T>(msg) : nullptr;
}

}  // namespace varkel::protocol
