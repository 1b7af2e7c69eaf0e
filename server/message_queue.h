// The server link's queue of its own messages (the handshake, ping replies,
// port states): a ring of 100 complete, framed-ready messages (header and
// body), and the sequence counter that numbers every message the link sends,
// the outbox's events included. Events never wait here: the outbox holds them
// until the link is ready to send (outbox/outbox.h).
//
// Thread-safety: every public call is safe from any thread. PutMessage and
// QueuePush may run on two producer threads at once while the link thread peeks
// and drops; numbering and appending of one message are indivisible.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>

#include "server/wire_format.h"

namespace drvvzt {

// A queued message, and the type and sequence number in its header.
struct QueuedMessage {
  std::uint32_t msg_type = 0;
  std::uint64_t sequence = 0;
  Bytes message;
};

class MessageQueue {
public:
  static constexpr std::size_t kSlots = 100;
  // Runs while a taken message is numbered and appended, before any consumer
  // can see it; it must not call back into the queue.
  using AcceptedFn = std::function<void(std::uint64_t sequence)>;

  // Builds the message with the current NextSequence (which then rises by one,
  // whether or not the message is taken) and appends it. The sequence number it
  // carries; nothing when the queue was full and the message was discarded.
  std::optional<std::uint64_t> PutMessage(std::uint32_t msg_type, std::span<const std::uint8_t> body,
                                          const AcceptedFn& accepted = {});
  // PutMessage that first drops every queued message of the same type: for a
  // state whose newest report is the only true one (the port state). It never
  // fails for want of room once it dropped one.
  std::optional<std::uint64_t> PutReplacing(std::uint32_t msg_type, std::span<const std::uint8_t> body);
  // Empties the queue (a new connection starts with its handshake; what was
  // queued for the last one answers nothing on this one).
  void Clear();
  // Uses up the next sequence number, for a message sent without queueing.
  std::uint64_t TakeSequence();
  // Appends a complete message; false (nothing stored) when all slots are taken.
  bool QueuePush(std::span<const std::uint8_t> message);
  // A copy of the oldest message, which stays queued; nothing when empty.
  std::optional<QueuedMessage> Front() const;
  // The same without its number.
  std::optional<Bytes> QueuePeek() const;
  // Removes the oldest message; no effect when empty.
  void QueueDrop();
  // Removes the message numbered `sequence` once it has been sent, if it is
  // still the oldest: a port state put while its predecessor was on its way
  // has replaced that one already and must not go in its place.
  void DropSent(std::uint64_t sequence);

  // The number the next framed message will carry.
  std::uint64_t NextSequence() const;
  std::size_t Count() const;

private:
  bool PushLocked(std::span<const std::uint8_t> message, std::uint32_t msg_type, std::uint64_t sequence);
  bool EmptyLocked() const { return Head == Tail && !Full; }
  std::size_t CountLocked() const;

  mutable std::mutex mutex_;
  std::array<QueuedMessage, kSlots> Slots{};
  std::size_t Head = 0;
  std::size_t Tail = 0;
  bool Full = false;
  std::uint64_t NextSequence_ = 0;
};

}  // namespace drvvzt
