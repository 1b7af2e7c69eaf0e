// Posting calls to the driver's thread, waiting for them or not; see loop_hand_off.h.
#include "platform/loop_hand_off.h"

#include <condition_variable>
#include <mutex>

#include "platform/diagnostics.h"

namespace drvvzt {

// Lives as long as the longest of the hand-off and every posted call, so a call
// the window runs late (after the link thread gave up) still finds it.
struct LoopHandOff::Shared {
  std::mutex mutex;
  std::condition_variable changed;
  bool stop = false;
  FailureReport failures{Severity::kError, "a call handed to the driver's thread failed"};
};

namespace {

// The part of one posted call that the waiter and the window share.
struct Pending {
  bool done = false;
};

// A call that throws counts as having run; nothing crosses the event loop,
// and the cause goes to standard error.
void RunCaught(const LoopHandOff::Call& call, FailureReport& failures) {
  try {
    call();
  } catch (...) {
    failures.Caught();
  }
}

}  // namespace

LoopHandOff::LoopHandOff(PostFn post) : post_(std::move(post)), shared_(std::make_shared<Shared>()) {}

LoopHandOff::~LoopHandOff() { RequestStop(); }

bool LoopHandOff::Run(Call call) {
  if (StopRequested()) return false;
  if (!post_) {
    RunCaught(call, shared_->failures);
    return true;
  }
  auto shared = shared_;
  auto pending = std::make_shared<Pending>();
  Queue([shared, pending, call = std::move(call)] {
    RunCaught(call, shared->failures);
    {
      std::lock_guard lock(shared->mutex);
      pending->done = true;
    }
    shared->changed.notify_all();
  });
  std::unique_lock lock(shared->mutex);
  shared->changed.wait(lock, [&] { return pending->done || shared->stop; });
  return pending->done;
}

bool LoopHandOff::Post(Call call) {
  if (StopRequested()) return false;
  if (!post_) {
    RunCaught(call, shared_->failures);
    return true;
  }
  Queue(std::move(call));
  return true;
}

// The window runs the call only if stop has not been requested by then.
void LoopHandOff::Queue(Call call) {
  post_([shared = shared_, call = std::move(call)] {
    {
      std::lock_guard lock(shared->mutex);
      if (shared->stop) return;
    }
    RunCaught(call, shared->failures);
  });
}

void LoopHandOff::RequestStop() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stop = true;
  }
  shared_->changed.notify_all();
}

bool LoopHandOff::StopRequested() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->stop;
}

}  // namespace drvvzt
