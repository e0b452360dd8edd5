// qoDUVoriZodo: bar records, their no-value rules and the series builder that
// turns an instrument's K-line records into bars in integer price units.
//
// Library and callers share one C++ standard library and one global
// allocator: a bar holds a std::vector<double>, and BuildTAData releases and
// allocates the storage of the caller's std::vector<CTAData>.
#ifndef QODUVORIZODO_H_
#define QODUVORIZODO_H_

#include <climits>
#include <vector>

// On Windows the DLL's exports are listed in its module-definition file, so
// building the library (or linking its objects statically) needs no
// decoration; callers of the DLL import. Elsewhere the library is built with
// hidden visibility and only what carries this macro is exported.
#if defined(_WIN32)
#if defined(QODUVORIZODO_BUILDING) || defined(QODUVORIZODO_STATIC)
#define QODUVORIZODO_API
#else
#define QODUVORIZODO_API __declspec(dllimport)
#endif
#define QODUVORIZODO_CDECL __cdecl
#else
#define QODUVORIZODO_API __attribute__((visibility("default")))
#define QODUVORIZODO_CDECL
#endif

class CDuzudIvo2;  // the quote library's instrument handle

namespace DUVoriZodo {

// The 32-bit signed integer of the interface: `long` where it is 32 bits wide
// (Windows, the library's real target), a 32-bit `int` where `long` is wider.
#if LONG_MAX == 2147483647L
typedef long TALong;
#else
typedef int TALong;
#endif
static_assert(sizeof(TALong) == 4, "TALong must be 32 bits");

// The no-value sentinel of every 32-bit field (0x80000000) and of the volume.
constexpr TALong kNoValue = -2147483647 - 1;
constexpr double kNoVolume = -2147483648.0;

// The most price decimals that BuildTAData accepts: 10^9 is the largest
// power of ten in 32 bits. An instrument with more is refused.
constexpr int kMaxPriceDecimals = 9;

// One bar of price history: date, time, open, high, low and close (prices in
// price units), volume, and a list of further values addressed by position.
// A plain value type: it checks nothing and keeps no relation between its
// members; any value, the sentinels included, is stored and returned as is.
// It has no move operations: a moved bar is copied, value list included.
class QODUVORIZODO_API CTAData {
 public:
  // All integers 0, volume 0.0, no values. Allocates nothing.
  CTAData();
  // Deep copy: the copy owns a list of its own with the same values.
  CTAData(const CTAData& other);
  // Date = nDate, everything else 0 / 0.0, values = a copy of vecValues.
  CTAData(TALong nDate, const std::vector<double>& vecValues);
  // The seven scalars in this order, no values. Allocates nothing.
  CTAData(TALong nDate, TALong nTime, TALong nOpen, TALong nHigh, TALong nLow,
          TALong nClose, double dVolume);
  // As above, and values = a copy of vecValues.
  CTAData(TALong nDate, TALong nTime, TALong nOpen, TALong nHigh, TALong nLow,
          TALong nClose, double dVolume, const std::vector<double>& vecValues);
  ~CTAData();

  // Copy-and-swap: on an allocation failure this bar is left unchanged.
  CTAData& operator=(const CTAData& other);

  // Exchanges all members in constant time without allocating; a bar swapped
  // with itself is unchanged.
  void swap(CTAData& other);

  TALong GetDate() const;
  TALong GetTime() const;
  TALong GetOpen() const;
  TALong GetHigh() const;
  TALong GetLow() const;
  TALong GetClose() const;
  double GetVolume() const;

  void SetDate(TALong nDate);
  void SetTime(TALong nTime);
  void SetOpen(TALong nOpen);
  void SetHigh(TALong nHigh);
  void SetLow(TALong nLow);
  void SetClose(TALong nClose);
  void SetVolume(double dVolume);

  // The value at position nIndex. A position at or beyond the number of
  // values holds no value: the result is then kNoVolume (-2147483648.0),
  // which IsVolumeValid rejects, and nothing outside the list is read.
  double GetValue(unsigned int nIndex) const;

  // Stores dValue at position nIndex. Below the current count it overwrites
  // and allocates nothing; otherwise the list is lengthened with 0.0 up to
  // nIndex and dValue is appended. The list grows geometrically, as
  // std::vector::push_back does, so n calls at positions 0, 1, 2, ... make
  // O(log n) allocations. If the storage cannot be obtained, or nIndex + 1
  // values exceed the largest list (possible where size_t is 32 bits), it
  // throws std::bad_alloc (the allocator's own exception when it is the
  // allocator that fails) and the list is exactly as it was.
  void SetValue(double dValue, unsigned int nIndex);

 private:
  TALong m_nDate;
  TALong m_nTime;
  TALong m_nOpen;
  TALong m_nHigh;
  TALong m_nLow;
  TALong m_nClose;
  double m_dVolume;
  std::vector<double> m_vecValues;
};

// The no-value rules for bar values. Each check returns exactly 1 (a usable
// value) or 0 (the sentinel or out of range) and never fails.
class QODUVORIZODO_API CDataCheckUtil {
 public:
  // 1 for every positive date; 0 for zero, negatives and the sentinel.
  static int IsDateValid(TALong nDate);
  // Under class 6 with subclass 1 every price but the sentinel is valid;
  // under every other pair only positive prices are.
  static int IsPriceValid(TALong nPrice, int nClassCode, int nSubClassCode);
  // 1 for 1 to 86400, both included; 0 otherwise.
  static int IsTimeValid(TALong nTime);
  // 0 for -2147483648.0, negatives, negative infinity and NaN; 1 otherwise
  // (-0.0 and positive infinity included).
  static int IsVolumeValid(double dVolume);
};

}  // namespace DUVoriZodo

// Builds one instrument's bar series from the quote library.
//
// Empties vecData (its former bars are released by the end of the call,
// however it ends), stores -1.0 through pMaxVolume if it is not null, reads
// the K-line records of type nKType from pKey (the count from GetCountEx when
// bCountEx is non-zero, otherwise from GetCount) and stores one bar per record
// with a valid date, in record order, prices in units of
// 10^nPriceDecimals. On success returns 1 and stores the largest bar volume
// through pMaxVolume (-1.0 when no record had a valid date). Returns 0, with
// vecData empty and -1.0 through pMaxVolume, when pKey is null, there is no
// K-line interface or record array, the count is not positive, there are no
// attributes, or nPriceDecimals exceeds 9. Exceptions of the quote library
// and of the allocator pass through, with vecData empty and -1.0 stored.
extern "C" QODUVORIZODO_API int QODUVORIZODO_CDECL
BuildTAData(std::vector<DUVoriZodo::CTAData>& vecData, CDuzudIvo2* pKey,
            int nKType, double* pMaxVolume, int bCountEx);

#endif  // QODUVORIZODO_H_
