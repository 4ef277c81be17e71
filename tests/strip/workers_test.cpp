// The run's one pool of workers: a job ends, every task of it run once,
// with however many threads the system gave, none included; a task may
// post more of its job; what a task raised reaches the caller who waits.

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>

#include "strip/workers.h"

namespace {

class WorkersTest : public ::testing::TestWithParam<size_t> {};

TEST_P(WorkersTest, AJobEndsWithEveryTaskAndTheTasksTheyPost) {
  Workers workers(GetParam());
  Workers::Job job;
  std::atomic<int> ran{0};
  for (int i = 0; i < 50; ++i)
    workers.Post(job, [&] {
      ++ran;
      workers.Post(job, [&] { ++ran; });
    });
  workers.Wait(job);
  EXPECT_EQ(ran, 100);
}

TEST_P(WorkersTest, WhatATaskRaisesReachesTheCallerOnceTheJobHasEnded) {
  Workers workers(GetParam());
  Workers::Job job;
  std::atomic<int> ran{0};
  for (int i = 0; i < 20; ++i)
    workers.Post(job, [&, i] {
      ++ran;
      if (i % 7 == 3) throw std::runtime_error("task " + std::to_string(i));
    });
  EXPECT_THROW(workers.Wait(job), std::runtime_error);
  EXPECT_EQ(ran, 20);
  // The job is spent: waiting again finds nothing left and nothing raised.
  EXPECT_NO_THROW(workers.Wait(job));
}

TEST_P(WorkersTest, WaitingForRoomRunsTasksUntilFewEnoughAreLeft) {
  Workers workers(GetParam());
  Workers::Job job;
  std::atomic<int> ran{0};
  for (int i = 0; i < 10; ++i) workers.Post(job, [&] { ++ran; });
  workers.WaitUntilAtMost(job, 3);
  EXPECT_GE(ran, 7);
  workers.Wait(job);
  EXPECT_EQ(ran, 10);
}

// No thread besides the caller's (as when the system starts none), one, three.
INSTANTIATE_TEST_SUITE_P(Threads, WorkersTest, ::testing::Values(0, 1, 3),
                         [](const auto& info) { return "threads_" + std::to_string(info.param); });

}  // namespace
