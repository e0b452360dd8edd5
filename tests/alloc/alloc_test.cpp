// Every allocation that the library makes is made to fail in turn, and what
// the caller is left with is checked: no leak, no half-changed bar, the
// exception unchanged.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <new>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "qoDUVoriZodo.h"
#include "qoDuzudIvo2.h"
#include "test_support.h"

namespace {

// Allocation state of the whole program. No threads allocate while a test
// has a failure armed.
long g_nLive = 0;       // allocations made here and not yet released
long g_nMade = 0;       // allocations made here since the program started
long g_nCountdown = 0;  // > 0: the allocation that brings it to 0 fails
bool g_bFired = false;  // the armed failure has happened

// While g_bRecording, each allocation and release is recorded in order, in
// storage of its own (recording must not allocate).
struct Event {
  bool bAllocation;
  void* p;
  std::size_t nSize;  // allocations only
};
bool g_bRecording = false;
Event g_events[64];
std::size_t g_nEvents = 0;

void Note(bool bAllocation, void* p, std::size_t nSize) {
  if (g_bRecording && g_nEvents < std::size(g_events)) {
    g_events[g_nEvents++] = {bAllocation, p, nSize};
  }
}

void* Allocate(std::size_t nSize, bool bThrow) {
  if (g_nCountdown > 0 && --g_nCountdown == 0) {
    g_bFired = true;
    if (bThrow) throw std::bad_alloc();
    return nullptr;
  }
  void* p = std::malloc(nSize ? nSize : 1);
  if (!p) {
    if (bThrow) throw std::bad_alloc();
    return nullptr;
  }
  ++g_nLive;
  ++g_nMade;
  Note(true, p, nSize);
  return p;
}

void Release(void* p) {
  if (!p) return;
  --g_nLive;
  Note(false, p, 0);
  std::free(p);
}

}  // namespace

void* operator new(std::size_t nSize) { return Allocate(nSize, true); }
void* operator new[](std::size_t nSize) { return Allocate(nSize, true); }
void* operator new(std::size_t nSize, const std::nothrow_t&) noexcept {
  return Allocate(nSize, false);
}
void* operator new[](std::size_t nSize, const std::nothrow_t&) noexcept {
  return Allocate(nSize, false);
}
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }

