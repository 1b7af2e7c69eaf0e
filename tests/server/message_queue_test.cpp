// The outbound ring: capacity, order across the wrap, sequence numbering, and
// two producers with one consumer losing and duplicating nothing.
#include "server/message_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

namespace drvvzt {
namespace {

// A 4-byte body holding the tag. Framed messages carry it after the message header, while raw
// QueuePush entries hold it at offset 0.
Bytes Tagged(std::uint32_t tag) {
  Bytes body(4);
  PutU32(body, 0, tag);
  return body;
}

std::uint32_t TagOf(const Bytes& message) { return GetU32(message, kMessageHeaderSize); }
std::uint64_t SequenceOf(const Bytes& message) { return GetU64(message, kMhSequence); }

// Numbering starts at 0: mtRegister gets 0, mtPingReply gets 1, and the next free number is 2.
TEST(MessageQueue, PutMessageFramesWithConsecutiveSequences) {
  MessageQueue queue;
  EXPECT_TRUE(queue.PutMessage(mtRegister, RegisterBody()));
  EXPECT_TRUE(queue.PutMessage(mtPingReply, {}));
  EXPECT_EQ(queue.NextSequence(), 2u);

  EXPECT_EQ(queue.QueuePeek(), BuildMessage(mtRegister, 0, RegisterBody()));
  EXPECT_EQ(queue.QueuePeek(), BuildMessage(mtRegister, 0, RegisterBody()));  // peek keeps it
  queue.QueueDrop();
  EXPECT_EQ(queue.QueuePeek(), BuildMessage(mtPingReply, 1, {}));
}

TEST(MessageQueue, FullQueueRefusesButUsesUpTheSequence) {
  MessageQueue queue;
  for (std::uint32_t i = 0; i < MessageQueue::kSlots; ++i) {
    ASSERT_TRUE(queue.PutMessage(mtStationEvent, Tagged(i)));
  }
  // The queue holds 100 messages. The refused PutMessage still uses up number 100, so the next
  // free number is 101. A refused QueuePush leaves numbering untouched.
  EXPECT_FALSE(queue.PutMessage(mtStationEvent, Tagged(100)));
  EXPECT_FALSE(queue.QueuePush(Tagged(101)));
  EXPECT_EQ(queue.Count(), 100u);
  EXPECT_EQ(queue.NextSequence(), 101u);

  queue.QueueDrop();
  // The dropped slot is taken by tag 102 with sequence 101.
  EXPECT_TRUE(queue.PutMessage(mtStationEvent, Tagged(102)));
  EXPECT_EQ(queue.Count(), 100u);
  EXPECT_FALSE(queue.QueuePush(Tagged(103)));

  // Drain: 1..99, then the one that took the freed slot, numbered 101 (100 was refused).
  std::vector<std::uint32_t> tags;
  std::uint64_t last_sequence = 0;
  while (auto message = queue.QueuePeek()) {
    tags.push_back(TagOf(*message));
    last_sequence = SequenceOf(*message);
    queue.QueueDrop();
  }
  ASSERT_EQ(tags.size(), 100u);
  // Tag 0 was the one dropped, so the drain starts at 1.
  EXPECT_EQ(tags.front(), 1u);
  EXPECT_EQ(tags[98], 99u);
  EXPECT_EQ(tags.back(), 102u);
  EXPECT_EQ(last_sequence, 101u);
}

TEST(MessageQueue, EmptyQueuePeekAndDropChangeNothing) {
  MessageQueue queue;
  queue.QueueDrop();
  EXPECT_FALSE(queue.QueuePeek().has_value());
  EXPECT_EQ(queue.Count(), 0u);
  EXPECT_TRUE(queue.QueuePush(Tagged(1)));
  // A raw push comes back exactly as pushed, with no message header.
  EXPECT_EQ(queue.QueuePeek(), Tagged(1));
  EXPECT_EQ(queue.NextSequence(), 0u);  // a raw push is not numbered
}

// The sender takes the oldest message, writes it, and only then drops it: a
// port state put in between replaces the one on its way, and must be sent
// next rather than dropped in its place.
TEST(MessageQueue, APortStatePutWhileItsPredecessorIsSentIsSentNext) {
  MessageQueue queue;
  ASSERT_TRUE(queue.PutReplacing(mtPortState, PortStateBody("COM1", false)));
  const std::optional<QueuedMessage> on_its_way = queue.Front();
  ASSERT_TRUE(on_its_way.has_value());
  ASSERT_TRUE(queue.PutReplacing(mtPortState, PortStateBody("COM3", true)));
  // The COM3 state now in the slot has sequence 1. Dropping by the sent sequence 0 therefore
  // leaves it queued.
  queue.DropSent(on_its_way->sequence);
  EXPECT_EQ(queue.QueuePeek(), BuildMessage(mtPortState, 1, PortStateBody("COM3", true)));

  queue.DropSent(1);
  EXPECT_EQ(queue.Count(), 0u);
}

TEST(MessageQueue, OrderSurvivesManyWraps) {
  MessageQueue queue;
  std::uint32_t next_in = 0;
  std::uint32_t next_out = 0;
  // 37 in and 30 out per round. After 7 rounds, 259 have been pushed and 210 taken, so 49 remain
  // and the positions have wrapped past slot 100 twice.
  for (int round = 0; round < 7; ++round) {
    for (int i = 0; i < 37; ++i) ASSERT_TRUE(queue.QueuePush(Tagged(next_in++)));
    for (int i = 0; i < 30; ++i) {
      auto message = queue.QueuePeek();
      ASSERT_TRUE(message.has_value());
      EXPECT_EQ(GetU32(*message, 0), next_out++);
      queue.QueueDrop();
    }
  }
  EXPECT_EQ(queue.Count(), next_in - next_out);
}

TEST(MessageQueue, TwoProducersAndOneConsumerLoseAndDuplicateNothing) {
  MessageQueue queue;
  constexpr std::uint32_t kPerProducer = 20000;
  std::atomic<int> producers_left{2};
  std::set<std::uint32_t> refused[2];

  auto produce = [&](int id) {
    for (std::uint32_t i = 0; i < kPerProducer; ++i) {
      // The producer id sits in the top byte and the index in the low 24 bits, so each tag is
      // unique and shows its producer and order.
      const std::uint32_t tag = (static_cast<std::uint32_t>(id) << 24) | i;
      if (!queue.PutMessage(mtStationEvent, Tagged(tag))) refused[id].insert(tag);
    }
    producers_left.fetch_sub(1);
  };

  std::vector<std::uint32_t> received;
  std::vector<std::uint64_t> sequences;
  std::thread consumer([&] {
    while (true) {
      // Done is read before the peek. If it was already true, every put happened earlier, so an
      // empty peek means the queue is drained. Read after the peek, it could miss a message put in
      // between.
      const bool done = producers_left.load() == 0;
      auto message = queue.QueuePeek();
      if (!message) {
        if (done) break;
        std::this_thread::yield();
        continue;
      }
      received.push_back(TagOf(*message));
      sequences.push_back(SequenceOf(*message));
      queue.QueueDrop();
    }
  });
  std::thread a(produce, 0);
  std::thread b(produce, 1);
  a.join();
  b.join();
  consumer.join();

  // Every PutMessage uses up a number, refused or not: 2 × 20000 = 40000.
  EXPECT_EQ(queue.NextSequence(), 2u * kPerProducer);
  // Each message was either received or refused, and none was counted twice.
  EXPECT_EQ(received.size() + refused[0].size() + refused[1].size(), 2u * kPerProducer);
  std::set<std::uint32_t> seen;
  std::uint32_t last_of[2] = {0, 0};
  bool first_of[2] = {true, true};
  for (std::uint32_t tag : received) {
    ASSERT_TRUE(seen.insert(tag).second) << "duplicate " << tag;
    const int id = static_cast<int>(tag >> 24);
    ASSERT_FALSE(refused[id].count(tag)) << "refused message delivered " << tag;
    const std::uint32_t index = tag & 0xFFFFFF;
    if (!first_of[id]) {
      ASSERT_GT(index, last_of[id]) << "producer order broken";
    }
    first_of[id] = false;
    last_of[id] = index;
  }
  // Consumer order matches numbering order. Refused numbers leave gaps, so the check is only that
  // each sequence rises, not that it rises by one.
  for (std::size_t i = 1; i < sequences.size(); ++i) {
    ASSERT_GT(sequences[i], sequences[i - 1]) << "sequence order broken at " << i;
  }
}

}  // namespace
}  // namespace drvvzt
