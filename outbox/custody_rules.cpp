// The custody rules; the table is in custody_rules.h.
#include "outbox/custody_rules.h"

#include "outbox/message_types.h"

namespace drvvzt {

ReplyOutcome ClassifyReply(std::optional<std::uint32_t> valid_reply_type) {
  if (!valid_reply_type) return ReplyOutcome::kNone;
  switch (*valid_reply_type) {
    case mtSpoolAck: return ReplyOutcome::kSpoolAck;
    case mtClose:
    case mtDisconnect:
    case mtDenied: return ReplyOutcome::kRefusal;
    default: return ReplyOutcome::kOther;
  }
}

CustodyVerdict JudgeReply(MessageKind kind, ReplyOutcome reply, bool pairing_certain) {
  CustodyVerdict verdict;
  // A missing reply leaves the next frame, whenever it comes, unplaceable.
  verdict.doubt = reply == ReplyOutcome::kNone;
  if (kind == MessageKind::kHandshake || kind == MessageKind::kPoll) return verdict;

  verdict.fate = EventFate::kKept;
  if (!pairing_certain) return verdict;
  switch (reply) {
    case ReplyOutcome::kNone:
    case ReplyOutcome::kInvalid:
      return verdict;
    case ReplyOutcome::kSpoolAck:
      verdict.fate = EventFate::kSettled;
      return verdict;
    case ReplyOutcome::kRefusal:
    case ReplyOutcome::kOther:
      // A live event may be answered by anything that shows the server took
      // it; a refusal shows the opposite. A spool file is taken over only by
      // its acknowledgement.
      if (kind == MessageKind::kLiveEvent && reply == ReplyOutcome::kOther) {
        verdict.fate = EventFate::kSettled;
      } else if (kind == MessageKind::kSpoolFile) {
        verdict.refused = true;
      }
      return verdict;
  }
  return verdict;
}

std::string_view MessageKindName(MessageKind kind) {
  switch (kind) {
    case MessageKind::kLiveEvent: return "live event";
    case MessageKind::kSpoolFile: return "spool file";
    case MessageKind::kHandshake: return "handshake";
    case MessageKind::kPoll: return "poll";
  }
  return "?";
}

std::string_view ReplyOutcomeName(ReplyOutcome reply) {
  switch (reply) {
    case ReplyOutcome::kNone: return "no frame";
    case ReplyOutcome::kInvalid: return "wrong markers";
    case ReplyOutcome::kSpoolAck: return "mtSpoolAck";
    case ReplyOutcome::kRefusal: return "refusal";
    case ReplyOutcome::kOther: return "other valid reply";
  }
  return "?";
}

}  // namespace drvvzt
