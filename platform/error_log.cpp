// Appending numbered lines to "error.txt".
#include "platform/error_log.h"

#include <mutex>

#include "platform/diagnostics.h"
#include "platform/durable_file.h"
#include "platform/work_files.h"

namespace drvvzt {

// Joins the fixed prefix, the code in decimal and CR LF; code 21, for example, gives the prefix
// followed by "21\r\n".
std::string ErrorLogLine(int code) {
  // "ошибка №" in code page 1251.
  static constexpr char kPrefix[] = "\xEE\xF8\xE8\xE1\xEA\xE0\x20\xB9";
  return kPrefix + std::to_string(code) + "\r\n";
}

namespace {

// A function-local static shared by both writers below, so lines from either path never
// interleave.
std::mutex& LogMutex() {
  static std::mutex mutex;
  return mutex;
}

std::string ErrorLogPath(const std::string& dir) { return WorkFilePath(dir, kErrorLogFileName); }

}  // namespace

// The lock is held for the whole append, so another thread's line cannot land inside this one.
bool WriteErrorLog(const std::string& dir, int code) {
  std::lock_guard lock(LogMutex());
  return AppendToFile(ErrorLogPath(dir), ErrorLogLine(code));
}

void ReportErrorCode(const std::string& dir, int code) { ReportErrorCode(SystemFileSystem(), dir, code); }

void ReportErrorCode(FileSystem& fs, const std::string& dir, int code) {
  // Set by a failed append and cleared by the next success, so a run of failures reports only
  // once.
  static bool failing = false;  // guarded by LogMutex()
  const std::string path = ErrorLogPath(dir);
  std::lock_guard lock(LogMutex());
  const std::string line = ErrorLogLine(code);
  const SysError error = AppendToFile(
      fs, path,
      std::span(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()));
  if (error.ok()) {
    failing = false;
    return;
  }
  // A failure after an earlier one reports nothing more until an append succeeds.
  if (failing) return;
  failing = true;
  Report(Severity::kError, "code " + std::to_string(code) + " cannot be written to error.txt: " + error.Text());
}

}  // namespace drvvzt
