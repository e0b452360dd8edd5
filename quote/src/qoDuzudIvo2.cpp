/*
 * Answers quote queries from data set beforehand and records each query on the way. Set-up calls
 * fill the attributes and a map from K-line type to heap-allocated series; GetKData hands out a
 * series, whose getters log through the owning instrument before they return stored values. Log
 * and LogKData are the one route into the call log, so the size limit and the requested throw
 * apply to every query alike.
 */
#include "qoDuzudIvo2.h"

#include <cstring>
#include <stdexcept>

// One K-line series of the instrument; reports every call to its owner.
class CDuzudIvo2::Series final : public KpService::ISymbolInstantKData {
 public:
  Series(CDuzudIvo2& owner, int nKType, const QuoteSeries& data)
      : m_owner(owner), m_nKType(nKType), m_data(data) {}

  int GetKType() override {
    m_owner.Log(QuoteCall::kGetKType);
    return m_nKType;
  }
  int GetSymbolId() override {
    m_owner.Log(QuoteCall::kGetSymbolId);
    return 1;
  }
  int GetKind() override {
    m_owner.Log(QuoteCall::kGetKind);
    return m_data.nKind;
  }
  int GetCount() override {
    m_owner.Log(QuoteCall::kGetCount);
    return m_data.nCount;
  }
  int GetCountEx() override {
    m_owner.Log(QuoteCall::kGetCountEx);
    return m_data.nCountEx;
  }
  const KDataRecord* GetCloseSeries() override {
    m_owner.Log(QuoteCall::kGetCloseSeries);
    return m_data.pCloseSeries;
  }
  const KDataRecord* GetBarSeries() override {
    m_owner.Log(QuoteCall::kGetBarSeries);
    return m_data.pBarSeries;
  }

  // Public here because the interface's destructor is protected and not virtual: a series can be
  // deleted only as a Series*, which is what the map stores.
  ~Series() = default;

 private:
  CDuzudIvo2& m_owner;
  int m_nKType;
  QuoteSeries m_data;
};

CDuzudIvo2::CDuzudIvo2()
    : m_attr(),
      m_hasAttr(false),
      m_throws(false),
      m_throwOn(QuoteCall::kGetKData),
      m_unlogged(0) {
  // Room for many calls, so that logging a call normally allocates nothing.
  m_calls.reserve(64);
  m_kTypes.reserve(16);
}

CDuzudIvo2::~CDuzudIvo2() {
  for (auto& entry : m_series) delete entry.second;
}

KpService::ISymbolInstantKData* CDuzudIvo2::GetKData(int nKType) {
  // Logged before the lookup, so a request for a type without a series still appears in the log.
  LogKData(nKType);
  auto it = m_series.find(nKType);
  return it == m_series.end() ? nullptr : it->second;
}

const KpService::StockAttr* CDuzudIvo2::GetAttr() {
  Log(QuoteCall::kGetAttr);
  return m_hasAttr ? &m_attr : nullptr;
}

void CDuzudIvo2::SetAttr(int nClassCode, int nSubClassCode,
                         int nPriceDecimals) {
  // Clears reserved bytes that an earlier SetAttr(pAttr) may have copied in.
  m_attr = KpService::StockAttr();
  m_attr.nClassCode = nClassCode;
  m_attr.nSubClassCode = nSubClassCode;
  m_attr.nPriceDecimals = nPriceDecimals;
  m_hasAttr = true;
}

void CDuzudIvo2::SetAttr(const KpService::StockAttr* pAttr) {
  m_hasAttr = pAttr != nullptr;
  if (pAttr) std::memcpy(&m_attr, pAttr, sizeof m_attr);
}

void CDuzudIvo2::SetSeries(int nKType, const QuoteSeries& series) {
  // Built before the old series is deleted, so a failed allocation leaves that one in place.
  // Interface pointers obtained earlier for this type dangle after the replacement.
  Series* fresh = new Series(*this, nKType, series);
  Series*& slot = m_series[nKType];
  // For a new type the map has just created a null slot, and deleting null does nothing.
  delete slot;
  slot = fresh;
}

void CDuzudIvo2::RemoveSeries(int nKType) {
  auto it = m_series.find(nKType);
  if (it == m_series.end()) return;
  delete it->second;
  m_series.erase(it);
}

void CDuzudIvo2::ThrowOn(QuoteCall call) {
  m_throws = true;
  m_throwOn = call;
}

void CDuzudIvo2::ClearThrow() { m_throws = false; }

const std::vector<QuoteCall>& CDuzudIvo2::Calls() const { return m_calls; }

std::string CDuzudIvo2::CallLog() const {
  std::string text;
  // Index of the next GetKData argument; it advances only on GetKData entries, since m_kTypes has
  // no element for other calls.
  std::size_t nKData = 0;
  for (QuoteCall call : m_calls) {
    if (!text.empty()) text += ' ';
    text += CallName(call);
    if (call == QuoteCall::kGetKData) {
      text += '(' + std::to_string(m_kTypes[nKData++]) + ')';
    }
  }
  if (m_unlogged != 0) text += text.empty() ? "..." : " ...";
  return text;
}

std::size_t CDuzudIvo2::UnloggedCalls() const { return m_unlogged; }

void CDuzudIvo2::ClearLog() {
  m_calls.clear();
  m_kTypes.clear();
  m_unlogged = 0;
}

const char* CDuzudIvo2::CallName(QuoteCall call) {
  switch (call) {
    case QuoteCall::kGetKData:
      return "GetKData";
    case QuoteCall::kGetAttr:
      return "GetAttr";
    case QuoteCall::kGetKType:
      return "GetKType";
    case QuoteCall::kGetSymbolId:
      return "GetSymbolId";
    case QuoteCall::kGetKind:
      return "GetKind";
    case QuoteCall::kGetCount:
      return "GetCount";
    case QuoteCall::kGetCountEx:
      return "GetCountEx";
    case QuoteCall::kGetCloseSeries:
      return "GetCloseSeries";
    case QuoteCall::kGetBarSeries:
      return "GetBarSeries";
  }
  return "?";
}

void CDuzudIvo2::LogKData(int nKType) {
  // Tested before Log, which grows m_calls: with 1023 calls kept, the argument and the call are
  // both stored; with 1024, neither is.
  if (m_calls.size() < kMaxLoggedCalls) m_kTypes.push_back(nKType);
  Log(QuoteCall::kGetKData);
}

void CDuzudIvo2::Log(QuoteCall call) {
  if (m_calls.size() < kMaxLoggedCalls) {
    m_calls.push_back(call);
  } else {
    ++m_unlogged;
  }
  // Comes after the recording, so the call that throws is itself logged or counted.
  if (m_throws && m_throwOn == call) {
    throw std::runtime_error(std::string("stand-in: ") + CallName(call));
  }
}
