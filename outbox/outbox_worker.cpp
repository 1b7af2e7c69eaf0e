// The outbox's disk worker thread; see outbox_worker.h.
#include "outbox/outbox_worker.h"

#include "platform/thread_name.h"

namespace drvvzt {

OutboxWorker::OutboxWorker(Outbox& outbox) : outbox_(outbox) {
  // Every disk wake-up the outbox sends from now on lands in Wake(). The destructor joins the
  // thread first and only then clears the wake-up, so no later wake reaches a destroyed worker.
  outbox_.SetWakeDisk([this] { Wake(); });
}

OutboxWorker::~OutboxWorker() {
  Stop();
  outbox_.SetWakeDisk({});
}

void OutboxWorker::Start() {
  // A second Start() while the thread runs does nothing. Resetting stop_ lets a worker that was
  // stopped run again.
  if (thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stop_ = false;
  }
  thread_ = std::thread([this] { Run(); });
}

void OutboxWorker::Stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_cv_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void OutboxWorker::Wake() {
  {
    std::lock_guard lock(mutex_);
    wake_ = true;
  }
  wake_cv_.notify_one();
}

void OutboxWorker::Run() {
  SetCurrentThreadName(kOutboxThreadName);
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      // stop_ is checked before wake_, so a stopped worker never starts another round. wake_ is
      // cleared before DoDiskWork(), so a wake that arrives during the work causes one more round
      // instead of being lost.
      wake_cv_.wait(lock, [this] { return wake_ || stop_; });
      if (stop_) return;
      wake_ = false;
    }
    outbox_.DoDiskWork();
  }
}

}  // namespace drvvzt
