// The server link thread. The loopback tests run it over its real TCP
// transport against the in-process message-server emulator, which answers at
// once; the scripted tests put a server in memory in its place, for the
// servers that stay silent, break frames, answer twice or fail writes, whose
// waits are then counted on a fake tick instead of lived through. The events
// it carries come from an outbox on a disk in memory, whose disk shows what
// the link left in custody. Most tests drive the link step by step; the
// thread itself is started only where its waking and stopping are the
// subject.
#include "server/server_link.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/diagnostics.h"
#include "platform/tcp_client.h"
#include "server/frame_reader.h"
#include "station/station_event.h"
#include "tests/support/fake_clock.h"
#include "tests/support/link_doubles.h"
#include "tests/support/outbox_on_disk.h"
#include "tests/support/scripted_transport.h"
#include "tests/support/temp_dir.h"
#include "tools/lib/message_server_emulator.h"

namespace drvvzt {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::EventRecord;
using testing::ObjectOf;
using testing::OutboxOnDisk;
using testing::ReplyFrame;
using testing::WrittenMessage;
using tools::EmulatorPolicy;
using tools::MessageServerEmulator;
using tools::ReplyMode;

Bytes RecordBytes(std::int32_t object) {
  const StationEventBytes record = EventRecord(object);
  return Bytes(record.begin(), record.end());
}

std::vector<LinkLogLine> Texts(const testing::RecordingReports& reports) { return reports.Lines(); }

// drvvzt.ini in a temporary directory, read through a snapshot whose wall
// clock the test moves: an edit counts once it has settled.
class ServerHostFile {
public:
  ServerHostFile()
      : ini_(std::make_shared<IniSnapshot>(dir_.File("drvvzt.ini"), [this] { return wall_ns_.load(); }, 0)) {}
  void Write(const std::string& address, int port) {
    dir_.Write("drvvzt.ini", "[ServerHost]\nAddress=" + address + "\nPort=" + std::to_string(port) + "\n");
    wall_ns_ += 2 * IniSnapshot::kSettleNs;
  }
  std::shared_ptr<IniSnapshot> Snapshot() const { return ini_; }

private:
  testing::TempDir dir_;
  std::atomic<std::int64_t> wall_ns_{4'000'000'000'000'000'000};
  std::shared_ptr<IniSnapshot> ini_;
};

class ServerLinkTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(emulator.Start());
    ini.Write("127.0.0.1", emulator.Port());
  }

  ServerLinkOptions Options() {
    ServerLinkOptions options;
    options.ini = ini.Snapshot();
    return options;
  }

  // Over TCP, timed on the fake tick: a read waits for the emulator's answer
  // however long a loaded machine takes to give it.
  std::unique_ptr<ServerLink> MakeLink() {
    auto made = std::make_unique<ServerLink>(host, reports, custody.outbox(), MakeServerTransport(tick), tick,
                                             clock, Options());
    made->PrepareRun();
    return made;
  }

  // Connects and sends the four handshake messages, one per step.
  void ConnectAndHandshake(ServerLink& link) {
    link.LinkStep();
    ASSERT_TRUE(link.IsLinkUp());
    for (int i = 0; i < 4; ++i) link.LinkStep();
    ASSERT_TRUE(emulator.WaitForMessageCount(4, 2s));
  }

  // Well past the 5 s reconnection spacing from tick 0.
  testing::FakeTickClock tick{100000};
  testing::FakeDateTimeClock clock;
  ServerHostFile ini;
  testing::FixedHost host{"/dev/ttyS0", true, 0x1234};
  testing::RecordingReports reports;
  OutboxOnDisk custody{tick};
  MessageServerEmulator emulator;
};

