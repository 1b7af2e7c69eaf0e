// The ways drvvzt.ini changes under a running driver, as tests replay them:
// an editor that saves in place (truncate, then write), a writer that renames
// a new file over the old one, and a wall clock the tests move by hand.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

#include "platform/ini_snapshot.h"
#include "tests/support/file_times.h"

namespace drvvzt::testing {

inline constexpr std::int64_t kNsPerMs = 1'000'000;
inline constexpr std::int64_t kNsPerSecond = 1'000'000'000;

class FakeWallClock {
public:
  // Starts at the real time, so that files written without a chosen
  // modification time count as written just now.
  FakeWallClock() : now_ns_(SystemWallClockNs()) {}
  std::int64_t Now() const { return now_ns_.load(); }
  void AdvanceMs(std::int64_t ms) { now_ns_.fetch_add(ms * kNsPerMs); }
  WallClockNs Function() {
    return [this] { return now_ns_.load(); };
  }

private:
  std::atomic<std::int64_t> now_ns_;
};

// Truncates and writes the existing file (same identity), as an editor saving
// in place does; text may be only the first part of what the editor will write.
inline void RewriteInPlace(const std::string& path, const std::string& text,
                           std::int64_t modified_ns) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("open " + path);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  if (!out) throw std::runtime_error("write " + path);
  SetModificationTime(path, modified_ns);
}

// A new file renamed over path: a new inode, complete at once.
inline void ReplaceByRename(const std::string& path, const std::string& text,
                            std::int64_t modified_ns) {
  const std::string temporary = path + ".new";
  std::FILE* out = std::fopen(temporary.c_str(), "wb");
  if (out == nullptr) throw std::runtime_error("fopen " + temporary);
  std::fwrite(text.data(), 1, text.size(), out);
  std::fclose(out);
  SetModificationTime(temporary, modified_ns);
  // std::rename does not replace a file on Windows; this does, on every system.
  std::error_code error;
  std::filesystem::rename(temporary, path, error);
  if (error) throw std::runtime_error("rename " + path + ": " + error.message());
}

}  // namespace drvvzt::testing
