// The outbox's disk worker: a thread of its own that does the outbox's disk
// work (writes and their flushes, deletes, listing, reading the next spool
// file) whenever the outbox asks for it, so that no flush ever runs on the
// thread that reads the station line or on the server link's thread.
//
// Thread-safety: Start() and Stop() from the owner's thread; the wake-up the
// outbox is given may be called from any thread.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "outbox/outbox.h"

namespace drvvzt {

inline constexpr char kOutboxThreadName[] = "drvvzt-disk";

class OutboxWorker {
public:
  // Becomes the outbox's disk wake-up.
  explicit OutboxWorker(Outbox& outbox);
  ~OutboxWorker();  // Stop()
  OutboxWorker(const OutboxWorker&) = delete;
  OutboxWorker& operator=(const OutboxWorker&) = delete;

  void Start();
  // Ends the thread once the work under way is done; what is still pending
  // stays in the outbox (Outbox::Shutdown() does it).
  void Stop();

private:
  void Wake();
  void Run();

  Outbox& outbox_;
  std::mutex mutex_;
  std::condition_variable wake_cv_;
  bool wake_ = false;   // guarded by mutex_
  bool stop_ = false;   // guarded by mutex_
  std::thread thread_;
};

}  // namespace drvvzt
