/*
 * Converts K-line records to bars in integer price units with the scalar form of the shared rules.
 * A record passes the date check, has its prices converted, then repaired against the previous
 * close, and its volume checked, before the bar is filled. Nothing is remembered between calls:
 * the caller carries the last close from bar to bar, and the search here supplies the first one.
 */
#include "normalize.h"

#include <cfloat>

#include "../check/validity.h"
#include "rules.h"

// The rounding rule is defined on double arithmetic; a target that keeps
// intermediates in wider registers (x87) would round 0.49999999999999994 + 0.5
// and 1.005 x 100 differently. Such builds must use SSE2 arithmetic.
#if !defined(FLT_EVAL_METHOD) || FLT_EVAL_METHOD != 0
#error \
    "price rounding needs double-precision arithmetic (on x86: -msse2 -mfpmath=sse)"
#endif

namespace DUVoriZodo {

// The product is rounded as a double, not as a decimal: 1.005 x 100 gives 100.49999999999999, plus
// 0.5 is 100.99999999999999, truncated to 100 and not 101.
TALong ToPriceUnits(double dPrice, int nMultiplier) {
  return ToUnits<ScalarLane>(dPrice, static_cast<double>(nMultiplier));
}

int PriceMultiplier(int nPriceDecimals) {
  int nMultiplier = 1;
  // Three decimals give 1000. A 32-bit int holds at most nine factors of ten, and the argument is
  // not checked here.
  for (int i = 0; i < nPriceDecimals; ++i) nMultiplier *= 10;
  return nMultiplier;
}

TALong InitialLastClose(const KDataRecord* pRecords, int nCount,
                        int nMultiplier, int nClassCode, int nSubClassCode) {
  TALong nClose = 0;
  for (int i = 0; i < nCount; ++i) {
    if (GivesInitialLastClose(pRecords[i], nMultiplier, nClassCode,
                              nSubClassCode, nClose)) {
      return nClose;
    }
  }
  // Not nClose, which may still hold the rejected units of the last dated record.
  return 0;
}

// With a valid date nClose is written even when the result is false, so it may be used only after
// true.
bool GivesInitialLastClose(const KDataRecord& record, int nMultiplier,
                           int nClassCode, int nSubClassCode, TALong& nClose) {
  if (!DateIsValid(record.nDate)) return false;
  nClose = ToPriceUnits(record.dClose, nMultiplier);
  return PriceIsValid(nClose, PriceFloor(nClassCode, nSubClassCode));
}

namespace {

// NormalizeBar, its fate into *pFate unless that is null.
int Normalize(const KDataRecord& record, int bCloseOnly, int nMultiplier,
              int nClassCode, int nSubClassCode, TALong nLastClose,
              CTAData& bar, RecordFate* pFate) {
  if (!DateIsValid(record.nDate)) {
    if (pFate) *pFate = fate::kDropped;
    return 0;
  }

  const double dMultiplier = static_cast<double>(nMultiplier);
  const auto units = [dMultiplier](double dPrice) {
    return ToUnits<ScalarLane>(dPrice, dMultiplier);
  };
  Prices<ScalarLane> p;
  if (bCloseOnly) {
    p = FromClose<ScalarLane>(units(record.dClose));
  } else {
    p.o = units(record.dOpen);
    p.h = units(record.dHigh);
    p.l = units(record.dLow);
    p.c = units(record.dClose);
  }
  // NormalizePrices changes p in place; the fate also needs the prices as they were before repair.
  const Prices<ScalarLane> converted = p;
  const Repairs<ScalarLane> repairs = NormalizePrices(
      p, bCloseOnly != 0, nLastClose, PriceFloor(nClassCode, nSubClassCode));

  bar.SetDate(record.nDate);
  bar.SetTime(record.nTime);
  bar.SetOpen(p.o);
  bar.SetHigh(p.h);
  bar.SetLow(p.l);
  bar.SetClose(p.c);
  double dVolume = record.dVolume;
  bool bVolumeKept;
  KeepVolume<ScalarLane>(dVolume, bVolumeKept);
  bar.SetVolume(dVolume);
  // Worked out only on request, after the repairs and the volume check whose results it combines.
  if (pFate) {
    *pFate =
        static_cast<RecordFate>(FateOf(repairs, bVolumeKept) |
                                PriceFate(record, converted, bCloseOnly != 0));
  }
  return 1;
}

}  // namespace

int NormalizeBar(const KDataRecord& record, int bCloseOnly, int nMultiplier,
                 int nClassCode, int nSubClassCode, TALong nLastClose,
                 CTAData& bar) {
  return Normalize(record, bCloseOnly, nMultiplier, nClassCode, nSubClassCode,
                   nLastClose, bar, nullptr);
}

int NormalizeBar(const KDataRecord& record, int bCloseOnly, int nMultiplier,
                 int nClassCode, int nSubClassCode, TALong nLastClose,
                 CTAData& bar, RecordFate& fate) {
  return Normalize(record, bCloseOnly, nMultiplier, nClassCode, nSubClassCode,
                   nLastClose, bar, &fate);
}

}  // namespace DUVoriZodo
