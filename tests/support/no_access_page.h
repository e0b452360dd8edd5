// K-line records placed against a page that cannot be read, so that a read
// past a chosen byte of the last record stops the program at once.
#ifndef QODUVORIZODO_TESTS_NO_ACCESS_PAGE_H_
#define QODUVORIZODO_TESTS_NO_ACCESS_PAGE_H_

#include <cstddef>
#include <vector>

#include "qoDuzudIvo2.h"

namespace test_support {

// A copy of `records` in memory of its own, ending `nReadable` bytes into its
// last record: from there on, and in the whole page that follows, every read
// faults. With nReadable 64 the array ends exactly at the page. nReadable is
// a multiple of the record's alignment (8), 8 to 64, so that every field
// stays aligned: the finest cut is after the date and its 4 padding bytes.
// Throws std::invalid_argument for other values or no records, and
// std::runtime_error when the system refuses the pages.
class RecordsBeforeNoAccessPage {
 public:
  RecordsBeforeNoAccessPage(const std::vector<KDataRecord>& records,
                            std::size_t nReadable);
  ~RecordsBeforeNoAccessPage();
  RecordsBeforeNoAccessPage(const RecordsBeforeNoAccessPage&) = delete;
  RecordsBeforeNoAccessPage& operator=(const RecordsBeforeNoAccessPage&) =
      delete;

  const KDataRecord* data() const { return m_pRecords; }

 private:
  void* m_pBase = nullptr;
  std::size_t m_nSize = 0;
  const KDataRecord* m_pRecords = nullptr;
};

}  // namespace test_support

#endif  // QODUVORIZODO_TESTS_NO_ACCESS_PAGE_H_
