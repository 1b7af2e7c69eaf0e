// The 100-slot ring behind PutMessage; one mutex keeps producers and the
// consumer from ever seeing a half-updated ring or a reused sequence number.
#include "server/message_queue.h"

namespace drvvzt {
namespace {

// Wraps the last slot to the first: 99 becomes 0.
std::size_t NextSlot(std::size_t index) { return (index + 1) % MessageQueue::kSlots; }

}  // namespace

// The number is taken before the push, so a full queue still uses one up. `accepted` runs under
// the same lock, before any consumer can see the message.
std::optional<std::uint64_t> MessageQueue::PutMessage(std::uint32_t msg_type,
                                                     std::span<const std::uint8_t> body,
                                                     const AcceptedFn& accepted) {
  std::lock_guard lock(mutex_);
  const std::uint64_t sequence = NextSequence_++;
  if (!PushLocked(BuildMessage(msg_type, sequence, body), msg_type, sequence)) return std::nullopt;
  if (accepted) accepted(sequence);
  return sequence;
}

std::optional<std::uint64_t> MessageQueue::PutReplacing(std::uint32_t msg_type,
                                                        std::span<const std::uint8_t> body) {
  std::lock_guard lock(mutex_);
  std::array<QueuedMessage, kSlots> kept;
  std::size_t count = 0;
  // Walks the live entries from Head in order and keeps those of other types. For example, A, P, B
  // with P replaced leaves A, B in slots 0 and 1, Head 0, Tail 2.
  for (std::size_t i = Head, n = 0; n < CountLocked(); i = NextSlot(i), ++n) {
    if (Slots[i].msg_type != msg_type) kept[count++] = std::move(Slots[i]);
  }
  // Every slot is reset, so moved-from and stale entries keep no buffers.
  for (QueuedMessage& slot : Slots) slot = QueuedMessage{};
  for (std::size_t i = 0; i < count; ++i) Slots[i] = std::move(kept[i]);
  Head = 0;
  // When nothing was dropped, count is 100, so Tail wraps to 0 and Full stays set; the push below
  // then refuses.
  Tail = count % kSlots;
  Full = count == kSlots;
  const std::uint64_t sequence = NextSequence_++;
  if (!PushLocked(BuildMessage(msg_type, sequence, body), msg_type, sequence)) return std::nullopt;
  return sequence;
}

void MessageQueue::Clear() {
  std::lock_guard lock(mutex_);
  for (QueuedMessage& slot : Slots) slot = QueuedMessage{};
  Head = Tail = 0;
  Full = false;
}

std::uint64_t MessageQueue::TakeSequence() {
  std::lock_guard lock(mutex_);
  return NextSequence_++;
}

bool MessageQueue::QueuePush(std::span<const std::uint8_t> message) {
  // A message built elsewhere: its header is the only record of its type and number.
  const std::optional<MessageHeader> header = DecodeMessageHeader(message);
  std::lock_guard lock(mutex_);
  return PushLocked(message, header ? header->MsgType : 0, header ? header->Sequence : 0);
}

std::optional<QueuedMessage> MessageQueue::Front() const {
  std::lock_guard lock(mutex_);
  if (EmptyLocked()) return std::nullopt;
  return Slots[Head];
}

std::optional<Bytes> MessageQueue::QueuePeek() const {
  // Front copies under the lock; the move only hands on that copy's buffer.
  std::optional<QueuedMessage> front = Front();
  if (!front) return std::nullopt;
  return std::move(front->message);
}

void MessageQueue::QueueDrop() {
  std::lock_guard lock(mutex_);
  if (EmptyLocked()) return;
  // Swapping with an empty buffer frees the memory, where clear would keep the capacity.
  Bytes().swap(Slots[Head].message);
  Head = NextSlot(Head);
  Full = false;
}

void MessageQueue::DropSent(std::uint64_t sequence) {
  std::lock_guard lock(mutex_);
  // The head may since have been replaced by PutReplacing, so only the matching number is removed.
  if (EmptyLocked() || Slots[Head].sequence != sequence) return;
  Bytes().swap(Slots[Head].message);
  Head = NextSlot(Head);
  Full = false;
}

std::uint64_t MessageQueue::NextSequence() const {
  std::lock_guard lock(mutex_);
  return NextSequence_;
}

std::size_t MessageQueue::Count() const {
  std::lock_guard lock(mutex_);
  return CountLocked();
}

std::size_t MessageQueue::CountLocked() const {
  if (Full) return kSlots;
  // Head == Tail means either empty or full, and Full tells them apart. For example, Head 98 and
  // Tail 3 give (3 + 100 - 98) % 100 = 5.
  return (Tail + kSlots - Head) % kSlots;
}

bool MessageQueue::PushLocked(std::span<const std::uint8_t> message, std::uint32_t msg_type,
                              std::uint64_t sequence) {
  if (Full) return false;
  Slots[Tail].msg_type = msg_type;
  Slots[Tail].sequence = sequence;
  Slots[Tail].message.assign(message.begin(), message.end());
  Tail = NextSlot(Tail);
  // The ring is full when Tail catches up with Head after an append.
  Full = Tail == Head;
  return true;
}

}  // namespace drvvzt
