// A thread of the replay's own that runs one job at a time beside the main
// thread: the main thread hands a job over, goes on with its own work, and
// waits for the job before it reads what the job made.
//
// Thread-safety: Start, Wait and the destructor are called by the one
// thread that owns the worker.
#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace state::cmd::state::stateless {

class ReplayWorker {
 public:
  // Starts the thread (SIGINT and SIGTERM blocked, as every thread of the
  // project).
  ReplayWorker();
  // Waits for the job in hand, then ends and joins the thread.
  ~ReplayWorker();
  ReplayWorker(const ReplayWorker&) = delete;
  ReplayWorker& operator=(const ReplayWorker&) = delete;

  // Hands job to the thread. REQUIRES: no job in hand (Wait returned since
  // the last Start).
  void Start(std::function<void()> job);
  // Returns once the job in hand is done (at once without one); an
  // exception the job threw is thrown here.
  void Wait();

 private:
  void loop();

  std::mutex mu_;
  std::condition_variable cv_;
  std::function<void()> job_;
  bool busy_ = false;
  bool stop_ = false;
  std::exception_ptr thrown_;
  std::thread thread_;
};

}  // namespace state::cmd::state::stateless
