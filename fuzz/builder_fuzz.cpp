// BuildTAData over one stand-in instrument made from the input: attributes,
// kind, counts, which call throws, the caller's former bars and records with
// arbitrary bit patterns. Every result is checked against what the builder
// promises its caller, and the builder's fast loops against its reference
// form, bit for bit; any fault aborts.
//
// Input layout (past its end every byte reads as 0):
//
// | bytes | field | meaning |
// |---|---|---|
// | 1 | flags | bit 0: count from GetCountEx (bit 7 then: bCountEx -7); bits
// 1-3: failure (1 null key, 2 no series, 3 null records, 4 no attributes, other
// none); bit 4: null pMaxVolume; bits 5-6: former bars | | 1 | kind | low 3
// bits index {0, 1, 1, 2, -1, INT_MAX, INT_MIN, 0} | | 1 (+4) | decimals |
// below 0xF0: value % 12 - 1; else a raw int32 follows | | 1 (+4) | class | low
// 3 bits, or a raw int32 after a byte of 0xF8 and above | | 1 (+4) | subclass |
// as class | | 1 | count mode | % 8: 5 fewer than held, 6 minus the next byte,
// 7 INT_MIN, else all held | | 1 | count argument | | | 1 | throw on | below 9:
// the QuoteCall that throws | | 1 | nKType | signed byte | | rest | records |
// tag byte; bit 7: 64 raw bytes follow, else a compact record (NextRecord) |
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "qoDUVoriZodo.h"
#include "qoDUVoriZodo/detail.h"
#include "qoDuzudIvo2.h"
#include "test_support.h"

