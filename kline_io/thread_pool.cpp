#include "detail/thread_pool.h"

#include <algorithm>
#include <new>
#include <utility>

#if !defined(_WIN32)
#include <signal.h>
#endif

namespace kline_io {
namespace detail {
namespace {

#if !defined(_WIN32)
// While it lives, the calling thread blocks every signal but those of a
// fault, so that the threads started meanwhile keep them blocked: a
// program's handlers run on its own threads, which can block them around
// what a handler must not see half done (the tool's temporary file). A
// worker that writes opens what a write raises itself (the tool's file
// layer: past the file size limit, to a closed pipe).
class OutsideSignalsBlocked {
 public:
  OutsideSignalsBlocked() {
    sigset_t set;
    sigfillset(&set);
    for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
      sigdelset(&set, fault);
    }
    m_blocked = pthread_sigmask(SIG_BLOCK, &set, &m_old) == 0;
  }
  ~OutsideSignalsBlocked() {
    if (m_blocked) pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
  }
  OutsideSignalsBlocked(const OutsideSignalsBlocked&) = delete;
  OutsideSignalsBlocked& operator=(const OutsideSignalsBlocked&) = delete;

 private:
  sigset_t m_old;
  bool m_blocked = false;
};
#endif

}  // namespace

ThreadPool::ThreadPool(std::size_t workers) {
  try {
    m_workers.reserve(workers);
  } catch (const std::bad_alloc&) {
    return;  // no worker: the jobs run on their callers
  }
#if !defined(_WIN32)
  const OutsideSignalsBlocked blocked;
#endif
  for (std::size_t i = 0; i < workers; ++i) {
    try {
      m_workers.emplace_back([this] { Serve(); });
    } catch (...) {
      break;  // the system gives no more threads (or no memory for one)
    }
  }
}

ThreadPool::~ThreadPool() {
  {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = true;
  }
  m_wake.notify_all();
  for (std::thread& worker : m_workers) worker.join();
}

std::size_t ThreadPool::DefaultWorkers() {
  const std::size_t hardware = std::thread::hardware_concurrency();
  return std::clamp<std::size_t>(hardware == 0 ? 1 : hardware - 1, 1, 8);
}

void ThreadPool::Serve() {
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      m_wake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
      if (m_queue.empty()) return;  // stopped, and every job is done
      job = std::move(m_queue.front());
      m_queue.pop_front();
    }
    Finish(job);
  }
}

bool ThreadPool::Push(Job& job) {
  if (m_workers.empty()) return false;
  {
    const std::lock_guard<std::mutex> lock(m_mutex);
    try {
      m_queue.push_back(std::move(job));
    } catch (const std::bad_alloc&) {
      return false;  // `job` is as it was: the queue's node came first
    }
    ++job.group->m_running;
  }
  m_wake.notify_one();
  return true;
}

void ThreadPool::Finish(Job& job) {
  std::exception_ptr raised;
  try {
    job.work();
  } catch (...) {
    raised = std::current_exception();
  }
  // What the job holds goes before its group may end: the group's owner
  // frees what the job points to once Wait returns.
  job.work = nullptr;
  job.group->Ended(raised);
}

JobGroup::~JobGroup() {
  try {
    Wait();
  } catch (...) {  // NOLINT(bugprone-empty-catch): the owner is leaving
  }
}

void JobGroup::Run(std::function<void()> work) {
  ThreadPool::Job job{std::move(work), this};
  if (m_pool != nullptr && m_pool->Push(job)) return;
  // Here: no pool, no worker, or no memory to queue it. Counted as running
  // so that Ended's bookkeeping is the same.
  if (m_pool != nullptr) {
    const std::lock_guard<std::mutex> lock(m_pool->m_mutex);
    ++m_running;
  } else {
    ++m_running;
  }
  ThreadPool::Finish(job);
}

void JobGroup::Ended(std::exception_ptr raised) {
  if (m_pool == nullptr) {
    --m_running;
    if (raised && !m_raised) m_raised = raised;
    return;
  }
  const std::lock_guard<std::mutex> lock(m_pool->m_mutex);
  --m_running;
  if (raised && !m_raised) m_raised = raised;
  m_pool->m_done.notify_all();
}

void JobGroup::Wait() {
  if (m_pool != nullptr) {
    std::unique_lock<std::mutex> lock(m_pool->m_mutex);
    m_pool->m_done.wait(lock, [this] { return m_running == 0; });
  }
  if (m_raised) {
    const std::exception_ptr raised = std::move(m_raised);
    m_raised = nullptr;
    std::rethrow_exception(raised);
  }
}

}  // namespace detail
}  // namespace kline_io
