#include "normalize.h"

#include <cfloat>

// The rounding rule is defined on double arithmetic; a target that keeps
// intermediates in wider registers (x87) would round 0.49999999999999994 + 0.5
// and 1.005 x 100 differently. Such builds must use SSE2 arithmetic.
#if !defined(FLT_EVAL_METHOD) || FLT_EVAL_METHOD != 0
#error \
    "price rounding needs double-precision arithmetic (on x86: -msse2 -mfpmath=sse)"
#endif

namespace DUVoriZodo {

TALong ToPriceUnits(double dPrice, int nMultiplier) {
  const double product = static_cast<double>(nMultiplier) * dPrice;
  const double sum = product >= 0.0 ? product + 0.5 : product - 0.5;
  // Decide on the double before converting: the truncation fits 32 bits
  // exactly when -2147483649 < sum < 2147483648. False for NaN as well.
  if (!(sum > -2147483649.0 && sum < 2147483648.0)) return kNoValue;
  return static_cast<TALong>(sum);
}

int PriceMultiplier(int nPriceDecimals) {
  int nMultiplier = 1;
  for (int i = 0; i < nPriceDecimals; ++i) nMultiplier *= 10;
  return nMultiplier;
}

TALong InitialLastClose(const KDataRecord* pRecords, int nCount,
                        int nMultiplier, int nClassCode, int nSubClassCode) {
  for (int i = 0; i < nCount; ++i) {
    const KDataRecord& record = pRecords[i];
    if (!CDataCheckUtil::IsDateValid(record.nDate)) continue;
    const TALong nClose = ToPriceUnits(record.dClose, nMultiplier);
    if (CDataCheckUtil::IsPriceValid(nClose, nClassCode, nSubClassCode)) {
      return nClose;
    }
  }
  return 0;
}

namespace {

struct Prices {
  TALong nOpen, nHigh, nLow, nClose;
};

inline TALong Max(TALong a, TALong b) { return a < b ? b : a; }
inline TALong Min(TALong a, TALong b) { return b < a ? b : a; }

}  // namespace

int NormalizeBar(const KDataRecord& record, int bCloseOnly, int nMultiplier,
                 int nClassCode, int nSubClassCode, TALong nLastClose,
                 CTAData& bar) {
  if (!CDataCheckUtil::IsDateValid(record.nDate)) return 0;

  Prices p;
  if (bCloseOnly) {
    p.nClose = ToPriceUnits(record.dClose, nMultiplier);
    p.nOpen = p.nHigh = p.nLow = p.nClose;
  } else {
    p.nOpen = ToPriceUnits(record.dOpen, nMultiplier);
    p.nHigh = ToPriceUnits(record.dHigh, nMultiplier);
    p.nLow = ToPriceUnits(record.dLow, nMultiplier);
    p.nClose = ToPriceUnits(record.dClose, nMultiplier);
    // Ordering adjustments: by sign alone, so the sentinel counts as the
    // most negative value.
    if (p.nOpen > 0 && p.nOpen > p.nHigh) p.nHigh = p.nOpen;
    if (p.nClose > 0 && p.nClose > p.nHigh) p.nHigh = p.nClose;
    if (p.nOpen > 0 && (p.nOpen < p.nLow || p.nLow < 0)) p.nLow = p.nOpen;
    if (p.nClose > 0 && (p.nClose < p.nLow || p.nLow < 0)) p.nLow = p.nClose;
  }

  // Repairs, each seeing what the one before left.
  auto fails = [nClassCode, nSubClassCode](TALong nPrice) {
    return !CDataCheckUtil::IsPriceValid(nPrice, nClassCode, nSubClassCode);
  };
  if (fails(p.nOpen)) p.nOpen = nLastClose;
  if (fails(p.nClose)) p.nClose = p.nOpen;
  if (fails(p.nHigh)) p.nHigh = p.nClose;
  p.nHigh = Max(Max(p.nOpen, p.nHigh), Max(p.nLow, p.nClose));
  if (fails(p.nLow)) p.nLow = p.nClose;
  p.nLow = Min(Min(p.nOpen, p.nHigh), Min(p.nLow, p.nClose));

  const double dVolume = record.dVolume;
  bar.SetDate(record.nDate);
  bar.SetTime(record.nTime);
  bar.SetOpen(p.nOpen);
  bar.SetHigh(p.nHigh);
  bar.SetLow(p.nLow);
  bar.SetClose(p.nClose);
  bar.SetVolume(CDataCheckUtil::IsVolumeValid(dVolume) ? dVolume : 0.0);
  return 1;
}

}  // namespace DUVoriZodo