namespace {

using DUVoriZodo::CDataCheckUtil;
using DUVoriZodo::CTAData;
using DUVoriZodo::TALong;

constexpr std::size_t kMaxRecords = 2048;

using test_support::SameBits;

double Special(std::uint8_t v) {
  static const double kValues[] = {
      NAN,           -NAN,  INFINITY,     -INFINITY,   -0.0,  -1.0,
      -2147483648.0, 1e300, 21474836.475, 21474836.47, 1.005, 10.125,
      2147483647.5,  0.5,   -0.5,         0.0};
  return kValues[v % 16];
}

// One record. Tag bit 7: the next 64 bytes as they are. Otherwise a compact
// form that makes valid dates and prices of a few decimals common.
KDataRecord NextRecord(fuzz::Bytes& in) {
  KDataRecord r;
  const std::uint8_t tag = in.U8();
  if (tag & 0x80) {
    in.Read(&r, sizeof r);
    return r;
  }
  std::memset(&r, tag, sizeof r);  // bytes that are not read
  switch (tag & 3) {
    case 0:
      r.nDate = static_cast<std::int8_t>(in.U8());
      break;
    case 1:
      r.nDate = 20260101 + in.U8();
      break;
    case 2:
      r.nDate = in.Get<std::int32_t>();
      break;
    default:
      r.nDate = INT32_MIN;
      break;
  }
  r.nTime = in.Get<std::int16_t>();
  const std::uint8_t volume = in.U8();
  r.dVolume = volume < 224 ? volume * 25.0 : Special(volume);
  double* prices[] = {&r.dClose, &r.dOpen, &r.dHigh, &r.dLow};
  for (double* price : prices) {
    const std::int16_t v = in.Get<std::int16_t>();
    *price =
        v > INT16_MIN + 15 ? v / 100.0 : Special(static_cast<std::uint8_t>(v));
  }
  return r;
}

// The builder's failures that the input can set up; at most one.
enum class Failure { kNone, kNullKey, kNoSeries, kNullRecords, kNoAttr };

struct Setup {
  Failure failure;
  bool bNullMaxVolume;
  int bCountEx, nKind, nCount, nDecimals, nClass, nSubClass;
  int nThrowOn;  // a QuoteCall, or -1
  std::size_t nFormer;
};

int SmallOrRaw(fuzz::Bytes& in) {
  const std::uint8_t b = in.U8();
  return (b & 0xF8) == 0xF8 ? in.Get<std::int32_t>() : (b & 7);
}

std::vector<QuoteCall> ExpectedCalls(const Setup& s, int nCount) {
  std::vector<QuoteCall> calls;
  if (s.failure == Failure::kNullKey) return calls;
  calls.push_back(QuoteCall::kGetKData);
  if (s.failure == Failure::kNoSeries) return calls;
  calls.push_back(s.bCountEx ? QuoteCall::kGetCountEx : QuoteCall::kGetCount);
  calls.push_back(QuoteCall::kGetKind);
  calls.push_back(s.nKind == 1 ? QuoteCall::kGetCloseSeries
                               : QuoteCall::kGetBarSeries);
  if (s.failure != Failure::kNullRecords && nCount > 0) {
    calls.push_back(QuoteCall::kGetAttr);
  }
  return calls;
}

void CheckBars(const Setup& s, const std::vector<KDataRecord>& records,
               const std::vector<CTAData>& bars, const double* pMaxVolume) {
  auto valid = [&s](TALong nPrice) {
    return CDataCheckUtil::IsPriceValid(nPrice, s.nClass, s.nSubClass) == 1;
  };
  std::size_t nBar = 0;
  double dMax = -1.0;
  for (int i = 0; i < s.nCount; ++i) {
    const KDataRecord& r = records[static_cast<std::size_t>(i)];
    if (r.nDate <= 0) continue;  // no bar for an invalid date
    FUZZ_CHECK(nBar < bars.size(), "record %d has no bar", i);
    const CTAData& bar = bars[nBar];
    FUZZ_CHECK(bar.GetDate() == r.nDate && bar.GetTime() == r.nTime,
               "bar %zu: date/time %d/%d, record %d: %d/%d", nBar,
               static_cast<int>(bar.GetDate()), static_cast<int>(bar.GetTime()),
               i, r.nDate, r.nTime);
    const TALong o = bar.GetOpen(), h = bar.GetHigh(), l = bar.GetLow(),
                 c = bar.GetClose();
    FUZZ_CHECK(l <= o && o <= h && l <= c && c <= h,
               "bar %zu: open %d high %d low %d close %d", nBar,
               static_cast<int>(o), static_cast<int>(h), static_cast<int>(l),
               static_cast<int>(c));
    if (s.nKind == 1) {
      FUZZ_CHECK(o == h && h == l && l == c, "close-only bar %zu differs",
                 nBar);
    }
    // All four prices are values exactly when the open is; an open that is
    // none came from the last close: the close before, or before the first
    // bar the initial value, which is a valid close or 0.
    if (valid(o)) {
      FUZZ_CHECK(valid(h) && valid(l) && valid(c),
                 "bar %zu: valid open %d, yet high %d low %d close %d", nBar,
                 static_cast<int>(o), static_cast<int>(h), static_cast<int>(l),
                 static_cast<int>(c));
    } else {
      FUZZ_CHECK(!valid(l), "bar %zu: invalid open %d, valid low %d", nBar,
                 static_cast<int>(o), static_cast<int>(l));
      const TALong nLast = nBar ? bars[nBar - 1].GetClose() : 0;
      FUZZ_CHECK(o == nLast,
                 "bar %zu: invalid open %d is not the last close %d", nBar,
                 static_cast<int>(o), static_cast<int>(nLast));
    }
    const double v = bar.GetVolume();
    FUZZ_CHECK(CDataCheckUtil::IsVolumeValid(v) == 1, "bar %zu: volume %g",
               nBar, v);
    FUZZ_CHECK(
        SameBits(v, CDataCheckUtil::IsVolumeValid(r.dVolume) ? r.dVolume : 0.0),
        "bar %zu: volume %g from %g", nBar, v, r.dVolume);
    FUZZ_CHECK(bar.GetValue(0) == DUVoriZodo::kNoVolume, "bar %zu holds values",
               nBar);
    if (!(dMax > v)) dMax = v;
    ++nBar;
  }
  FUZZ_CHECK(nBar == bars.size(), "%zu bars for %zu valid dates", bars.size(),
             nBar);
  if (pMaxVolume) {
    FUZZ_CHECK(*pMaxVolume == dMax, "max volume %g, largest bar volume %g",
               *pMaxVolume, dMax);
  }
}

// Every loop that the processor runs gives the bars of the reference form,
// bit for bit, and its maximum volume; `built` came from BuildTAData.
void CompareLoops(CDuzudIvo2& instrument, int nKType, int bCountEx,
                  const std::vector<CTAData>& built) {
  using DUVoriZodo::detail::BarLoop;
  std::vector<CTAData> want;
  double dWant = 0.0;
  DUVoriZodo::detail::BuildBars(want, &instrument, nKType, &dWant, bCountEx,
                                BarLoop::kReference);
  const BarLoop kLoops[] = {BarLoop::kSse2, BarLoop::kAvx2};
  for (BarLoop loop : kLoops) {
    if (!DUVoriZodo::detail::CanRunBarLoop(loop)) continue;
    std::vector<CTAData> got;
    double dGot = 0.0;
    DUVoriZodo::detail::BuildBars(got, &instrument, nKType, &dGot, bCountEx,
                                  loop);
    const char* pName = DUVoriZodo::detail::BarLoopName(loop);
    FUZZ_CHECK(got.size() == want.size() && got.capacity() == want.capacity(),
               "%s: %zu bars, capacity %zu; reference %zu, %zu", pName,
               got.size(), got.capacity(), want.size(), want.capacity());
    FUZZ_CHECK(SameBits(dGot, dWant), "%s: max volume %g, reference %g", pName,
               dGot, dWant);
    const std::string diff = test_support::FirstDifference(want, got);
    FUZZ_CHECK(diff.empty(), "%s: %s (the reference form first)", pName,
               diff.c_str());
  }
  FUZZ_CHECK(built.size() == want.size(),
             "BuildTAData: %zu bars, reference %zu", built.size(), want.size());

  // The row sink of every loop, over the records in two blocks with one
  // state: the same bits, maximum volume and last close.
  DUVoriZodo::detail::SeriesSource source;
  if (!DUVoriZodo::detail::ReadSeries(&instrument, nKType, bCountEx, source))
    return;
  const BarLoop kEveryLoop[] = {BarLoop::kReference, BarLoop::kSse2,
                                BarLoop::kAvx2};
  for (BarLoop loop : kEveryLoop) {
    if (!DUVoriZodo::detail::CanRunBarLoop(loop)) continue;
    const char* pName = DUVoriZodo::detail::BarLoopName(loop);
    std::vector<DUVoriZodo::detail::BarRow> rows(
        static_cast<std::size_t>(source.nCount));
    DUVoriZodo::detail::LoopState state;
    state.nLastClose = DUVoriZodo::detail::InitialLastClose(
        source.pRecords, source.nCount, source.nMultiplier, source.nClassCode,
        source.nSubClassCode);
    DUVoriZodo::detail::SeriesSource block = source;
    block.nCount = source.nCount / 2;
    std::size_t nRows = 0;
    if (block.nCount > 0) {
      nRows = DUVoriZodo::detail::AppendRows(block, state, rows.data(), loop);
    }
    block.pRecords = source.pRecords + block.nCount;
    block.nCount = source.nCount - block.nCount;
    nRows +=
        DUVoriZodo::detail::AppendRows(block, state, rows.data() + nRows, loop);
    FUZZ_CHECK(nRows == want.size(), "%s: %zu rows, reference %zu bars", pName,
               nRows, want.size());
    FUZZ_CHECK(SameBits(state.dMaxVolume, dWant),
               "%s rows: max volume %g, reference %g", pName, state.dMaxVolume,
               dWant);
    for (std::size_t i = 0; i < want.size(); ++i) {
      const CTAData& a = want[i];
      const DUVoriZodo::detail::BarRow& b = rows[i];
      FUZZ_CHECK(a.GetDate() == b.date && a.GetTime() == b.time &&
                     a.GetOpen() == b.open && a.GetHigh() == b.high &&
                     a.GetLow() == b.low && a.GetClose() == b.close &&
                     SameBits(a.GetVolume(), b.volume),
                 "%s: row %zu differs from the reference form", pName, i);
    }
    if (!want.empty()) {
      FUZZ_CHECK(state.nLastClose == want.back().GetClose(),
                 "%s rows: last close", pName);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  fuzz::Bytes in(data, size);
  Setup s;
  const std::uint8_t flags = in.U8();
  s.bCountEx = (flags & 1) ? (flags & 0x80 ? -7 : 1) : 0;
  const int nFailure = (flags >> 1) & 7;
  s.failure = nFailure <= 4 ? static_cast<Failure>(nFailure) : Failure::kNone;
  s.bNullMaxVolume = flags & 0x10;
  s.nFormer = (flags >> 5) & 3;
  static const int kKinds[] = {0, 1, 1, 2, -1, INT_MAX, INT_MIN, 0};
  s.nKind = kKinds[in.U8() & 7];
  const std::uint8_t decimals = in.U8();
  s.nDecimals = decimals < 0xF0 ? decimals % 12 - 1 : in.Get<std::int32_t>();
  s.nClass = SmallOrRaw(in);
  s.nSubClass = SmallOrRaw(in);
  const std::uint8_t countMode = in.U8();
  const std::uint8_t countArg = in.U8();
  const std::uint8_t throwOn = in.U8();
  s.nThrowOn = throwOn < 9 ? throwOn : -1;
  const int nKType = static_cast<std::int8_t>(in.U8());

  std::vector<KDataRecord> records;
  while (in.Left() > 0 && records.size() < kMaxRecords) {
    records.push_back(NextRecord(in));
  }
  // The builder trusts the count, so it never exceeds the records held.
  const int nAvailable = static_cast<int>(records.size());
  switch (countMode % 8) {
    case 5:
      s.nCount = nAvailable - countArg % (nAvailable + 1);
      break;
    case 6:
      s.nCount = -countArg;
      break;
    case 7:
      s.nCount = INT_MIN;
      break;
    default:
      s.nCount = nAvailable;
      break;
  }
  // The records in arrays of exactly the count, so that a read beyond it is
  // caught; the close series is a copy of its own.
  const std::size_t nHeld =
      s.nCount > 0 ? static_cast<std::size_t>(s.nCount) : 0;
  std::unique_ptr<KDataRecord[]> bars(new KDataRecord[nHeld ? nHeld : 1]);
  std::unique_ptr<KDataRecord[]> closes(new KDataRecord[nHeld ? nHeld : 1]);
  if (nHeld) {
    std::memcpy(bars.get(), records.data(), nHeld * sizeof(KDataRecord));
    std::memcpy(closes.get(), records.data(), nHeld * sizeof(KDataRecord));
  }

  CDuzudIvo2 instrument;
  if (s.failure != Failure::kNoAttr)
    instrument.SetAttr(s.nClass, s.nSubClass, s.nDecimals);
  QuoteSeries series;
  series.nKind = s.nKind;
  // The count not asked for would lead far past the records.
  series.nCount = s.bCountEx ? INT_MAX : s.nCount;
  series.nCountEx = s.bCountEx ? s.nCount : INT_MAX;
  series.pBarSeries = s.failure == Failure::kNullRecords ? nullptr : bars.get();
  series.pCloseSeries =
      s.failure == Failure::kNullRecords ? nullptr : closes.get();
  if (s.failure != Failure::kNoSeries) instrument.SetSeries(nKType, series);
  if (s.nThrowOn >= 0) instrument.ThrowOn(static_cast<QuoteCall>(s.nThrowOn));

  std::vector<CTAData> vecData;
  for (std::size_t i = 0; i < s.nFormer; ++i) {
    vecData.emplace_back(static_cast<TALong>(i + 1),
                         std::vector<double>(i + 1, 2.0));
  }
  double dMaxVolume = 12345.0;
  double* pMaxVolume = s.bNullMaxVolume ? nullptr : &dMaxVolume;

  const std::vector<QuoteCall> expected = ExpectedCalls(s, s.nCount);
  std::size_t nThrowAt = expected.size();
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (static_cast<int>(expected[i]) == s.nThrowOn) {
      nThrowAt = i;
      break;
    }
  }
  int nResult = -1;
  std::string thrown;
  try {
    nResult = BuildTAData(
        vecData, s.failure == Failure::kNullKey ? nullptr : &instrument, nKType,
        pMaxVolume, s.bCountEx);
  } catch (const std::runtime_error& e) {
    thrown = e.what();
  }

  // The calls made: those due, up to the one that threw.
  const std::size_t nDue =
      nThrowAt < expected.size() ? nThrowAt + 1 : expected.size();
  const std::vector<QuoteCall> due(
      expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(nDue));
  FUZZ_CHECK(instrument.Calls() == due, "calls made: \"%s\"",
             instrument.CallLog().c_str());
  if (!due.empty()) {
    const std::string first = "GetKData(" + std::to_string(nKType) + ")";
    FUZZ_CHECK(instrument.CallLog().compare(0, first.size(), first) == 0,
               "calls made: \"%s\"", instrument.CallLog().c_str());
  }

  const bool bSucceeds = s.failure == Failure::kNone && s.nCount > 0 &&
                         s.nDecimals <= DUVoriZodo::kMaxPriceDecimals;
  if (nThrowAt < expected.size()) {
    const std::string want =
        std::string("stand-in: ") +
        CDuzudIvo2::CallName(static_cast<QuoteCall>(s.nThrowOn));
    FUZZ_CHECK(thrown == want, "exception \"%s\", expected \"%s\"",
               thrown.c_str(), want.c_str());
  } else {
    FUZZ_CHECK(thrown.empty(), "unexpected exception \"%s\"", thrown.c_str());
    FUZZ_CHECK(nResult == (bSucceeds ? 1 : 0), "result %d", nResult);
  }
  if (nResult != 1) {
    // Failed or thrown: the caller is left with no bars and no storage.
    FUZZ_CHECK(vecData.empty() && vecData.capacity() == 0,
               "%zu bars, capacity %zu after a failure", vecData.size(),
               vecData.capacity());
    FUZZ_CHECK(!pMaxVolume || dMaxVolume == -1.0,
               "max volume %g after a failure", dMaxVolume);
  } else {
    CheckBars(s, records, vecData, pMaxVolume);
    instrument.ClearThrow();
    CompareLoops(instrument, nKType, s.bCountEx, vecData);
  }
  return 0;
}
