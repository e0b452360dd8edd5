// Internal to kline_io: worker threads started once and kept for a whole
// run, to which the CSV loader, the block-by-block build and the CSV writer
// hand their jobs instead of starting threads of their own each time.
#ifndef KLINE_IO_DETAIL_THREAD_POOL_H_
#define KLINE_IO_DETAIL_THREAD_POOL_H_

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kline_io {
namespace detail {

class JobGroup;

class ThreadPool {
 public:
  // Starts up to `workers` threads, fewer when the system gives no more
  // (none at all is a pool too: its jobs run on the thread that hands them
  // over).
  explicit ThreadPool(std::size_t workers);
  // Waits for the jobs handed over, then joins every worker.
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // The threads started.
  std::size_t Workers() const { return m_workers.size(); }

  // The workers of a run that sizes its pool by the machine: one thread
  // fewer than the hardware's (the caller is one), at least 1, at most 8
  // (the memory of the blocks in flight grows with them).
  static std::size_t DefaultWorkers();

 private:
  friend class JobGroup;
  struct Job {
    std::function<void()> work;
    JobGroup* group;
  };
  void Serve();
  // Queues `job`; false when it could not be queued (no worker, no memory).
  bool Push(Job& job);
  // Runs `job` and tells its group, on whatever thread calls it.
  static void Finish(Job& job);

  std::mutex m_mutex;
  std::condition_variable m_wake;  // a job queued, or the pool ends
  std::condition_variable m_done;  // a group's job ended
  std::deque<Job> m_queue;
  bool m_stop = false;
  std::vector<std::thread> m_workers;
};

// Jobs handed to a pool and awaited together. The first exception that one
// of them raised is raised again by Wait.
class JobGroup {
 public:
  // `pool` null: every job runs in Run, on the calling thread.
  explicit JobGroup(ThreadPool* pool) : m_pool(pool) {}
  // Waits for the group's jobs (an exception they raised is dropped).
  ~JobGroup();
  JobGroup(const JobGroup&) = delete;
  JobGroup& operator=(const JobGroup&) = delete;

  // Hands `work` to a worker, or runs it here where none can take it.
  void Run(std::function<void()> work);
  // Waits until every job handed over has ended; raises the first
  // exception one raised, once.
  void Wait();

 private:
  friend class ThreadPool;
  void Ended(std::exception_ptr raised);

  ThreadPool* m_pool;
  std::size_t m_running = 0;  // jobs handed over and not ended
  std::exception_ptr m_raised;
};

}  // namespace detail
}  // namespace kline_io

#endif  // KLINE_IO_DETAIL_THREAD_POOL_H_
