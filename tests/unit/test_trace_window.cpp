// The trace window: the interval function, start/end with seeding and
// boundary samples, the retention thread (its name, its feeding, its stop)
// and fork safety of the window's histogram.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <vector>

#include "monitor_test_support.h"
#include "structs/trace_window.h"

namespace zv {
namespace {

using test::freeze_clock_at_zero;
using test::set_ring;
using test::threads_named;

const char kRetentionName[] = "zorvanta-trace-";

std::vector<int32_t> times_of(const SampleList& v) {
  std::vector<int32_t> out;
  for (const auto& s : v) out.push_back(s.t);
  return out;
}

TEST(SampleInterval, Table) {
  const struct {
    int32_t age;
    uint64_t interval;
  } cases[] = {
      {INT32_MIN, 25}, {-5, 25},        {0, 25},          {1000, 69},       {10000, 489},
      {60000, 3613},   {120000, 10000}, {720000, 20000},  {3064132, 299999}, {3064133, 300000},
      {2147483647, 300000},
  };
  for (const auto& c : cases) EXPECT_EQ(sample_interval_ms(c.age), c.interval) << "age " << c.age;
  // Never shrinks with age.
  for (int32_t age = 0; age < 3100000; age += 997)
    ASSERT_LE(sample_interval_ms(age), sample_interval_ms(age + 997)) << "age " << age;
}

class TraceWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    monitor::stop_monitor();
    set_ring({});
  }
  void TearDown() override {
    detail::retention_hold_hook.store(nullptr);
    test::clear_clock_origin();
  }
};

TEST_F(TraceWindowTest, EnableAndDisableInOneMillisecond) {
  freeze_clock_at_zero();
  set_ring({-30, -5});
  TraceWindow w;
  w.on_enable();
  ASSERT_EQ(w.start_ms(), 0);
  EXPECT_FALSE(w.end_ms());
  w.on_last_disable();
  EXPECT_EQ(w.end_ms(), 0);
  // The seed, then the start boundary (the newest sample re-stamped); the
  // end boundary has the same time and is not appended.
  SampleList h = w.histogram_copy();
  ASSERT_EQ(times_of(h), (std::vector<int32_t>{-30, -5, 0}));
  EXPECT_EQ(h[2].sys_mem, h[1].sys_mem);
  EXPECT_FALSE(w.retention_running());
}

TEST_F(TraceWindowTest, EmptyRingThenRetentionFeedsOnlyNewSamples) {
  freeze_clock_at_zero();
  TraceWindow w;
  w.on_enable();
  EXPECT_TRUE(w.histogram_copy().empty());
  EXPECT_TRUE(w.retention_running());
  test::push_ring(-3, 7);  // older than the start: never taken by the thread
  usleep(120000);
  EXPECT_TRUE(w.histogram_copy().empty());
  test::push_ring(5, 8);
  ASSERT_TRUE(test::eventually([&] { return !w.histogram_copy().empty(); }));
  SampleList h = w.histogram_copy();
  ASSERT_EQ(times_of(h), (std::vector<int32_t>{5}));
  EXPECT_EQ(h[0].sys_mem, 8u);
  // Not appended again while it is the newest.
  usleep(80000);
  EXPECT_EQ(w.histogram_copy().size(), 1u);
}

TEST_F(TraceWindowTest, RetentionThreadLivesExactlyWhileTheWindowIsOpen) {
  // No window is open here; one joined by an earlier test may still be listed.
  const int before = test::settles_to(0, [] { return threads_named(kRetentionName); });
  // A stop joins the thread; it may stay listed for a moment after that.
  const auto retention_threads = [&](int want) {
    return test::settles_to(want, [] { return threads_named(kRetentionName); });
  };
  {
    TraceWindow w;
    w.on_enable();
    EXPECT_EQ(retention_threads(before + 1), before + 1);
    w.on_enable();  // already open: no second thread
    EXPECT_EQ(retention_threads(before + 1), before + 1);
    w.on_last_disable();
    EXPECT_EQ(retention_threads(before), before);
    w.on_enable();  // ended window: a new one with a new thread
    EXPECT_EQ(retention_threads(before + 1), before + 1);
    w.reset();
    EXPECT_EQ(retention_threads(before), before);
    EXPECT_FALSE(w.has_start());
    w.on_enable();
    EXPECT_EQ(retention_threads(before + 1), before + 1);
  }  // the destructor stops it
  EXPECT_EQ(retention_threads(before), before);
}

