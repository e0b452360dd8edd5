// qoDuzudIvo2: the quote library's instrument handle, K-line interface and
// records, as far as qoDUVoriZodo uses them, and an in-memory stand-in for the
// quote library that implements them.
//
// The stand-in holds one instrument: its attributes and, per K-line type, a
// series (kind, two counts, a close-series and a bar-series record array).
// Every call that the K-line builder can make is appended to a call log, so
// tests can check which calls were made and in which order; the log keeps
// the first kMaxLoggedCalls calls since construction or ClearLog, so that a
// long-lived instrument does not grow. Any call can be told to throw. The
// stand-in does not copy records: the arrays handed to SetSeries must
// outlive their use.
//
// One instrument serves one thread at a time: every call writes its log.
// Instruments used by different threads are independent.
#ifndef QODUZUDIVO2_H_
#define QODUZUDIVO2_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#if defined(_WIN32)
#if defined(QODUZUDIVO2_BUILDING)
#define QODUZUDIVO2_API __declspec(dllexport)
#else
#define QODUZUDIVO2_API __declspec(dllimport)
#endif
#else
#define QODUZUDIVO2_API __attribute__((visibility("default")))
#endif

// One K-line record: 64 bytes, integers two's complement and doubles IEEE 754,
// little-endian. Bytes not named here are not read by the builder.
struct KDataRecord {
  int32_t nDate;
  uint8_t reserved4[4];
  int32_t nTime;
  uint8_t reserved12[4];
  double dVolume;
  uint8_t reserved24[8];
  double dClose;
  double dOpen;  // bytes 40 to 63 are not read in a close series
  double dHigh;
  double dLow;
};
static_assert(sizeof(KDataRecord) == 64, "KDataRecord is 64 bytes");
static_assert(offsetof(KDataRecord, nDate) == 0, "date at 0");
static_assert(offsetof(KDataRecord, nTime) == 8, "time at 8");
static_assert(offsetof(KDataRecord, dVolume) == 16, "volume at 16");
static_assert(offsetof(KDataRecord, dClose) == 32, "close at 32");
static_assert(offsetof(KDataRecord, dOpen) == 40, "open at 40");
static_assert(offsetof(KDataRecord, dHigh) == 48, "high at 48");
static_assert(offsetof(KDataRecord, dLow) == 56, "low at 56");

namespace KpService {

// The instrument's attributes. Only the three codes are read by the builder.
struct StockAttr {
  uint8_t reserved0[96];
  int32_t nClassCode;
  int32_t nSubClassCode;
  int32_t nPriceDecimals;
  uint8_t reserved108[20];
};
static_assert(offsetof(StockAttr, nClassCode) == 96, "class code at 96");
static_assert(offsetof(StockAttr, nSubClassCode) == 100, "subclass at 100");
static_assert(offsetof(StockAttr, nPriceDecimals) == 104, "decimals at 104");
static_assert(sizeof(StockAttr) == 128, "StockAttr is 128 bytes");

// The K-line interface for one K-line type of an instrument. The first two
// operations are the quote library's own; the builder calls the other five.
class QODUZUDIVO2_API ISymbolInstantKData {
 public:
  virtual int GetKType() = 0;     // the K-line type this series answers for
  virtual int GetSymbolId() = 0;  // the instrument's id in the quote library
  virtual int GetKind() = 0;      // 1: the records carry a close only
  virtual int GetCount() = 0;
  virtual int GetCountEx() = 0;
  virtual const KDataRecord* GetCloseSeries() = 0;
  virtual const KDataRecord* GetBarSeries() = 0;

 protected:
  ~ISymbolInstantKData() = default;  // owned by the quote library
};

}  // namespace KpService

// What the stand-in's log records of one call.
enum class QuoteCall {
  kGetKData,
  kGetAttr,
  kGetKType,
  kGetSymbolId,
  kGetKind,
  kGetCount,
  kGetCountEx,
  kGetCloseSeries,
  kGetBarSeries,
};

// A stand-in series. Null record pointers are answered as null.
struct QuoteSeries {
  int nKind = 0;
  int nCount = 0;
  int nCountEx = 0;
  const KDataRecord* pCloseSeries = nullptr;
  const KDataRecord* pBarSeries = nullptr;
};

// The instrument handle. GetKData and GetAttr are what the builder calls;
// the members below them are the stand-in's own.
class QODUZUDIVO2_API CDuzudIvo2 {
 public:
  // The K-line interface for nKType, or null when no series was set for it.
  KpService::ISymbolInstantKData* GetKData(int nKType);
  // The attributes, or null when none were set.
  const KpService::StockAttr* GetAttr();

  CDuzudIvo2();
  ~CDuzudIvo2();
  CDuzudIvo2(const CDuzudIvo2&) = delete;
  CDuzudIvo2& operator=(const CDuzudIvo2&) = delete;

  // Sets the attributes: every byte zero but the three codes.
  void SetAttr(int nClassCode, int nSubClassCode, int nPriceDecimals);
  // Sets the attributes to a copy of *pAttr, or to none when pAttr is null.
  void SetAttr(const KpService::StockAttr* pAttr);

  // Sets (replaces) the series of nKType. The record arrays are not copied.
  void SetSeries(int nKType, const QuoteSeries& series);
  // Removes the series of nKType: GetKData(nKType) then returns null.
  void RemoveSeries(int nKType);

  // Makes every later `call` throw std::runtime_error("stand-in: <name>"),
  // after it is logged. ClearThrow() stops that.
  void ThrowOn(QuoteCall call);
  void ClearThrow();

  // How many calls the log keeps; later ones are counted, not kept.
  static constexpr std::size_t kMaxLoggedCalls = 1024;

  // The calls made since construction or the last ClearLog, in order, the
  // first kMaxLoggedCalls of them.
  const std::vector<QuoteCall>& Calls() const;
  // The same as text, e.g. "GetKData(5) GetCount GetKind GetBarSeries";
  // GetKData shows its argument. Ends in " ..." when calls were left out.
  std::string CallLog() const;
  // The calls made beyond the kMaxLoggedCalls kept ones.
  std::size_t UnloggedCalls() const;
  void ClearLog();

  // The name of a call, as in CallLog ("GetKData", "GetCount", ...).
  static const char* CallName(QuoteCall call);

 private:
  class Series;
  void Log(QuoteCall call);
  void LogKData(int nKType);

  std::map<int, Series*> m_series;
  KpService::StockAttr m_attr;
  bool m_hasAttr;
  bool m_throws;
  QuoteCall m_throwOn;
  std::vector<QuoteCall> m_calls;
  std::vector<int> m_kTypes;  // the argument of each GetKData, in order
  std::size_t m_unlogged;
};

#endif  // QODUZUDIVO2_H_