TEST_F(ServerLinkTest, HandshakeGoesOutInFourStepsAndPollingWaitsForAcceptance) {
  EmulatorPolicy policy;
  policy.accept_register = false;
  emulator.SetPolicy(policy);
  auto link = MakeLink();

  link->LinkStep();
  EXPECT_TRUE(link->IsLinkUp());
  EXPECT_EQ(Texts(reports), (std::vector<LinkLogLine>{LinkLogLine::kConnecting, LinkLogLine::kConnected}));
  EXPECT_EQ(link->QueuedCount(), 4u);
  EXPECT_EQ(emulator.MessageCount(), 0u) << "the connecting step sends nothing";

  const std::vector<std::uint32_t> handshake = {mtRegister, mtPortState, mtFirstNumber, mtVersion};
  for (std::size_t i = 0; i < handshake.size(); ++i) {
    link->LinkStep();
    ASSERT_TRUE(emulator.WaitForMessageCount(i + 1, 2s));
    EXPECT_EQ(emulator.Messages()[i].type, handshake[i]);
  }
  const auto messages = emulator.Messages();
  EXPECT_EQ(messages[0].body, (Bytes{0x26, 0x00}));
  EXPECT_EQ(messages[1].body, (Bytes{6, '/', 'd', 'e', 'v', '/', 't', 1}));
  EXPECT_EQ(messages[2].body, (Bytes{0x34}));
  EXPECT_EQ(messages[3].body, (Bytes{1, 0, 0, 0, 0, 0, 1, 0}));
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(messages[i].sequence, i);

  // Answered with mtPoll only: the server has not accepted, so no poll goes out.
  tick.Advance(2000);
  for (int i = 0; i < 3; ++i) link->LinkStep();
  EXPECT_EQ(emulator.MessageCount(), 4u);
  EXPECT_TRUE(link->IsLinkUp());
}

TEST_F(ServerLinkTest, PollsMoreThan500MsApartAcrossTheTickWrap) {
  tick.Set(0xFFFFFFFFu - 300);
  auto link = MakeLink();
  // The first attempt counts from tick 0: far more than 5 s ago.
  ConnectAndHandshake(*link);

  struct Case {
    std::uint32_t advance;
    bool poll;
  };
  // 300 + 201 ms crosses the wrap of the 32-bit counter.
  const Case cases[] = {{200, false}, {301, true}, {500, false}, {1, true}, {499, false}, {2, true}};
  std::size_t expected = 4;
  for (const Case& c : cases) {
    tick.Advance(c.advance);
    link->LinkStep();
    if (c.poll) {
      ++expected;
      ASSERT_TRUE(emulator.WaitForMessageCount(expected, 2s));
    }
    EXPECT_EQ(emulator.MessageCount(), expected) << "after +" << c.advance;
  }
  const auto last = emulator.Messages().back();
  EXPECT_EQ(last.type, mtPoll);
  EXPECT_EQ(last.sequence, 0u);
  EXPECT_EQ(last.message.size(), kMessageHeaderSize) << "39 bytes with the transport header";
}

TEST_F(ServerLinkTest, PingIsAnsweredByTheNextStep) {
  auto link = MakeLink();
  ConnectAndHandshake(*link);
  emulator.AnswerNextWith(mtPing);
  tick.Advance(501);
  link->LinkStep();  // poll, answered with mtPing
  link->LinkStep();  // mtPingReply, read one frame
  ASSERT_TRUE(emulator.WaitForMessageCount(6, 2s));
  const auto reply = emulator.Messages()[5];
  EXPECT_EQ(reply.type, mtPingReply);
  EXPECT_TRUE(reply.body.empty());
  EXPECT_EQ(reply.reply, std::optional<std::uint32_t>(mtPoll)) << "its answer was read";
}

