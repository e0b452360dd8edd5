// The pool of workers that the loaders, the passes and the writer share:
// every job runs once and has ended when Wait returns, jobs handed over by
// jobs included; an exception comes back to Wait; without a worker, jobs
// run on the thread that hands them over.
#include "detail/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using kline_io::detail::JobGroup;
using kline_io::detail::ThreadPool;

TEST(KlineIoThreadPool, EveryJobRunsOnceAndHasEndedWhenWaitReturns) {
  for (const std::size_t workers : {0u, 1u, 4u}) {
    SCOPED_TRACE(workers);
    ThreadPool pool(workers);
    EXPECT_EQ(pool.Workers(), workers);
    for (int round = 0; round < 50; ++round) {
      std::vector<int> runs(64, 0);  // unsynchronized: Wait must order them
      std::atomic<int> nested{0};
      JobGroup group(&pool);
      for (std::size_t i = 0; i < runs.size(); ++i) {
        group.Run([&runs, &nested, &group, i] {
          ++runs[i];
          if (i % 3 == 0) group.Run([&nested] { ++nested; });
        });
      }
      group.Wait();
      for (std::size_t i = 0; i < runs.size(); ++i) ASSERT_EQ(runs[i], 1) << i;
      ASSERT_EQ(nested.load(), 22);
    }
  }
}

TEST(KlineIoThreadPool, WithoutAWorkerJobsRunOnTheCaller) {
  ThreadPool none(0);
  for (ThreadPool* pool : {&none, static_cast<ThreadPool*>(nullptr)}) {
    JobGroup group(pool);
    std::thread::id ran;
    group.Run([&ran] { ran = std::this_thread::get_id(); });
    EXPECT_EQ(ran, std::this_thread::get_id());  // before Wait
    group.Wait();
  }
}

TEST(KlineIoThreadPool, AnExceptionOfAJobComesBackToWaitOnce) {
  for (const std::size_t workers : {0u, 3u}) {
    SCOPED_TRACE(workers);
    ThreadPool pool(workers);
    JobGroup group(&pool);
    std::atomic<int> ran{0};
    for (int i = 0; i < 20; ++i) {
      group.Run([&ran, i] {
        ++ran;
        if (i == 7) throw std::runtime_error("job 7");
      });
    }
    try {
      group.Wait();
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "job 7");
    }
    EXPECT_EQ(ran.load(), 20);  // the others ran all the same
    group.Wait();               // raised once
    group.Run([&ran] { ++ran; });
    group.Wait();
    EXPECT_EQ(ran.load(), 21);
  }
}

// Groups of several threads share one pool; each waits for its own jobs.
TEST(KlineIoThreadPool, GroupsOfSeveralThreadsShareAPool) {
  ThreadPool pool(3);
  std::vector<std::thread> callers;
  std::atomic<bool> wrong{false};
  for (int c = 0; c < 4; ++c) {
    callers.emplace_back([&pool, &wrong] {
      for (int round = 0; round < 100; ++round) {
        std::vector<int> runs(8, 0);
        JobGroup group(&pool);
        for (int& run : runs) group.Run([&run] { ++run; });
        group.Wait();
        for (const int run : runs) wrong = wrong || run != 1;
      }
    });
  }
  for (std::thread& caller : callers) caller.join();
  EXPECT_FALSE(wrong.load());
}

}  // namespace
