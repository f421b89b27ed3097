// The per-call work of ThreadProfiler against a fake of the engine frame:
// span enable and disable, draining, call start and end, fibers, and the
// folds of the time figures.
// The engine's headers first: php.h redefines snprintf.
#include "fake_engine.h"

#include <gtest/gtest.h>
#include <time.h>

#include <memory>
#include <string>

#include "fiber_tracking.h"
#include "structs/profiler_calls.h"
#include "thread_state.h"
#include "util/clock.h"
#include "zorvanta_core.h"

using namespace zv;
using zv::test::FakeEngine;

namespace {

constexpr uint64_t kMs = 1000000;

class ThreadProfilerTest : public ::testing::Test {
 protected:
  std::unique_ptr<ThreadState> ts_ = std::make_unique<ThreadState>();
  ThreadProfiler& p() { return ts_->profiler; }
  FakeEngine engine_;

  void TearDown() override { p().reset(); }

  void start(zend_execute_data* ex) { p().record_symbol_start(*ts_, ex); }
  void end(zend_execute_data* ex) { p().record_symbol_end(*ts_, ex, nullptr); }
  SpanContainer& span(const char* name) { return *p().containers.at(name); }
  // The aggregate of the call path of these names (outermost first), or null.
  const SymbolAgg* agg(const char* span_name, std::initializer_list<const char*> path) {
    uint64_t h = 0;
    auto names = ts_->func_name_pool.borrow();
    for (const char* n : path) h = path_hash_step(h, names->intern(n));
    const AggregateMap& aggs = span(span_name).aggregates;
    auto it = aggs.find(h);
    return it == aggs.end() ? nullptr : &it->second;
  }
};

void sleep_ns(uint64_t ns) {
  timespec t{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
  while (nanosleep(&t, &t) != 0) {
  }
}

void spin_cpu_ns(uint64_t ns) {
  const uint64_t until = thread_cpu_ns() + ns;
  while (thread_cpu_ns() < until) {
  }
}

TEST_F(ThreadProfilerTest, EnableAndDisableKeepTheSpanListsAndCounts) {
  p().enable_span(*ts_, "a", flag::WALL_TIME);
  EXPECT_EQ(p().single_active, &span("a"));
  EXPECT_EQ(zorvanta_active_span_count, 1);
  p().enable_span(*ts_, "a", flag::CPU_TIME);  // already active: unchanged
  p().enable_span(*ts_, "b", flag::CPU_TIME | flag::PRECISE_CLOCK);
  EXPECT_EQ(p().single_active, nullptr);
  ASSERT_EQ(p().active_spans.size(), 2u);
  EXPECT_EQ(*p().active_spans[0].name, "a");  // activation order
  EXPECT_EQ(ts_->combined_feature_flags, flag::WALL_TIME | flag::CPU_TIME | flag::PRECISE_CLOCK);
  EXPECT_FALSE(span("a").measure_cpu);
  EXPECT_TRUE(span("b").measure_cpu);
  EXPECT_TRUE(span("b").precise_clock);

  // No open frame: a disable ends the span at once.
  p().disable_span(*ts_, "a");
  EXPECT_EQ(p().single_active, &span("b"));
  EXPECT_TRUE(p().draining_spans.empty());
  EXPECT_EQ(zorvanta_active_span_count, 1);
  EXPECT_EQ(ts_->combined_feature_flags, flag::CPU_TIME | flag::PRECISE_CLOCK);
  p().disable_span(*ts_, "never enabled");
  EXPECT_EQ(zorvanta_active_span_count, 1);
  p().disable_span(*ts_, "b");
  EXPECT_EQ(zorvanta_active_span_count, 0);
  EXPECT_EQ(ts_->combined_feature_flags, 0u);
  // The containers stay until reset; flags 0 means every feature.
  EXPECT_EQ(p().containers.size(), 2u);
  p().enable_span(*ts_, "all", 0);
  EXPECT_TRUE(span("all").measure_cpu);
  EXPECT_EQ(p().memory_span_count, 1u);
  p().disable_span(*ts_, "all");  // memory tracking leaves the engine's heap
  EXPECT_EQ(p().memory_span_count, 0u);
}

TEST_F(ThreadProfilerTest, CallStartAndEndMakeOneAggregatePerPath) {
  const zend_function* main_fn = engine_.user("main", "/app/index.php", 3);
  const zend_function* f_fn = engine_.user("f", "/app/f.php", 10);
  const zend_function* strlen_fn = engine_.internal("strlen");
  p().enable_span(*ts_, "s", flag::WALL_TIME | flag::PRECISE_CLOCK);
  zend_execute_data* m = engine_.frame(main_fn);
  start(m);
  for (int k = 0; k < 2; ++k) {  // f twice from main: one aggregate
    zend_execute_data* f = engine_.frame(f_fn);
    start(f);
    zend_execute_data* s = engine_.frame(strlen_fn);
    start(s);
    end(s);
    end(f);
  }
  zend_execute_data* direct = engine_.frame(strlen_fn);  // main's next callee is another function
  start(direct);
  end(direct);
  zend_execute_data* again = engine_.frame(f_fn);
  start(again);  // f recursing: its own path
  start(engine_.frame(f_fn));
  end(nullptr);
  end(again);
  EXPECT_EQ(span("s").frames.size(), 1u);
  EXPECT_EQ(span("s").call_path.size(), 1u);
  end(m);
  EXPECT_TRUE(span("s").frames.empty());
  EXPECT_TRUE(span("s").call_path.empty());

  const SymbolAgg* main_agg = agg("s", {"main"});
  const SymbolAgg* f_agg = agg("s", {"main", "f"});
  const SymbolAgg* s_agg = agg("s", {"main", "f", "strlen"});
  const SymbolAgg* ff_agg = agg("s", {"main", "f", "f"});
  const SymbolAgg* ms_agg = agg("s", {"main", "strlen"});
  ASSERT_TRUE(main_agg && f_agg && s_agg && ff_agg && ms_agg);
  EXPECT_EQ(span("s").aggregates.size(), 5u);
  EXPECT_EQ(ms_agg->count, 1u);
  EXPECT_EQ(ms_agg->parent, main_agg);
  EXPECT_EQ(main_agg->count, 1u);
  EXPECT_EQ(f_agg->count, 3u);  // twice, then the outer call of the recursion
  EXPECT_EQ(s_agg->count, 2u);
  EXPECT_EQ(ff_agg->count, 1u);
  // One caller link per aggregate.
  EXPECT_EQ(main_agg->parent, nullptr);
  EXPECT_EQ(f_agg->parent, main_agg);
  EXPECT_EQ(s_agg->parent, f_agg);
  EXPECT_EQ(ff_agg->parent, f_agg);
  EXPECT_EQ(ff_agg->depth, 3u);
  // Location of user functions; none for internal ones.
  ASSERT_TRUE(f_agg->file);
  EXPECT_EQ(std::string(*f_agg->file), "/app/f.php");
  EXPECT_EQ(f_agg->line, 10u);
  EXPECT_FALSE(s_agg->file);
  EXPECT_FALSE(s_agg->line);
  // Without the CPU flag the CPU figures keep their initial values.
  EXPECT_EQ(f_agg->cpu_sum_ns, 0u);
  EXPECT_EQ(f_agg->cpu_min_ns, kU64Max);
  EXPECT_LE(f_agg->wall_min_ns, f_agg->wall_max_ns);
}

TEST_F(ThreadProfilerTest, TwoSpansEachGetAFrame) {
  const zend_function* f_fn = engine_.internal("f");
  p().enable_span(*ts_, "one", flag::WALL_TIME);
  start(engine_.frame(f_fn));
  p().enable_span(*ts_, "two", flag::WALL_TIME);
  start(engine_.frame(f_fn));
  end(nullptr);
  end(nullptr);
  // "one" saw f -> f, "two" only the inner call (and the outer end closes
  // nothing there).
  EXPECT_EQ(span("one").aggregates.size(), 2u);
  EXPECT_EQ(span("two").aggregates.size(), 1u);
  EXPECT_EQ(agg("two", {"f"})->count, 1u);
  EXPECT_EQ(agg("one", {"f", "f"})->count, 1u);
  EXPECT_EQ(agg("one", {"f"})->count, 1u);
}

TEST_F(ThreadProfilerTest, ADisabledSpanDrainsUntilItsFramesAreClosed) {
  const zend_function* f_fn = engine_.internal("f");
  const zend_function* g_fn = engine_.internal("g");
  p().enable_span(*ts_, "s", flag::WALL_TIME);
  start(engine_.frame(f_fn));
  start(engine_.frame(g_fn));
  p().disable_span(*ts_, "s");
  EXPECT_EQ(zorvanta_active_span_count, 0);
  EXPECT_EQ(zorvanta_draining_span_count, 1);
  ASSERT_EQ(p().draining_spans.size(), 1u);
  // A call that starts while draining is not recorded.
  start(engine_.frame(f_fn));
  EXPECT_EQ(span("s").frames.size(), 2u);
  end(nullptr);  // closes g (the innermost open frame)
  EXPECT_EQ(zorvanta_draining_span_count, 1);
  EXPECT_EQ(agg("s", {"f", "g"})->count, 1u);
  end(nullptr);  // closes f: drained
  EXPECT_EQ(zorvanta_draining_span_count, 0);
  EXPECT_TRUE(p().draining_spans.empty());
  EXPECT_EQ(agg("s", {"f"})->count, 1u);
  end(nullptr);  // nothing left to close
  EXPECT_EQ(agg("s", {"f"})->count, 1u);

  // Enabled again while draining: active again, frames kept.
  p().enable_span(*ts_, "s", flag::WALL_TIME);
  start(engine_.frame(f_fn));
  p().disable_span(*ts_, "s");
  p().enable_span(*ts_, "s", flag::WALL_TIME);
  EXPECT_TRUE(p().draining_spans.empty());
  EXPECT_EQ(zorvanta_active_span_count, 1);
  end(nullptr);
  EXPECT_EQ(agg("s", {"f"})->count, 2u);

  // Draining beside another span, which is then the only active one: the
  // draining span still sees the end of its open frame.
  start(engine_.frame(f_fn));
  p().enable_span(*ts_, "t", flag::WALL_TIME);
  p().disable_span(*ts_, "s");
  EXPECT_EQ(p().single_active, &span("t"));
  EXPECT_EQ(zorvanta_draining_span_count, 1);
  start(engine_.frame(g_fn));
  end(nullptr);  // g: "t" only
  end(nullptr);  // f: "s" only, which is drained then
  EXPECT_EQ(zorvanta_draining_span_count, 0);
  EXPECT_EQ(agg("s", {"f"})->count, 3u);
  EXPECT_EQ(agg("t", {"g"})->count, 1u);

  // A reset ends a draining span with the rest.
  p().enable_span(*ts_, "s", flag::WALL_TIME);
  start(engine_.frame(f_fn));
  p().disable_span(*ts_, "t");
  p().disable_span(*ts_, "s");
  EXPECT_EQ(zorvanta_draining_span_count, 2);
  p().reset();
  EXPECT_TRUE(p().draining_spans.empty());
  EXPECT_TRUE(p().draining_names.empty());
  EXPECT_EQ(zorvanta_draining_span_count, 0);
  end(nullptr);
  EXPECT_TRUE(p().containers.empty());
}

TEST_F(ThreadProfilerTest, TheTimeFiguresFoldSumMinimumAndMaximum) {
  const zend_function* main_fn = engine_.internal("main");
  const zend_function* f_fn = engine_.internal("f");
  p().enable_span(*ts_, "s", flag::PRECISE_CLOCK | flag::CPU_TIME);
  // The calls' own clock readings lie between these: every figure is within
  // the window, exactly, however loaded the machine.
  const uint64_t wall_before = monotonic_ns(), cpu_before = thread_cpu_ns();
  start(engine_.frame(main_fn));
  start(engine_.frame(f_fn));
  end(nullptr);  // a short call
  start(engine_.frame(f_fn));
  sleep_ns(20 * kMs);  // a long call, mostly off the CPU
  end(nullptr);
  start(engine_.frame(f_fn));
  spin_cpu_ns(20 * kMs);  // a call that burns CPU
  end(nullptr);
  end(nullptr);
  const uint64_t wall_window = monotonic_ns() - wall_before, cpu_window = thread_cpu_ns() - cpu_before;
  ASSERT_NE(agg("s", {"main", "f"}), nullptr);
  const SymbolAgg& f = *agg("s", {"main", "f"});
  EXPECT_EQ(f.count, 3u);
  // Each bound holds on any machine: sleeping and spinning take at least
  // their 20 ms; the sum is at least the two of them.
  EXPECT_GE(f.wall_max_ns, 20 * kMs);
  EXPECT_LE(f.wall_min_ns, f.wall_max_ns);
  EXPECT_GE(f.wall_sum_ns, 40 * kMs);
  EXPECT_GE(f.wall_sum_ns, f.wall_max_ns + f.wall_min_ns);
  EXPECT_GE(f.cpu_max_ns, 20 * kMs);
  EXPECT_LE(f.cpu_min_ns, f.cpu_max_ns);
  EXPECT_GE(f.cpu_sum_ns, f.cpu_max_ns);
  const SymbolAgg& m = *agg("s", {"main"});
  EXPECT_EQ(m.count, 1u);
  EXPECT_GE(m.wall_sum_ns, f.wall_sum_ns);
  EXPECT_EQ(m.wall_min_ns, m.wall_sum_ns);
  EXPECT_EQ(m.wall_max_ns, m.wall_sum_ns);
  // Measured from each call's own start: main holds the three calls of f,
  // and no figure exceeds the window around them all.
  EXPECT_LE(m.wall_sum_ns, wall_window);
  EXPECT_LE(m.cpu_sum_ns, cpu_window);
  EXPECT_GE(m.cpu_sum_ns, f.cpu_sum_ns);
  EXPECT_LE(f.cpu_sum_ns, cpu_window);
}

TEST_F(ThreadProfilerTest, FibersKeepTheirOwnStacksWhichAreDroppedWhenEmpty) {
  int main_ctx = 0, fiber_a = 0, fiber_b = 0;
  // The main context and null are fiber 0; other contexts get ids of their own.
  zorvanta_fiber_resync = 1;
  EXPECT_EQ(fiber_tracking::activate_fiber_context(*ts_, &main_ctx, &main_ctx), 0u);
  EXPECT_EQ(zorvanta_fiber_resync, 0);
  EXPECT_EQ(fiber_tracking::activate_fiber_context(*ts_, nullptr, &main_ctx), 0u);
  const uint64_t a = fiber_tracking::activate_fiber_context(*ts_, &fiber_a, &main_ctx);
  EXPECT_NE(a, 0u);
  const uint64_t b = fiber_tracking::activate_fiber_context(*ts_, &fiber_b, &main_ctx);
  EXPECT_NE(b, 0u);
  EXPECT_NE(b, a);
  EXPECT_EQ(fiber_tracking::activate_fiber_context(*ts_, &fiber_a, &main_ctx), a);
  EXPECT_EQ(fiber_tracking::activate_fiber_context(*ts_, &main_ctx, &main_ctx), 0u);
  EXPECT_EQ(ts_->current_fiber_id, 0u);

  const zend_function* main_fn = engine_.internal("main");
  const zend_function* f_fn = engine_.internal("f");
  p().enable_span(*ts_, "s", flag::WALL_TIME);
  start(engine_.frame(main_fn));
  fiber_tracking::activate_fiber_context(*ts_, &fiber_a, &main_ctx);
  start(engine_.frame(f_fn));  // the fiber's first frame: its path starts here
  fiber_tracking::activate_fiber_context(*ts_, &main_ctx, &main_ctx);
  EXPECT_EQ(span("s").frames.size(), 1u);
  ASSERT_TRUE(span("s").fiber_frames);
  EXPECT_EQ(span("s").fiber_frames->at(a).size(), 1u);
  fiber_tracking::activate_fiber_context(*ts_, &fiber_a, &main_ctx);
  end(nullptr);
  // Emptied, the fiber's stacks are dropped.
  EXPECT_EQ(span("s").fiber_frames->count(a), 0u);
  ASSERT_TRUE(span("s").fiber_paths);
  EXPECT_EQ(span("s").fiber_paths->count(a), 0u);
  fiber_tracking::activate_fiber_context(*ts_, &main_ctx, &main_ctx);
  end(nullptr);
  EXPECT_TRUE(span("s").frames.empty());
  EXPECT_EQ(agg("s", {"f"})->count, 1u);  // not main -> f
  EXPECT_EQ(agg("s", {"main", "f"}), nullptr);
  EXPECT_EQ(agg("s", {"main"})->count, 1u);

  // A frame open only in a fiber keeps a disabled span draining.
  fiber_tracking::activate_fiber_context(*ts_, &fiber_b, &main_ctx);
  start(engine_.frame(f_fn));
  fiber_tracking::activate_fiber_context(*ts_, &main_ctx, &main_ctx);
  p().disable_span(*ts_, "s");
  EXPECT_EQ(zorvanta_draining_span_count, 1);
  fiber_tracking::activate_fiber_context(*ts_, &fiber_b, &main_ctx);
  end(nullptr);
  EXPECT_EQ(zorvanta_draining_span_count, 0);
  EXPECT_EQ(agg("s", {"f"})->count, 2u);
}

}  // namespace