// A refusal answering a live event settles nothing: the event stays in
// custody and goes again on a later connection; mtDisconnect and mtClose
// reconnect, mtDenied never again in this run.
TEST_F(ServerLinkTest, AnEventAnsweredWithARefusalStaysInCustody) {
  struct Case {
    std::uint32_t refusal;
    bool reconnects;
  };
  for (const Case& c : {Case{mtClose, true}, Case{mtDisconnect, true}, Case{mtDenied, false}}) {
    SCOPED_TRACE(MessageTypeName(c.refusal));
    OutboxOnDisk events(tick);
    auto link = std::make_unique<ServerLink>(host, reports, events.outbox(), MakeServerTransport(tick), tick,
                                             clock, Options());
    link->PrepareRun();
    const std::size_t before = emulator.MessageCount();
    link->LinkStep();
    for (int i = 0; i < 4; ++i) link->LinkStep();
    ASSERT_TRUE(emulator.WaitForMessageCount(before + 4, 2s));
    events.Accept(1);
    emulator.AnswerNextWith(c.refusal);
    link->LinkStep();
    EXPECT_FALSE(link->IsLinkUp());
    EXPECT_EQ(events.OnDisk(), std::vector<std::int32_t>{1}) << "kept";
    for (int i = 0; i < 12; ++i) {
      tick.Advance(kReconnectSpacing + TickSpan(1));
      events.outbox().DoDiskWork();
      link->LinkStep();
    }
    if (c.reconnects) {
      ASSERT_TRUE(emulator.WaitForMessageCount(before + 10, 2s));
      EXPECT_EQ(events.OnDisk(), std::vector<std::int32_t>{}) << "sent again and acknowledged";
    } else {
      EXPECT_EQ(events.OnDisk(), std::vector<std::int32_t>{1}) << "it waits for the next start";
      EXPECT_EQ(reports.States().back(), LinkState::kDenied);
    }
  }
  EXPECT_EQ(reports.Count(LinkLogLine::kServerDisconnect), 1);
  EXPECT_EQ(reports.Count(LinkLogLine::kDenied), 1);
}

TEST_F(ServerLinkTest, CloseReconnectsAtOnceAfterAnOldConnection) {
  auto link = MakeLink();
  ConnectAndHandshake(*link);
  tick.Advance(6000);
  emulator.AnswerNextWith(mtClose);
  link->LinkStep();  // poll answered with mtClose
  EXPECT_FALSE(link->IsLinkUp());
  link->LinkStep();
  EXPECT_TRUE(link->IsLinkUp());
  EXPECT_EQ(reports.Count(LinkLogLine::kConnecting), 2);
  EXPECT_TRUE(emulator.WaitForConnections(2, 2s));
}

TEST_F(ServerLinkTest, DeniedIsLoggedOnceAndEndsConnecting) {
  auto link = MakeLink();
  ConnectAndHandshake(*link);
  emulator.AnswerNextWith(mtDenied);
  ASSERT_TRUE(link->PutMessage(mtPortState, Bytes(8, 0)));
  custody.Accept(5);
  link->LinkStep();  // the port state goes first and is answered with mtDenied
  EXPECT_FALSE(link->IsLinkUp());
  EXPECT_EQ(link->QueuedCount(), 0u);
  for (int i = 0; i < 5; ++i) {
    tick.Advance(6000);
    link->LinkStep();
  }
  EXPECT_FALSE(link->IsLinkUp());
  EXPECT_EQ(reports.Count(LinkLogLine::kDenied), 1);
  EXPECT_EQ(reports.Count(LinkLogLine::kConnecting), 1);
  EXPECT_EQ(reports.States().back(), LinkState::kDenied);
  // Nothing will be sent in this run: the event waits on disk.
  EXPECT_EQ(custody.OnDisk(), std::vector<std::int32_t>{5});
}

// Every indicator step carries the link's state at that moment, so the window
// never asks the link while it draws.
TEST_F(ServerLinkTest, IndicatorStepsCarryTheLinkState) {
  auto link = MakeLink();
  link->LinkStep();  // the attempt (down), then the connection (up)
  EXPECT_EQ(reports.States(), (std::vector<LinkState>{LinkState::kDown, LinkState::kUp}));
  link->LinkStep();  // mtRegister answered
  EXPECT_EQ(reports.States().back(), LinkState::kUp);
  emulator.AnswerNextWith(mtClose);
  link->LinkStep();
  EXPECT_EQ(reports.States().back(), LinkState::kDown);
}