namespace {

using DUVoriZodo::CTAData;
using DUVoriZodo::kNoVolume;

// From now on the k-th allocation fails (k >= 1), once.
void FailAllocation(long k) {
  g_bFired = false;
  g_nCountdown = k;
}

// Stops an armed failure; true if it happened.
bool Disarm() {
  g_nCountdown = 0;
  return g_bFired;
}

// Runs attempt(k) for k = 1, 2, ... with the k-th allocation failing, until an
// attempt completes because it made fewer than k allocations. attempt returns
// true when the operation completed and false when it ended in the failure.
// Returns the number of attempts that ended in the failure.
template <class Attempt>
long FailEachAllocation(Attempt attempt) {
  for (long k = 1; k < 10000; ++k) {
    if (attempt(k)) return k - 1;
  }
  ADD_FAILURE() << "the operation never completed";
  return -1;
}

// Runs op with the k-th allocation failing. Returns true if op completed (and
// then no failure may have happened: nothing may swallow it), false if the
// failure reached here as std::bad_alloc itself.
template <class Op>
bool Attempt(long k, Op op) {
  FailAllocation(k);
  try {
    op();
  } catch (const std::bad_alloc& e) {
    const bool bFired = Disarm();
    EXPECT_TRUE(bFired) << "a std::bad_alloc not raised by the allocator";
    EXPECT_TRUE(typeid(e) == typeid(std::bad_alloc))
        << "the exception was replaced by " << typeid(e).name();
    return false;
  }
  EXPECT_FALSE(Disarm()) << "allocation " << k
                         << " failed, yet the operation completed";
  return true;
}

void ExpectBar(const CTAData& bar, const test_support::Bar& scalars,
               const std::vector<double>& values) {
  EXPECT_EQ(test_support::BarOf(bar), scalars);
  for (unsigned i = 0; i < values.size(); ++i) {
    EXPECT_EQ(bar.GetValue(i), values[i]) << "position " << i;
  }
}

TEST(AllocationFailure, HookIsActive) {
  // The library's own allocations must come through the functions above.
  const long nBefore = g_nLive;
  {
    CTAData bar(1, std::vector<double>{1.0});
    bar.SetValue(2.0, 5);
    EXPECT_GT(g_nLive, nBefore);
  }
  EXPECT_EQ(g_nLive, nBefore);
  EXPECT_FALSE(Attempt(1, [] { CTAData bar(1, std::vector<double>{1.0}); }));
}

TEST(AllocationFailure, ConstructorsLeaveNothingAllocated) {
  const std::vector<double> values{1.5, 2.5, 3.5};
  const CTAData source(1, 2, 3, 4, 5, 6, 7.0, values);
  struct Case {
    const char* name;
    void (*construct)(const std::vector<double>&, const CTAData&);
    bool bAllocates;
  };
  const Case cases[] = {
      {"copy",
       [](const std::vector<double>&, const CTAData& from) {
         CTAData bar(from);
         EXPECT_EQ(bar.GetValue(2), 3.5);
       },
       true},
      {"copy without values",
       [](const std::vector<double>&, const CTAData&) {
         const CTAData from(1, 2, 3, 4, 5, 6, 7.0);
         CTAData bar(from);
       },
       false},
      {"date and values",
       [](const std::vector<double>& v, const CTAData&) {
         CTAData bar(9, v);
         EXPECT_EQ(bar.GetValue(2), 3.5);
       },
       true},
      {"seven scalars and values",
       [](const std::vector<double>& v, const CTAData&) {
         CTAData bar(1, 2, 3, 4, 5, 6, 7.0, v);
         EXPECT_EQ(bar.GetValue(2), 3.5);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const long nFailures = FailEachAllocation([&](long k) {
      const long nBefore = g_nLive;
      const bool bDone = Attempt(k, [&] { c.construct(values, source); });
      EXPECT_EQ(g_nLive, nBefore) << "left allocated after attempt " << k;
      return bDone;
    });
    if (c.bAllocates) {
      EXPECT_GE(nFailures, 1);
    } else {
      EXPECT_EQ(nFailures, 0);
    }
  }
}

TEST(AllocationFailure, CopyAssignmentLeavesTheBarUnchanged) {
  const CTAData source(11, 12, 13, 14, 15, 16, 17.0, {1.0, 2.0, 3.0, 4.0});
  const long nFailures = FailEachAllocation([&](long k) {
    const long nBefore = g_nLive;
    bool bDone;
    {
      CTAData target(1, 2, 3, 4, 5, 6, 7.0, {9.0, 8.0});
      bDone = Attempt(k, [&] { target = source; });
      if (bDone) {
        ExpectBar(target, {11, 12, 13, 14, 15, 16, 17.0}, {1.0, 2.0, 3.0, 4.0});
      } else {
        ExpectBar(target, {1, 2, 3, 4, 5, 6, 7.0}, {9.0, 8.0});
        EXPECT_EQ(target.GetValue(2), kNoVolume) << "the list grew";
      }
    }
    EXPECT_EQ(g_nLive, nBefore) << "left allocated after attempt " << k;
    return bDone;
  });
  EXPECT_GE(nFailures, 1);

  // A source without values: nothing to allocate, nothing can fail.
  const CTAData bare(21, 22, 23, 24, 25, 26, 27.0);
  EXPECT_EQ(FailEachAllocation([&](long k) {
              CTAData target;
              return Attempt(k, [&] { target = bare; });
            }),
            0);
}

TEST(AllocationFailure, SetValueAppendingLeavesTheListAsItWas) {
  struct Case {
    const char* name;
    std::vector<double> before;
    unsigned nIndex;
  };
  const Case cases[] = {
      {"first value", {}, 0},
      {"append at count", {1.0, 2.0, 3.0}, 3},
      {"zero fill", {1.0, 2.0, 3.0}, 40},
      {"zero fill from empty", {}, 20},
  };
  const double dValue = 6.25;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const long nFailures = FailEachAllocation([&](long k) {
      const long nBefore = g_nLive;
      bool bDone;
      {
        CTAData bar(1, 2, 3, 4, 5, 6, 7.0, c.before);
        bDone = Attempt(k, [&] { bar.SetValue(dValue, c.nIndex); });
        std::vector<double> want = c.before;
        if (bDone) {
          want.resize(c.nIndex, 0.0);
          want.push_back(dValue);
        }
        ExpectBar(bar, {1, 2, 3, 4, 5, 6, 7.0}, want);
        EXPECT_EQ(bar.GetValue(static_cast<unsigned>(want.size())), kNoVolume)
            << "the list grew";
      }
      EXPECT_EQ(g_nLive, nBefore) << "left allocated after attempt " << k;
      return bDone;
    });
    EXPECT_GE(nFailures, 1);
  }

  // Overwriting allocates nothing.
  EXPECT_EQ(FailEachAllocation([&](long k) {
              CTAData bar(1, std::vector<double>{1.0, 2.0});
              const bool bDone = Attempt(k, [&] { bar.SetValue(dValue, 1); });
              EXPECT_EQ(bar.GetValue(1), dValue);
              return bDone;
            }),
            0);
}

// n values set in order, one position or a stride apart, allocate no more
// often than a std::vector growing the same way: O(log n) times.
TEST(Allocation, SetValueInOrderGrowsGeometrically) {
  const struct {
    unsigned nStride;
    unsigned nCount;
  } cases[] = {{1, 100000}, {7, 20000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nStride);
    const long nBarStart = g_nMade;
    CTAData bar;
    for (unsigned i = 0; i < c.nCount; ++i) {
      bar.SetValue(static_cast<double>(i), i * c.nStride);
    }
    const long nBar = g_nMade - nBarStart;

    const long nVectorStart = g_nMade;
    std::vector<double> values;
    for (unsigned i = 0; i < c.nCount; ++i) {
      values.resize(static_cast<std::size_t>(i) * c.nStride, 0.0);
      values.push_back(static_cast<double>(i));
    }
    const long nVector = g_nMade - nVectorStart;

    EXPECT_LE(nBar, nVector);
    EXPECT_LE(nBar, 40) << "not O(log n)";
    const unsigned nLast = (c.nCount - 1) * c.nStride;
    EXPECT_EQ(bar.GetValue(nLast), static_cast<double>(c.nCount - 1));
    EXPECT_EQ(bar.GetValue(nLast - 1),
              c.nStride == 1 ? static_cast<double>(nLast - 1) : 0.0);
    EXPECT_EQ(bar.GetValue(nLast + 1), kNoVolume);
  }
}

constexpr int kKType = 5;
using test_support::Record;
const KDataRecord kRecords[] = {Record(101, 930, 10.0, 10.0, 10.0, 10.0, 5.0),
                                Record(0, 930, 11.0, 11.0, 11.0, 11.0, 9.0),
                                Record(103, 930, 12.5, 12.5, 12.5, 12.5, 7.5)};

// The stand-in over kRecords, as bar series and close series, both counts 3.
// It is set up before any failure is armed or any allocation recorded: its
// call log has room reserved, so the calls of one build allocate nothing in
// it.
void SetUpInstrument(CDuzudIvo2& instrument, int nKind = 0) {
  instrument.SetAttr(1, 0, 2);
  QuoteSeries series;
  series.nKind = nKind;
  series.nCount = series.nCountEx = 3;
  series.pBarSeries = series.pCloseSeries = kRecords;
  instrument.SetSeries(kKType, series);
}

// The caller's bars before a build: three, two of them with value lists.
void AddFormerBars(std::vector<CTAData>& vecData) {
  vecData.reserve(4);
  vecData.emplace_back(1, std::vector<double>{1.0, 2.0});
  vecData.emplace_back(2, 3, 4, 5, 6, 7, 8.0, std::vector<double>{3.0});
  vecData.emplace_back();
}

TEST(AllocationFailure, BuildTADataReleasesTheFormerBars) {
  CDuzudIvo2 instrument;
  SetUpInstrument(instrument);

  const long nFailures = FailEachAllocation([&](long k) {
    instrument.ClearLog();
    const long nBefore = g_nLive;
    bool bDone;
    {
      std::vector<CTAData> vecData;
      AddFormerBars(vecData);
      double dMaxVolume = 123.0;
      int nResult = -1;
      bDone = Attempt(k, [&] {
        nResult = BuildTAData(vecData, &instrument, kKType, &dMaxVolume, 0);
      });
      if (bDone) {
        EXPECT_EQ(nResult, 1);
        EXPECT_EQ(vecData.size(), 2u);
        if (vecData.size() == 2u) {
          EXPECT_EQ(vecData[1].GetClose(), 1250);
        }
        EXPECT_EQ(dMaxVolume, 7.5);
      } else {
        EXPECT_EQ(nResult, -1);
        EXPECT_TRUE(vecData.empty());
        EXPECT_EQ(vecData.capacity(), 0u) << "vecData kept storage";
        EXPECT_EQ(dMaxVolume, -1.0);
        // The former bars and their storage are gone already.
        EXPECT_EQ(g_nLive, nBefore) << "former bars not released";
      }
    }
    EXPECT_EQ(g_nLive, nBefore) << "left allocated after attempt " << k;
    return bDone;
  });
  // The storage for the bars is obtained once; nothing after it allocates.
  EXPECT_EQ(nFailures, 1);
}

// What one build did with the caller's former bars, from the recorded
// events: the former bars are made with recording on, and the blocks that
// they left allocated (storage and value lists) are followed through the
// build. Blocks that the program releases but did not allocate here (on
// Windows, those of another module's allocator) play no part.
class FormerBlocks {
 public:
  // Starts recording and gives vecData the former bars.
  explicit FormerBlocks(std::vector<CTAData>& vecData) {
    g_nEvents = 0;
    g_bRecording = true;
    AddFormerBars(vecData);
    m_nBuildStart = g_nEvents;
  }
  ~FormerBlocks() { g_bRecording = false; }
  FormerBlocks(const FormerBlocks&) = delete;
  FormerBlocks& operator=(const FormerBlocks&) = delete;

  // Stops recording. Checks that every former block was released during the
  // build, and after the event `nAfter` when given; returns their number.
  std::size_t ExpectAllReleased(std::size_t nAfter = 0) {
    g_bRecording = false;
    EXPECT_LT(g_nEvents, std::size(g_events)) << "events lost";
    std::size_t nFormer = 0;
    for (std::size_t i = 0; i < m_nBuildStart; ++i) {
      if (!g_events[i].bAllocation ||
          ReleaseOf(g_events[i].p, i + 1) < m_nBuildStart) {
        continue;
      }
      ++nFormer;
      const std::size_t nRelease = ReleaseOf(g_events[i].p, m_nBuildStart);
      EXPECT_LT(nRelease, g_nEvents) << "a former block not released";
      if (nAfter > 0) {
        EXPECT_LT(nAfter, nRelease)
            << "a former block released before the new storage was obtained";
      }
    }
    return nFormer;
  }

  // The event that allocated p during the build, or the end of the events.
  std::size_t AllocationOf(const void* p) const {
    for (std::size_t i = m_nBuildStart; i < g_nEvents; ++i) {
      if (g_events[i].bAllocation && g_events[i].p == p) return i;
    }
    return g_nEvents;
  }

 private:
  static std::size_t ReleaseOf(const void* p, std::size_t nFrom) {
    for (std::size_t i = nFrom; i < g_nEvents; ++i) {
      if (!g_events[i].bAllocation && g_events[i].p == p) return i;
    }
    return g_nEvents;
  }

  std::size_t m_nBuildStart;
};

// Whichever quote-library call throws, the caller finds the exception
// unchanged, vecData empty and the former bars, value lists included,
// already released.
TEST(Allocation, AQuoteLibraryExceptionFindsTheFormerBarsReleased) {
  const struct {
    QuoteCall call;
    int bCountEx;
    int nKind;
  } cases[] = {
      {QuoteCall::kGetKData, 0, 0},       {QuoteCall::kGetCount, 0, 1},
      {QuoteCall::kGetCountEx, 1, 0},     {QuoteCall::kGetKind, 1, 1},
      {QuoteCall::kGetCloseSeries, 0, 1}, {QuoteCall::kGetBarSeries, 1, 0},
      {QuoteCall::kGetAttr, 1, 1},
  };
  for (const auto& c : cases) {
    const std::string name = CDuzudIvo2::CallName(c.call);
    SCOPED_TRACE(name);
    CDuzudIvo2 instrument;
    SetUpInstrument(instrument, c.nKind);
    instrument.ThrowOn(c.call);
    std::vector<CTAData> vecData;
    FormerBlocks former(vecData);
    double dMaxVolume = 123.0;
    try {
      BuildTAData(vecData, &instrument, kKType, &dMaxVolume, c.bCountEx);
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(former.ExpectAllReleased(), 3u);
      EXPECT_TRUE(typeid(e) == typeid(std::runtime_error));
      EXPECT_EQ(std::string(e.what()), "stand-in: " + name);
    }
    EXPECT_TRUE(vecData.empty());
    EXPECT_EQ(vecData.capacity(), 0u);
    EXPECT_EQ(dMaxVolume, -1.0);
  }
}

// On success the former bars go only after the new storage was obtained:
// each of their blocks is released after the allocation of the storage that
// vecData holds now.
TEST(Allocation, BuildTADataReleasesTheFormerBarsAfterObtainingTheNew) {
  for (int nKind : {0, 1}) {
    SCOPED_TRACE(nKind);
    CDuzudIvo2 instrument;
    SetUpInstrument(instrument, nKind);
    std::vector<CTAData> vecData;
    FormerBlocks former(vecData);
    const int nResult = BuildTAData(vecData, &instrument, kKType, nullptr, 0);
    const std::size_t nNewStorage = former.AllocationOf(vecData.data());
    EXPECT_EQ(former.ExpectAllReleased(nNewStorage), 3u);
    ASSERT_EQ(nResult, 1);
    EXPECT_EQ(vecData.size(), 2u);
    EXPECT_LT(nNewStorage, g_nEvents) << "vecData's storage not obtained";
  }
}

}  // namespace
