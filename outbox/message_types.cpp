// Names of the message types; see message_types.h.
#include "outbox/message_types.h"

namespace drvvzt {

// Maps each known code to the spelling of its constant: the codes declared in message_types.h,
// plus mtStationEvent from the station record's header.
std::string_view MessageTypeName(std::uint32_t msg_type) {
  switch (msg_type) {
    case mtPoll: return "mtPoll";
    case mtRegister: return "mtRegister";
    case mtAccepted: return "mtAccepted";
    case mtPing: return "mtPing";
    case mtDenied: return "mtDenied";
    case mtDisconnect: return "mtDisconnect";
    case mtClose: return "mtClose";
    case mtPingReply: return "mtPingReply";
    case mtPortState: return "mtPortState";
    case mtVersion: return "mtVersion";
    case mtFirstNumber: return "mtFirstNumber";
    case mtStationEvent: return "mtStationEvent";
    case mtSpoolAck: return "mtSpoolAck";
    // Any other 32-bit value, such as an unlisted reply type, yields "unknown" instead of failing.
    default: return "unknown";
  }
}

}  // namespace drvvzt
