// The serial device layer's parts that are the same on every system: the
// fault table, the causes' texts and the wire time. The device itself is in
// serial_device_posix.cpp and serial_device_win32.cpp.
#include "platform/serial_device.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <mutex>
#include <vector>

namespace drvvzt {
namespace {

// --- The system-call table ------------------------------------------------
//
// Tests run as root, where no file refuses an open for lack of permission, and
// a vanished USB adapter cannot be staged on demand. So each system call is
// made through the system layer's SystemCall(name, ...), which first asks
// whether a test has armed a failure for that name. The check costs one
// relaxed atomic load while nothing is armed.

struct ArmedFailure {
  std::string call;
  int error_number;
  int after;
  int times;
};

std::mutex g_faults_mutex;
std::vector<ArmedFailure> g_faults;  // guarded by g_faults_mutex
std::atomic<bool> g_faults_armed{false};

// The administrator's texts (standard error); the operator's are in
// core/operator_texts.h.
struct CauseTexts {
  SerialOpenCause cause;
  const char* english;
};

constexpr CauseTexts kCauseTexts[] = {
    {SerialOpenCause::kNone, "opened"},
    {SerialOpenCause::kNoDevice, "no such device"},
    {SerialOpenCause::kPermission, "permission denied, add the user to group dialout"},
    {SerialOpenCause::kNotPermitted,
     "not permitted by a device policy or security module (e.g. the service's DeviceAllow=)"},
    {SerialOpenCause::kBusy, "held by another program"},
    {SerialOpenCause::kLineSettings, "line settings refused"},
    {SerialOpenCause::kOther, "cannot be opened"},
};

const CauseTexts& TextsFor(SerialOpenCause cause) {
  for (const CauseTexts& texts : kCauseTexts)
    if (texts.cause == cause) return texts;
  return kCauseTexts[std::size(kCauseTexts) - 1];
}

}  // namespace

const char* OpenCauseText(SerialOpenCause cause) { return TextsFor(cause).english; }

std::string OpenFailureMessage(const SysError& error) {
  return std::string(OpenCauseText(OpenCauseOf(error))) + " (" + error.Text() + ")";
}

namespace serial_faults {

void Fail(std::string_view call, int error_number, int after, int times) {
  std::lock_guard lock(g_faults_mutex);
  g_faults.push_back({std::string(call), error_number, after, times});
  g_faults_armed.store(true, std::memory_order_relaxed);
}

void Clear() {
  std::lock_guard lock(g_faults_mutex);
  g_faults.clear();
  g_faults_armed.store(false, std::memory_order_relaxed);
}

bool Take(std::string_view call, int& error_number) {
  if (!g_faults_armed.load(std::memory_order_relaxed)) return false;
  std::lock_guard lock(g_faults_mutex);
  auto it = std::find_if(g_faults.begin(), g_faults.end(),
                         [&](const ArmedFailure& f) { return f.call == call; });
  if (it == g_faults.end()) return false;
  if (it->after > 0) {
    --it->after;
    return false;
  }
  error_number = it->error_number;
  if (--it->times <= 0) g_faults.erase(it);
  g_faults_armed.store(!g_faults.empty(), std::memory_order_relaxed);
  return true;
}

}  // namespace serial_faults

int SerialDevice::WireTimeMs(std::uint32_t count) const {
  // 10 bits a character: start, 8 data, stop.
  const std::uint64_t ms = (static_cast<std::uint64_t>(count) * 10 * 1000 + baud_ - 1) / baud_;
  return static_cast<int>(std::clamp<std::uint64_t>(ms, 1, INT_MAX));
}

}  // namespace drvvzt