TEST_F(ServerLinkTest, AnEventThatCouldNotBeWrittenGoesFirstAfterTheNextHandshake) {
  auto link = MakeLink();
  ConnectAndHandshake(*link);
  EmulatorPolicy policy;
  policy.mode = ReplyMode::kReset;
  emulator.SetPolicy(policy);

  // The first event reaches the emulator, which resets the connection instead
  // of answering; the server may not have it, so it stays on disk.
  custody.Accept(1);
  link->LinkStep();
  // The second cannot be written any more.
  custody.Accept(2);
  emulator.SetPolicy(EmulatorPolicy{});
  for (int i = 0; i < 30 && link->IsLinkUp(); ++i) link->LinkStep();
  ASSERT_FALSE(link->IsLinkUp());
  EXPECT_EQ(custody.OnDisk(), (std::vector<std::int32_t>{1, 2}));

  tick.Advance(5001);
  link->LinkStep();  // reconnect
  ASSERT_TRUE(link->IsLinkUp());
  for (int i = 0; i < 6; ++i) link->LinkStep();
  ASSERT_TRUE(emulator.WaitForMessageCount(10, 2s));
  std::vector<tools::ReceivedMessage> second;
  std::uint64_t highest_first = 0;
  for (const auto& m : emulator.Messages()) {
    if (m.connection == 1) highest_first = std::max(highest_first, m.sequence);
    if (m.connection == 2) second.push_back(m);
  }
  ASSERT_GE(second.size(), 5u);
  EXPECT_EQ(second[0].type, mtRegister) << "every connection starts with its handshake";
  EXPECT_GT(second[0].sequence, highest_first) << "sequence numbers survive reconnection";
  EXPECT_EQ(second[4].type, mtStationEvent);
  EXPECT_EQ(second[4].body, RecordBytes(2)) << "the unwritten live event goes first";
}

TEST_F(ServerLinkTest, ChangedAddressTakesEffectAtTheNextAttempt) {
  ini.Write("no-such-host.invalid", emulator.Port());
  auto link = MakeLink();
  link->LinkStep();
  EXPECT_FALSE(link->IsLinkUp());
  EXPECT_EQ(Texts(reports), (std::vector<LinkLogLine>{LinkLogLine::kConnecting}));

  ini.Write("localhost", emulator.Port());
  tick.Advance(5001);
  link->LinkStep();
  EXPECT_TRUE(link->IsLinkUp());
}

// A station line that flaps through a long outage queues a port state at
// every change; only the newest waits, so the handshake always has room and
// the link registers and polls.
TEST_F(ServerLinkTest, PortStatesDuringAnOutageNeverCrowdOutTheHandshake) {
  ini.Write("127.0.0.1", 1);  // nothing listens: the link stays down
  auto link = MakeLink();
  link->LinkStep();
  ASSERT_FALSE(link->IsLinkUp());
  for (int change = 0; change < 3 * static_cast<int>(MessageQueue::kSlots); ++change) {
    ASSERT_TRUE(link->PutMessage(mtPortState, PortStateBody("COM5", change % 2 == 0)));
  }
  EXPECT_EQ(link->QueuedCount(), 1u);

  ini.Write("127.0.0.1", emulator.Port());
  tick.Advance(kReconnectSpacing + TickSpan(1));
  ConnectAndHandshake(*link);
  EXPECT_TRUE(link->IsRegistered());
  tick.Advance(kPollSpacing + TickSpan(1));
  link->LinkStep();
  ASSERT_TRUE(emulator.WaitForMessageCount(5, 2s));
  EXPECT_EQ(emulator.Messages()[4].type, mtPoll);

  // The link's own queue still refuses beyond its hundred slots, and a
  // refused message still uses up its number.
  for (std::size_t i = 0; i < MessageQueue::kSlots; ++i) ASSERT_TRUE(link->PutMessage(mtPingReply, {}));
  const std::uint64_t before = link->NextSequence();
  EXPECT_FALSE(link->PutMessage(mtPingReply, {}));
  EXPECT_EQ(link->NextSequence(), before + 1);
  EXPECT_FALSE(link->PutMessage(mtStationEvent, RecordBytes(1))) << "events go through the outbox";
}

TEST_F(ServerLinkTest, StopEndsTheThreadEvenWhenTheWindowNeverRunsItsCalls) {
  ServerLinkOptions options = Options();
  // The window's event loop has already stopped: posted calls never run.
  options.post = [](LoopHandOff::Call) {};
  ini.Write("127.0.0.1", 1);
  ServerLink link(host, reports, custody.outbox(), MakeServerTransport(tick), tick, clock, options);
  custody.Accept(7);
  link.Start();
  link.Stop();
  EXPECT_FALSE(link.IsLinkUp());
  EXPECT_EQ(custody.OnDisk(), std::vector<std::int32_t>{7}) << "the event outlives the thread on disk";
  EXPECT_FALSE(link.PutMessage(mtPortState, Bytes(8, 0)));
}

