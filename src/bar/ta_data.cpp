/*
 * Holds one bar: seven scalars plus a list of extra values that starts empty unless a constructor
 * is given one. Assignment goes through the copy constructor and swap, while SetValue grows the
 * list on demand. The code that gives a list new storage from outside values or by growth also
 * reports it through NoteValueList, because the builder asks AnyValueListMade before it releases
 * old bars without running their destructors.
 */
#include <algorithm>
#include <cstddef>
#include <new>
#include <utility>
#include <vector>

#include "../build/value_lists.h"
#include "qoDUVoriZodo.h"

namespace DUVoriZodo {

std::atomic<bool> g_bValueListMade{false};

CTAData::CTAData()
    : m_nDate(0),
      m_nTime(0),
      m_nOpen(0),
      m_nHigh(0),
      m_nLow(0),
      m_nClose(0),
      m_dVolume(0.0) {}

// No NoteValueList call is needed here: values in the source's list came in through a constructor
// or SetValue, which had already reported them.
CTAData::CTAData(const CTAData& other)
    : m_nDate(other.m_nDate),
      m_nTime(other.m_nTime),
      m_nOpen(other.m_nOpen),
      m_nHigh(other.m_nHigh),
      m_nLow(other.m_nLow),
      m_nClose(other.m_nClose),
      m_dVolume(other.m_dVolume),
      m_vecValues(other.m_vecValues) {}

CTAData::CTAData(TALong nDate, const std::vector<double>& vecValues)
    : m_nDate(nDate),
      m_nTime(0),
      m_nOpen(0),
      m_nHigh(0),
      m_nLow(0),
      m_nClose(0),
      m_dVolume(0.0),
      m_vecValues(vecValues) {
  NoteValueList(m_vecValues);
}

CTAData::CTAData(TALong nDate, TALong nTime, TALong nOpen, TALong nHigh,
                 TALong nLow, TALong nClose, double dVolume)
    : m_nDate(nDate),
      m_nTime(nTime),
      m_nOpen(nOpen),
      m_nHigh(nHigh),
      m_nLow(nLow),
      m_nClose(nClose),
      m_dVolume(dVolume) {}

CTAData::CTAData(TALong nDate, TALong nTime, TALong nOpen, TALong nHigh,
                 TALong nLow, TALong nClose, double dVolume,
                 const std::vector<double>& vecValues)
    : m_nDate(nDate),
      m_nTime(nTime),
      m_nOpen(nOpen),
      m_nHigh(nHigh),
      m_nLow(nLow),
      m_nClose(nClose),
      m_dVolume(dVolume),
      m_vecValues(vecValues) {
  NoteValueList(m_vecValues);
}

CTAData::~CTAData() = default;

// If the copy throws, this bar is unchanged. After the swap, the former list leaves with the local
// copy, and self-assignment merely swaps in an equal copy.
CTAData& CTAData::operator=(const CTAData& other) {
  CTAData copy(other);  // the only step that can fail
  swap(copy);
  return *this;
}

void CTAData::swap(CTAData& other) {
  std::swap(m_nDate, other.m_nDate);
  std::swap(m_nTime, other.m_nTime);
  std::swap(m_nOpen, other.m_nOpen);
  std::swap(m_nHigh, other.m_nHigh);
  std::swap(m_nLow, other.m_nLow);
  std::swap(m_nClose, other.m_nClose);
  std::swap(m_dVolume, other.m_dVolume);
  if (this != &other) m_vecValues.swap(other.m_vecValues);
}

TALong CTAData::GetDate() const { return m_nDate; }
TALong CTAData::GetTime() const { return m_nTime; }
TALong CTAData::GetOpen() const { return m_nOpen; }
TALong CTAData::GetHigh() const { return m_nHigh; }
TALong CTAData::GetLow() const { return m_nLow; }
TALong CTAData::GetClose() const { return m_nClose; }
double CTAData::GetVolume() const { return m_dVolume; }

// The setters store their argument unchecked against the other fields, so they can be called in
// any order.
void CTAData::SetDate(TALong nDate) { m_nDate = nDate; }
void CTAData::SetTime(TALong nTime) { m_nTime = nTime; }
void CTAData::SetOpen(TALong nOpen) { m_nOpen = nOpen; }
void CTAData::SetHigh(TALong nHigh) { m_nHigh = nHigh; }
void CTAData::SetLow(TALong nLow) { m_nLow = nLow; }
void CTAData::SetClose(TALong nClose) { m_nClose = nClose; }
void CTAData::SetVolume(double dVolume) { m_dVolume = dVolume; }

// An index past the end yields kNoVolume instead of throwing, and the list does not grow.
double CTAData::GetValue(unsigned int nIndex) const {
  return nIndex < m_vecValues.size() ? m_vecValues[nIndex] : kNoVolume;
}

// Writing past the end extends the list, with zeros in the gap. With size and capacity 2,
// SetValue(7.0, 5) needs 6 places; doubling gives only 4, so 6 are reserved, indexes 2 to 4 become
// 0.0 and 7.0 lands at index 5.
void CTAData::SetValue(double dValue, unsigned int nIndex) {
  if (nIndex < m_vecValues.size()) {
    m_vecValues[nIndex] = dValue;
    return;
  }
  // A list this long cannot exist: the allocator's exception, as for any
  // storage that cannot be obtained, before anything changes. From here on
  // nIndex + 1 cannot wrap, even with a 32-bit size_t.
  const std::size_t nLargest = m_vecValues.max_size();
  if (nIndex >= nLargest) throw std::bad_alloc();
  const std::size_t nNeeded = static_cast<std::size_t>(nIndex) + 1;
  const std::size_t nCapacity = m_vecValues.capacity();
  if (nNeeded > nCapacity) {
    // Doubling keeps n appends in order at O(log n) allocations. reserve
    // leaves the list untouched when it throws, and after it the zero fill
    // and the append below allocate nothing and cannot fail.
    const std::size_t nDoubled =
        nCapacity > nLargest / 2 ? nLargest : 2 * nCapacity;
    m_vecValues.reserve(std::max(nNeeded, nDoubled));
    // Reported only once reserve has succeeded; later writes within this capacity need no new
    // report.
    NoteValueList(m_vecValues);
  }
  // nIndex is at least the current size here, so this never shrinks the list, and it adds nothing
  // when the two are equal.
  m_vecValues.resize(nIndex, 0.0);
  m_vecValues.push_back(dValue);
}

}  // namespace DUVoriZodo
