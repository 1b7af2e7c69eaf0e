// What the server link shows: the lines for the window's log and the server
// indicator's steps with the link's state. The driver (or whatever holds its
// view) implements it; tests implement it to watch the link. What the link
// carries is the outbox's business, not this interface's.
//
// Thread use: both calls touch the window: the link hands them to the
// driver's thread through LoopHandOff (platform/loop_hand_off.h); without a post
// function they run on the link thread.
#pragma once


namespace drvvzt {

// The lines the link writes to the operator's log; their texts are the
// operator's (core/operator_texts.h).
enum class LinkLogLine {
  kConnecting,        // a connection attempt begins
  kConnected,         // it succeeded
  kNetworkErrors,     // too many network errors: reconnecting
  kServerDisconnect,  // the server ordered a disconnection
  kDenied,            // the server refused the driver for good
};

// The link as the window shows it.
enum class LinkState {
  kDown,    // not connected (connecting, or waiting to)
  kUp,      // connected and usable
  kDenied,  // the server refused the driver for good
};

class LinkReports {
public:
  virtual ~LinkReports() = default;

  // Window's thread: one line for the log memo, and when it happened (a
  // date-time value, local time).
  virtual void LogLine(LinkLogLine line, double at) = 0;
  // Window's thread: advances the server indicator's step (0..16, wrapping to
  // 0 past 16) and redraws it for `state`, the link's state when the step was
  // taken.
  virtual void StepServerTick(LinkState state) = 0;
};

}  // namespace drvvzt
