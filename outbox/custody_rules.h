// What the server's reply to one message means for the event that message
// carried: the custody rules of the outbox, as one table.
//
// The server answers every message with exactly one frame, in order, so the
// frame read after a message was written is that message's answer, but only
// while the pairing on the connection is certain (see the outbox for when it
// is). An event is the server's once a certain answer says the server took
// it; until then it stays in custody (on disk, or in memory when no disk takes
// it) and is sent again, so the server may see it twice, never zero times.
//
//   message kind   | mtSpoolAck | mtClose, mtDisconnect, | any other    | frame with     | no frame (read
//                  |            | mtDenied (refusals)    | valid reply  | wrong markers  | failed)
//   ---------------+------------+------------------------+--------------+----------------+---------------
//   live event     | settled    | kept                   | settled      | kept           | kept, doubt
//   spool file     | settled    | kept, refused          | kept, refused| kept           | kept, doubt
//   handshake      | -          | -                      | -            | -              | doubt
//   poll           | -          | -                      | -            | -              | doubt
//
//   - settled: the event is the server's: its file is deleted (once its write
//     has finished), it is never sent again in this run.
//   - kept: it stays in custody and is sent again: a live event goes back to
//     the spool, a spool file goes out again after the resend spacing.
//   - refused: a spool file answered by something other than mtSpoolAck; after
//     a number of refusals it is sent after the other files.
//   - doubt: the pairing of replies and messages on this connection is no
//     longer certain.
//   While the pairing is in doubt every event is kept, whatever the reply.
//
// A live event is one sent as it arrived; a spool file is one sent from
// disk (or, when no disk took it, from memory) after it waited.
//
// Pure functions: thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace drvvzt {

enum class MessageKind {
  kLiveEvent,  // an event sent as it arrived
  kSpoolFile,  // an event sent again from its spool file (or from memory)
  kHandshake,  // any message of the link's own: handshake, ping reply, port state
  kPoll,       // the idle poll
};

// How the read of the reply to a message ended.
enum class ReplyOutcome {
  kNone,      // no frame: the read failed or timed out, or the frame was broken
  kInvalid,   // a whole frame whose message markers are wrong
  kSpoolAck,  // mtSpoolAck
  kRefusal,   // mtClose, mtDisconnect or mtDenied
  kOther,     // any other valid message
};

// The outcome of a valid reply of this type; nothing: no valid reply.
ReplyOutcome ClassifyReply(std::optional<std::uint32_t> valid_reply_type);

enum class EventFate { kNone, kSettled, kKept };

struct CustodyVerdict {
  EventFate fate = EventFate::kNone;  // kNone: the message carried no event
  bool refused = false;               // a spool file answered, but not taken over
  bool doubt = false;                 // the pairing is in doubt from now on
  bool operator==(const CustodyVerdict&) const = default;
};

// The table above.
CustodyVerdict JudgeReply(MessageKind kind, ReplyOutcome reply, bool pairing_certain);

std::string_view MessageKindName(MessageKind kind);
std::string_view ReplyOutcomeName(ReplyOutcome reply);

}  // namespace drvvzt