// The tick never moves: the reply read would wait for ever but for the stop.
TEST_F(ServerLinkTest, StopEndsTheThreadWhileItWaitsForAReply) {
  EmulatorPolicy policy;
  policy.mode = ReplyMode::kSilent;
  emulator.SetPolicy(policy);
  ServerLink link(host, reports, custody.outbox(), MakeServerTransport(tick), tick, clock, Options());
  link.Start();
  ASSERT_TRUE(emulator.WaitForMessageCount(1, 5s));
  link.Stop();
  EXPECT_FALSE(link.IsLinkUp());
}

// --- Against the scripted server --------------------------------------------------

class ScriptedLinkTest : public ::testing::Test {
protected:
  std::unique_ptr<ServerLink> MakeLink() {
    auto owned = std::make_unique<testing::ScriptedTransport>(tick);
    server = owned.get();
    auto made = std::make_unique<ServerLink>(host, reports, custody.outbox(), std::move(owned), tick, clock,
                                             ServerLinkOptions{});
    made->PrepareRun();
    return made;
  }
  void ConnectAndHandshake(ServerLink& link) {
    link.LinkStep();
    ASSERT_TRUE(link.IsLinkUp());
    for (int i = 0; i < 4; ++i) link.LinkStep();
    ASSERT_EQ(link.QueuedCount(), 0u);
  }
  // Steps the link, letting the fake time pass as its sleeps would, until
  // `done` or `steps` steps.
  void Run(ServerLink& link, int steps, const std::function<bool()>& done = [] { return false; }) {
    for (int step = 0; step < steps && !done(); ++step) {
      custody.outbox().DoDiskWork();
      link.LinkStep();
      tick.Advance(kBusyStepMs);
      if (const std::optional<std::uint32_t> idle = link.IdleMs(); idle && *idle > 1) tick.Advance(*idle);
    }
  }
  // The events the server received, by object number.
  std::multiset<std::int32_t> Received() const {
    std::multiset<std::int32_t> objects;
    for (const WrittenMessage& m : server->Messages()) {
      if (m.type == mtStationEvent) objects.insert(ObjectOf(m.body));
    }
    return objects;
  }

  testing::FakeTickClock tick{100000};
  testing::FakeDateTimeClock clock;
  testing::FixedHost host;
  testing::RecordingReports reports;
  OutboxOnDisk custody{tick};
  testing::ScriptedTransport* server = nullptr;
};

// A server that answers nothing costs one error per read (each waits its full
// second); the link gives the connection up, reporting the network errors,
// and the events wait in custody.
TEST_F(ScriptedLinkTest, SilentServerCostsOneErrorPerReadAndTheConnection) {
  auto link = MakeLink();
  server->AnswerAllWith({});
  link->LinkStep();  // connect
  ASSERT_TRUE(link->IsLinkUp());
  for (int object = 0; object < 5; ++object) custody.Accept(object);
  const std::uint32_t before = tick.NowTick();
  for (int i = 0; i < 4; ++i) link->LinkStep();
  EXPECT_EQ(tick.NowTick() - before, 4u * kReplyReadTimeoutMs) << "each handshake read waited its full second";
  link->LinkStep();
  EXPECT_FALSE(link->IsLinkUp()) << "an unregistered link in doubt starts afresh";
  EXPECT_EQ(Received(), std::multiset<std::int32_t>{}) << "no event goes out while the pairing is in doubt";
  EXPECT_EQ(custody.OnDisk(), (std::vector<std::int32_t>{0, 1, 2, 3, 4}));

  // Accepted, then silent: a few polls to restore the pairing, then the
  // network errors give the link up.
  server->SetScript([&](const WrittenMessage& m) -> std::vector<Answer> {
    if (m.type == mtRegister) return {{ReplyFrame(mtAccepted)}};
    if (m.type == mtStationEvent) return {};
    return {{ReplyFrame(mtPoll)}};
  });
  tick.Advance(kReconnectSpacing + TickSpan(1));
  ConnectAndHandshake(*link);
  ASSERT_TRUE(link->IsRegistered());
  Run(*link, 60);
  EXPECT_TRUE(link->IsLinkUp()) << "polls are still answered";
  const std::multiset<std::int32_t> received = Received();
  EXPECT_EQ(std::set<std::int32_t>(received.begin(), received.end()), (std::set<std::int32_t>{0, 1, 2, 3, 4}));
  server->AnswerAllWith({});
  Run(*link, 60, [&] { return !link->IsLinkUp(); });
  EXPECT_FALSE(link->IsLinkUp());
  EXPECT_EQ(reports.Count(LinkLogLine::kNetworkErrors), 1);
  link->FinishRun();
  EXPECT_EQ(custody.OnDisk(), (std::vector<std::int32_t>{0, 1, 2, 3, 4})) << "nothing was settled";
}

