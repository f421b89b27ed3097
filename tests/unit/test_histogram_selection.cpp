// Choice of the host samples for the document: window bounds, ordering and
// duplicates, thinning by the growing interval, the ring fallback.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "monitor_test_support.h"
#include "serialization/histogram_selection.h"
#include "structs/trace_window.h"

namespace zv {
namespace {

using test::sample_at;

SampleList samples(std::initializer_list<int32_t> times) {
  SampleList v;
  uint32_t marker = 1;
  for (int32_t t : times) v.push_back(sample_at(t, marker++));
  return v;
}

std::vector<int32_t> times_of(const SampleList& v) {
  std::vector<int32_t> out;
  for (const auto& s : v) out.push_back(s.t);
  return out;
}

struct SelectionCase {
  const char* name;
  int32_t start;
  std::optional<int32_t> end;
  std::initializer_list<int32_t> histogram;
  std::vector<int32_t> expected;
};

TEST(HistogramSelection, CasesFromTheWindowRules) {
  const SelectionCase cases[] = {
      {"mixed order, duplicate, outside samples", 1000, 1100,
       {1010, 400, 1000, 600, 1030, 1010, 1100, 1060, 1700, 1500, 1090},
       {-400, 0, 30, 60, 90, 100, 500}},
      {"last in-window sample added", 0, 1000, {0, 10, 20}, {0, 20}},
      {"nothing inside the bounds", 1000, 1100, {100, 2000, 499}, {}},
      {"single candidate before the start", 1000, 1100, {700}, {-300}},
      {"single candidate inside", 1000, 1100, {1050}, {50}},
      {"single candidate after the end", 1000, 1100, {1600}, {600}},
      {"bounds are inclusive", 1000, 1100, {499, 500, 1600, 1601}, {-500, 600}},
      {"start and end kept whatever next is", 1000, 1010, {1000, 1005, 1010}, {0, 10}},
      {"end absent", 5000, std::nullopt, {4999, 5000, 5010, 5030, 9000000}, {-1, 0, 30, 8995000}},
      {"start bound saturates", -2147483600, -2147483500, {-2147483648, -2147483600, -2147483000},
       {-48, 0, 600}},
      {"end bound saturates", 2147483000, 2147483600, {2147483000, 2147483647}, {0, 647}},
  };
  for (const SelectionCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(times_of(select_histogram_samples(c.start, c.end, samples(c.histogram))), c.expected);
  }
}

TEST(HistogramSelection, FirstOfEqualTimesWinsAndFiguresTravel) {
  SampleList h = samples({1020, 1000, 1020, 1000});  // markers 1..4
  h[0].net_rx = 77;
  SampleList out = select_histogram_samples(1000, 2000, h);
  ASSERT_EQ(times_of(out), (std::vector<int32_t>{0, 20}));
  EXPECT_EQ(out[0].sys_mem, 2u);  // the first 1000 in input order
  EXPECT_EQ(out[1].sys_mem, 1u);  // the first 1020
  EXPECT_EQ(out[1].net_rx, 77u);
}

TEST(HistogramSelection, ThinningFollowsTheGrowingInterval) {
  // One sample per millisecond over 130 s: consecutive kept samples inside
  // the window are at least the interval for the earlier one's age apart.
  SampleList h;
  for (int32_t t = 0; t <= 130000; ++t) h.push_back(sample_at(t));
  SampleList out = select_histogram_samples(0, 130000, h);
  ASSERT_GE(out.size(), 3u);
  EXPECT_EQ(out.front().t, 0);
  EXPECT_EQ(out.back().t, 130000);
  for (size_t i = 1; i + 1 < out.size(); ++i) {
    const int32_t prev = out[i - 1].t;
    EXPECT_EQ(out[i].t - prev, static_cast<int32_t>(sample_interval_ms(prev))) << "after " << prev;
  }
}

TEST(HistogramSelection, EmptyHistogramFallsBackToTheRing) {
  // Pushed newest first so that the ring's age rule keeps all of them.
  test::set_ring({6600, 6400, 6000, 5020, 5000, 4600, 4400});
  EXPECT_EQ(times_of(select_histogram_samples(5000, 6000, {})), (std::vector<int32_t>{-400, 0, 1000, 1400}));
  // A non-empty histogram is used even when none of it is in range.
  EXPECT_TRUE(select_histogram_samples(5000, 6000, samples({1})).empty());
  test::set_ring({});
  EXPECT_TRUE(select_histogram_samples(5000, 6000, {}).empty());
}

TEST(HistogramSelection, NoStartGivesNoColumns) {
  test::set_ring({10, 20});
  EXPECT_TRUE(downsample_histogram(std::nullopt, std::nullopt, samples({10})).is_empty());
  EXPECT_TRUE(downsample_histogram(std::nullopt, 50, {}).is_empty());
}

}  // namespace
}  // namespace zv
