// How many spool files wait at one location, and since when: the count and the
// modification time of the oldest, consistent with each other at every count
// (whenever files are counted, the oldest one's time is known).
//
// Looking at every file costs a stat each, too much every 2 s for a spool of
// 100,000 files. So a full count stats them all and remembers the oldest
// 16,384 of them; a quick count lists the names only, then stats the
// remembered files oldest first until it finds one still there. Forwarding
// takes files oldest first, so that is nearly always the first or one of the
// next; files the driver adds are younger anyway. Only when none of the
// remembered files is left does a quick count become a full one. Older files
// copied in from elsewhere are seen at the next full count.
//
// A location that cannot be listed counts as empty (the forwarder reports it).
//
// Not thread-safe: one owner calls it.
#pragma once

#include <cstddef>
#include <ctime>
#include <deque>
#include <optional>
#include <string>

#include "platform/file_system.h"
#include "outbox/spool_store.h"

namespace drvvzt {

inline constexpr std::size_t kSpoolCensusRemembered = 16384;

struct SpoolCount {
  std::size_t files = 0;
  std::optional<std::time_t> oldest;  // set whenever files > 0
};

class SpoolCensus {
public:
  // prefix: a spool location (a directory only when it ends with "/").
  explicit SpoolCensus(std::string prefix, FileSystem& fs = SystemFileSystem(),
                       std::size_t remembered = kSpoolCensusRemembered);

  // full: every file is looked at; otherwise the names and as few files as
  // it takes.
  SpoolCount Count(bool full);

private:
  SpoolCount FullCount();
  // The modification time of the oldest remembered file still there.
  std::optional<std::time_t> RememberedOldest();

  FileSystem& fs_;
  SpoolStore store_;
  const std::size_t remembered_;
  std::string directory_part_;       // of the remembered files' paths
  std::deque<std::string> oldest_;   // names, oldest first
};

}  // namespace drvvzt