TEST_F(ScriptedLinkTest, BadServersNeverSettleAnEvent) {
  struct Case {
    const char* name;
    std::vector<Answer> answer;
    TcpFailure write_failure;
  };
  const Case cases[] = {
      {"garbage", {{Bytes(30, 0x5A)}}, TcpFailure::kNone},
      {"silent", {}, TcpFailure::kNone},
      {"closes", {{{}, /*then_close=*/true}}, TcpFailure::kNone},
      {"refuses writes", {}, TcpFailure::kSocket},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OutboxOnDisk events(tick);
    auto owned = std::make_unique<testing::ScriptedTransport>(tick);
    server = owned.get();
    ServerLink link(host, reports, events.outbox(), std::move(owned), tick, clock, ServerLinkOptions{});
    link.PrepareRun();
    ConnectAndHandshake(link);
    server->AnswerAllWith(c.answer);
    server->FailWrites(c.write_failure, c.write_failure == TcpFailure::kNone ? 0 : EIO);
    for (int object = 0; object < 5; ++object) events.Accept(object);
    for (int i = 0; i < 40 && link.IsLinkUp(); ++i) link.LinkStep();
    link.FinishRun();
    EXPECT_EQ(events.OnDisk(), (std::vector<std::int32_t>{0, 1, 2, 3, 4}));
  }
}

// A server that answers every event twice: the second answer finds the link
// with nothing written, the pairing is in doubt, and a poll answered on a
// quiet link restores it, so the spool drains without a reconnection.
TEST_F(ScriptedLinkTest, AServerThatAnswersTwiceDoesNotStallTheDrain) {
  for (int object = 1; object <= 30; ++object) {
    const auto content = SpoolFileContent(EventRecord(object));
    char name[16];
    std::snprintf(name, sizeof name, "%X.dd8", 0x5265C00 + object);
    custody.disk().PutDurable(std::string(OutboxOnDisk::kSpool) + name, std::string(content.begin(), content.end()));
  }
  auto link = MakeLink();
  server->SetScript([](const WrittenMessage& m) -> std::vector<Answer> {
    if (m.type == mtRegister) return {{ReplyFrame(mtAccepted)}};
    if (m.type == mtStationEvent) return {{ReplyFrame(mtSpoolAck)}, {ReplyFrame(mtSpoolAck)}};
    return {{ReplyFrame(mtPoll)}};
  });
  ConnectAndHandshake(*link);
  const std::uint32_t start = tick.NowTick();
  Run(*link, 2000, [&] { return custody.OnDisk().empty(); });
  EXPECT_EQ(custody.OnDisk(), std::vector<std::int32_t>{});
  EXPECT_EQ(server->Connections(), 1) << "no reconnection";
  const std::multiset<std::int32_t> received = Received();
  EXPECT_EQ(std::set<std::int32_t>(received.begin(), received.end()).size(), 30u);
  EXPECT_LE(tick.NowTick() - start, 30u * 1000) << "certainty comes back within about a second a file";
}

