// The server link: the driver's only user of the connection to the message
// server, on a thread of its own. It connects, registers with a four-message
// handshake, sends one message per step and reads one reply after it, polls
// while idle once the server has accepted it, obeys the server's commands,
// counts link errors and reconnects by itself.
//
// What it sends comes from two places: its own queue (the handshake, ping
// replies and the port state; message_queue.h), which always goes first, and
// the outbox (outbox/outbox.h), which hands it the station events one at a
// time and is told what became of each: written, and how its reply read
// ended. The link knows nothing of files; the outbox decides every event's
// fate. What the link shows goes out through LinkReports; the handshake facts
// come from LinkHost. It talks to the server through a Transport (TcpClient in
// the driver) and times everything on the TickClock it is given.
//
// The pairing of replies. When the outbox's pairing is in doubt (a reply read
// failed, or a frame came that answers nothing), no event goes out. On a
// registered connection the link then drains what is waiting, sends a poll,
// and once that poll is answered and nothing more arrives for kQuietPeriod, it
// tells the outbox the pairing holds again; a connection that has not
// registered yet, or that keeps answering twice, is closed instead, and the
// next one starts with a certain pairing.
//
// An idle thread sleeps until its next deadline (the next poll, the next
// connection attempt, the end of a quiet wait) or until the outbox or a queued
// message wakes it, or Stop() is asked for.
//
// Thread-safety:
//  - IsLinkUp(), IsRegistered(), IsDenied(), ServerAddress(), PutMessage(),
//    QueuedCount(), NextSequence() and Stop(): any thread.
//  - Start() once, from the owner's thread.
//  - PrepareRun(), LinkStep(), IdleMs() and FinishRun() are the thread's own
//    work; tests that drive the link step by step call them instead of
//    Start(), from one thread only.
//  - LogLine()/StepServerTick() reach the window through LoopHandOff and never
//    block Stop().
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "outbox/outbox.h"
#include "platform/clock.h"
#include "platform/diagnostics.h"
#include "platform/ini_snapshot.h"
#include "platform/tick_time.h"
#include "platform/transport.h"
#include "server/link_host.h"
#include "server/link_reports.h"
#include "server/message_queue.h"
#include "platform/loop_hand_off.h"
#include "server/wire_format.h"

namespace drvvzt {

inline constexpr TickSpan kPollSpacing{500};
inline constexpr TickSpan kReconnectSpacing{5000};
// How long a link in doubt must stay silent after its poll was answered.
inline constexpr TickSpan kQuietPeriod{250};
// Polls in a row that are answered twice before the connection is given up.
inline constexpr int kResyncAttempts = 4;
// The pause between two steps while there is something to send or read.
inline constexpr int kBusyStepMs = 1;
inline constexpr int kErrorLimit = 20;
inline constexpr int kConnectTimeoutMs = 2500;
inline constexpr int kWriteTimeoutMs = 3000;
inline constexpr char kDefaultServerAddress[] = "127.0.0.1";
inline constexpr int kDefaultServerPort = 12543;
// The link thread's name, as /proc and debuggers show it.
inline constexpr char kLinkThreadName[] = "drvvzt-link";


struct ServerLinkOptions {
  // Posts a call to the driver's thread; empty runs window calls on the link thread.
  LoopHandOff::PostFn post;
  // The last good reading of "drvvzt.ini" ([ServerHost] is taken from it
  // before every connection attempt), shared with the rest of the driver so
  // that a file half-written by an editor is never used.
  std::shared_ptr<IniSnapshot> ini;
};

// The transport the driver runs the link on: TCP with the link's limits.
std::unique_ptr<Transport> MakeServerTransport(TickClock& tick);

class ServerLink final {
public:
  // The link becomes the outbox's link wake-up.
  ServerLink(LinkHost& host, LinkReports& reports, Outbox& outbox, std::unique_ptr<Transport> transport,
             TickClock& tick, DateTimeClock& clock, ServerLinkOptions options);
  ~ServerLink();  // stops the thread
  ServerLink(const ServerLink&) = delete;
  ServerLink& operator=(const ServerLink&) = delete;

  // Starts the thread: PrepareRun(), then LinkStep() until Stop().
  void Start();
  // Ends the thread within about 3 s whatever it is doing: closes an open
  // connection and tells the outbox the link is down.
  void Stop();

