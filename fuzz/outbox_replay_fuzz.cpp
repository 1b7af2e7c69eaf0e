// Fuzz target: the outbox's replay over a spool directory holding one spool
// file made of the input, with the link up. The file's message must go out as
// read (type from its first four bytes, the rest as body), or the file must
// be set aside as bad when it is shorter than a message type; it is not sent
// again until its reply is read, and its acknowledgement removes it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "fuzz/fuzz_work_dir.h"
#include "outbox/outbox.h"
#include "platform/bytes.h"
#include "platform/clock.h"

namespace {

using namespace drvvzt;

class StillTick final : public TickClock {
public:
  std::uint32_t NowTick() override { return 100000; }
};

class FixedClock final : public DateTimeClock {
public:
  double Now() override { return 46000.25; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string dir = drvvzt::fuzz::WorkDir("replay-fuzz");
  const std::string spool = dir + "/spool/";
  std::filesystem::remove_all(spool);
  std::filesystem::create_directories(spool);
  const std::string path = spool + "5265C00.dd8";
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
  std::fclose(file);

  StillTick tick;
  FixedClock clock;
  OutboxSettings settings;
  settings.spool_prefix = spool;
  settings.error_dir = dir;
  Outbox outbox(settings, SystemFileSystem(), tick, clock);
  outbox.LinkUp();
  outbox.DoDiskWork();
  const std::optional<OutboxMessage> sent = outbox.Next();
  if (size < 4) {
    if (sent) std::abort();
    if (!std::filesystem::exists(path + ".bad")) std::abort();
    return 0;
  }
  if (!sent || sent->kind != MessageKind::kSpoolFile) std::abort();
  if (sent->type != GetU32(std::span(data, 4), 0)) std::abort();
  if (sent->body.size() != size - 4 || (size > 4 && std::memcmp(sent->body.data(), data + 4, size - 4) != 0)) {
    std::abort();
  }
  outbox.Written(sent->token, 1);
  outbox.DoDiskWork();
  if (outbox.Next()) std::abort();  // one spool file at a time, until its reply
  outbox.ReplyRead(ReplyOutcome::kSpoolAck);
  outbox.DoDiskWork();
  if (std::filesystem::exists(path)) std::abort();
  return 0;
}