// A failure reaches standard error with its cause (call, server, errno): a
// server that stays away once, not at every attempt; on a connection, its
// first failure, and the cause of giving the link up.
TEST_F(ScriptedLinkTest, FailuresReachStandardErrorWithTheirCause) {
  std::mutex mutex;
  std::vector<std::string> lines;
  SetDiagnosticSink([&](Severity, const std::string& text) {
    std::lock_guard lock(mutex);
    lines.push_back(text);
  });
  auto link = MakeLink();
  server->RefuseConnections(ECONNREFUSED);
  for (int i = 0; i < 3; ++i) {
    tick.Advance(kReconnectSpacing + TickSpan(1));
    link->LinkStep();
  }
  server->RefuseConnections(0);
  tick.Advance(kReconnectSpacing + TickSpan(1));
  ConnectAndHandshake(*link);
  // A failed write closes the connection.
  server->FailWrites(TcpFailure::kSocket, EIO);
  ASSERT_TRUE(link->PutMessage(mtPortState, Bytes(8, 0)));
  link->LinkStep();
  ASSERT_FALSE(link->IsLinkUp());
  // A peer that goes away is noticed only by the errors it causes.
  server->FailWrites(TcpFailure::kNone, 0);
  server->AnswerAllWith({{{}, /*then_close=*/true}});
  tick.Advance(kReconnectSpacing + TickSpan(1));
  link->LinkStep();
  for (int i = 0; i < 25 && link->IsLinkUp(); ++i) link->LinkStep();
  SetDiagnosticSink({});

  const std::string peer = "127.0.0.1:12543";
  const std::vector<std::string> expected = {
      "server link: cannot connect: connect " + peer + ": " + ErrnoText(ECONNREFUSED),
      "server link: send " + peer + ": " + ErrnoText(EIO),
      "server link: recv " + peer + ": closed by peer",
      "server link: more than 20 network errors, reconnecting (last: recv " + peer + ": not connected)",
  };
  EXPECT_EQ(lines, expected);
}

// The thread sleeps until its next step is due: the next connection attempt,
// the next poll, or never while nothing can become due but a queued message.
TEST_F(ScriptedLinkTest, IdleThreadSleepsUntilItsNextDeadline) {
  auto link = MakeLink();
  server->RefuseConnections(ECONNREFUSED);
  link->LinkStep();  // the attempt fails
  tick.Advance(1000);
  EXPECT_EQ(link->IdleMs(), std::optional<std::uint32_t>(TimerMs(kReconnectSpacing + TickSpan(1) - TickSpan(1000))));
  ASSERT_TRUE(link->PutMessage(mtPortState, Bytes(8, 0)));
  EXPECT_EQ(link->IdleMs(), std::optional<std::uint32_t>(TimerMs(kReconnectSpacing + TickSpan(1) - TickSpan(1000))))
      << "a message queued while the link is down waits for the connection";

  server->RefuseConnections(0);
  tick.Advance(kReconnectSpacing);
  link->LinkStep();  // connected: the handshake is queued
  ASSERT_TRUE(link->IsLinkUp());
  EXPECT_EQ(link->IdleMs(), std::optional<std::uint32_t>(0));
  for (int i = 0; i < 5; ++i) link->LinkStep();
  EXPECT_EQ(link->IdleMs(), std::nullopt) << "not accepted: no polls";

  server->AnswerAllWith({{ReplyFrame(mtAccepted)}});
  ASSERT_TRUE(link->PutMessage(mtPortState, Bytes(8, 0)));
  link->LinkStep();
  EXPECT_EQ(link->IdleMs(), std::optional<std::uint32_t>(0)) << "accepted: the first poll is due";
  link->LinkStep();
  tick.Advance(200);
  EXPECT_EQ(link->IdleMs(), std::optional<std::uint32_t>(TimerMs(kPollSpacing + TickSpan(1) - TickSpan(200))));
  tick.Advance(kPollSpacing);
  EXPECT_EQ(link->IdleMs(), std::optional<std::uint32_t>(0));
}

// A started thread that sleeps without a deadline still sends a queued
// message or an accepted event at once, and stops when asked.
TEST_F(ScriptedLinkTest, NewWorkWakesASleepingThread) {
  auto owned = std::make_unique<testing::ScriptedTransport>(tick);
  server = owned.get();
  ServerLink link(host, reports, custody.outbox(), std::move(owned), tick, clock, ServerLinkOptions{});
  link.Start();
  // Not accepted, nothing queued after the handshake: it sleeps for good.
  ASSERT_TRUE(server->WaitForMessages(4, 10s)) << "the handshake";
  ASSERT_TRUE(link.PutMessage(mtPortState, Bytes(8, 0)));
  EXPECT_TRUE(server->WaitForMessages(5, 10s));
  custody.Accept(3);
  EXPECT_TRUE(server->WaitForMessages(6, 10s));
  link.Stop();
}

}  // namespace
}  // namespace drvvzt