TEST_F(TraceWindowTest, NewWindowAfterEndStartsAFreshHistogram) {
  set_ring({10});
  test::set_clock_origin_ms_ago(100);
  TraceWindow w;
  w.on_enable();
  const int32_t first_start = *w.start_ms();
  EXPECT_GE(first_start, 100);
  w.on_last_disable();
  SampleList first = w.histogram_copy();
  ASSERT_GE(first.size(), 2u);  // seed 10, start boundary
  EXPECT_EQ(first[0].t, 10);
  usleep(3000);
  set_ring({20});
  w.on_enable();
  EXPECT_FALSE(w.end_ms());
  EXPECT_GT(*w.start_ms(), first_start);
  SampleList second = w.histogram_copy();
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[0].t, 20);  // the old samples are gone
  EXPECT_EQ(second[1].t, *w.start_ms());
  w.reset();
  EXPECT_TRUE(w.histogram_copy().empty());
  EXPECT_FALSE(w.start_ms());
  EXPECT_FALSE(w.end_ms());
}

TEST_F(TraceWindowTest, CaptureBoundarySampleRules) {
  set_ring({-100});
  TraceWindow idle;
  idle.capture_boundary_sample(true, 50);  // no start: nothing
  EXPECT_TRUE(idle.histogram_copy().empty());

  freeze_clock_at_zero();
  TraceWindow w;
  w.on_enable();  // start 0: seed -100, boundary 0
  const size_t n = w.histogram_copy().size();
  w.capture_boundary_sample(false, 40);  // no end
  w.capture_boundary_sample(true, -1);   // end before start
  w.capture_boundary_sample(true, 0);    // not newer than the last sample
  EXPECT_EQ(w.histogram_copy().size(), n);
  w.capture_boundary_sample(true, 40);
  w.capture_boundary_sample(true, 40);  // twice at one time: once
  EXPECT_EQ(times_of(w.histogram_copy()), (std::vector<int32_t>{-100, 0, 40}));
}

// A fork while the retention thread holds the histogram's lock must not
// leave the child's copy of that lock held: the child's disable, copy,
// reset and next window would hang.
TEST_F(TraceWindowTest, ForkWhileRetentionHoldsTheHistogramLock) {
  freeze_clock_at_zero();
  set_ring({0});  // the thread takes the lock on every pass
  detail::retention_hold_hook.store([] { usleep(20000); });
  TraceWindow w;
  w.on_enable();
  ASSERT_TRUE(w.retention_running());
  for (int i = 0; i < 12; ++i) {
    usleep(3000 + 1000 * i);
    int rc = test::run_in_child(
        [&] {
          detail::retention_hold_hook.store(nullptr);
          if (w.histogram_copy().empty()) return 2;
          w.on_last_disable();  // the inherited worker: no thread to wait for
          if (w.retention_running()) return 3;
          w.on_enable();  // a window of the child's own, with its own thread
          if (!w.retention_running() || threads_named(kRetentionName) != 1) return 4;
          w.reset();
          return test::settles_to(0, [] { return threads_named(kRetentionName); }) == 0 ? 0 : 5;
        },
        5);
    ASSERT_EQ(rc, 0) << "fork " << i << (rc == -SIGALRM ? ": the child hung" : "");
  }
  EXPECT_TRUE(w.retention_running());
  w.on_last_disable();
}

TEST_F(TraceWindowTest, ChildOfAnOpenWindowOnlyForgetsTheThread) {
  set_ring({1, 2, 3});
  TraceWindow w;
  w.on_enable();
  const SampleList parent_view = w.histogram_copy();
  int rc = test::run_in_child([&] {
    // The inherited window is still open, with the parent's samples.
    if (!w.has_start() || w.end_ms()) return 2;
    if (w.histogram_copy() != parent_view) return 3;
    w.on_last_disable();
    return w.end_ms() ? 0 : 4;
  });
  EXPECT_EQ(rc, 0);
  // The parent's thread is untouched by the child's stop.
  EXPECT_TRUE(w.retention_running());
  EXPECT_EQ(test::settles_to(1, [] { return threads_named(kRetentionName); }), 1);
}

}  // namespace
}  // namespace zv