  bool IsLinkUp() const { return link_up_.load(); }
  // The server accepted the driver on the current connection.
  bool IsRegistered() const { return registered_.load(); }
  // The server refused the driver for good (mtDenied).
  bool IsDenied() const { return denied_.load(); }
  // "host:port" of the last connection attempt ("" before the first).
  std::string ServerAddress() const;
  // Queues a message of the link's own kind; a port state replaces any port
  // state still waiting (only the newest tells the truth). Station events are
  // refused: they go through the outbox. False when the queue was full, the
  // message was an event, or the link stopped.
  bool PutMessage(std::uint32_t msg_type, std::span<const std::uint8_t> body);
  std::size_t QueuedCount() const { return queue_.Count(); }
  std::uint64_t NextSequence() const { return queue_.NextSequence(); }

  // The thread's own work, public for step-by-step tests.
  void PrepareRun();
  void LinkStep();
  // Closes the connection and tells the outbox (the thread's last act).
  void FinishRun();
  // How long the thread may sleep after a step before the next one is due;
  // nothing when only a wake-up or Stop() can make one due.
  std::optional<std::uint32_t> IdleMs();

private:
  void StepUp();
  void StepDown();
  // Sends the next message (own first, then the outbox's) or marks a poll as
  // due; true when a message was tried, which calls for a reply read.
  bool SendNext();
  void ReadReply();
  void HandleReply();
  // A frame waiting before anything is written answers nothing we know of.
  bool StrayInput();
  // Drains what is waiting; false when a read failed.
  bool DrainStrayFrames();
  void Resync();
  void ConnectAttempt();
  void HandleConnected();
  void SetDown();
  void CloseConnection();
  void DropConnection();
  bool SendFrame(std::span<const std::uint8_t> message);
  // Standard error hears of the first failure on each connection; the window
  // counts them (the error limit).
  void NoteFailure(const TcpResult& result);
  void LogLine(LinkLogLine line);
  void StepServerTick();
  LinkState State() const;
  void ThreadBody();
  void WaitForNextStep();
  void WakeThread();

  LinkHost& host_;
  LinkReports& reports_;
  Outbox& outbox_;
  std::unique_ptr<Transport> transport_;
  TickClock& tick_;
  DateTimeClock& clock_;
  ServerLinkOptions options_;
  LoopHandOff hand_off_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  // Wakes an idle thread when a message is queued or a stop is asked for.
  std::mutex wake_mutex_;
  std::condition_variable wake_cv_;
  bool wake_ = false;  // guarded by wake_mutex_

  MessageQueue queue_;

  // Link thread only, except link_up_ and the mirrors below.
  std::atomic<bool> link_up_{false};
  bool may_reconnect_ = true;
  bool denied_logged_ = false;
  bool accepted_ = false;
  bool poll_due_ = false;
  bool reply_pending_ = false;
  bool sent_last_step_ = false;  // there may be more to send at once
  int error_count_ = 0;
  std::uint32_t last_poll_tick_ = 0;
  std::uint32_t last_connect_tick_ = 0;
  // The resynchronisation of a link in doubt: the quiet wait after its poll.
  bool quiet_wait_ = false;
  std::uint32_t quiet_until_ = 0;
  int resync_attempts_ = 0;
  Bytes recv_buf_;
  // The last failed transport call, for the line that gives the link up.
  std::string last_failure_;
  bool failure_reported_ = false;
  // The last connection failure reported, so that a server that stays away is
  // reported once, not every 5 s.
  std::string reported_connect_failure_;
  // Exceptions a step survives (the thread must not end), with their cause.
  FailureReport send_failures_{Severity::kError, "server link: sending a message failed", tick_};
  FailureReport reply_failures_{Severity::kError, "server link: reading a reply failed", tick_};
  FailureReport close_failures_{Severity::kError, "server link: closing the connection failed", tick_};
  // Mirrors of accepted_ and !may_reconnect_, and the address, for other threads.
  std::atomic<bool> registered_{false};
  std::atomic<bool> denied_{false};
  mutable std::mutex address_mutex_;
  std::string address_;  // guarded by address_mutex_
};

}  // namespace drvvzt
