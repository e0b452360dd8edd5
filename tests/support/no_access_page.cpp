/*
 * Copies records so that they run up to or into a page with no access. The constructor maps enough
 * pages for the data plus one, copies while they are all writable, then protects the last; the
 * destructor gives the whole range back. Small helpers hide whether the Windows or the POSIX calls
 * do the work.
 */
#include "no_access_page.h"

#include <cstring>
#include <stdexcept>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace test_support {

namespace {

#if defined(_WIN32)
std::size_t PageSize() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwPageSize;
}
void* Map(std::size_t nSize) {
  return VirtualAlloc(nullptr, nSize, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}
bool Protect(void* p, std::size_t nSize) {
  DWORD nOld;
  return VirtualProtect(p, nSize, PAGE_NOACCESS, &nOld) != 0;
}
// MEM_RELEASE demands a size of 0 and the address that VirtualAlloc returned.
void Unmap(void* p, std::size_t) { VirtualFree(p, 0, MEM_RELEASE); }
#else
std::size_t PageSize() {
  return static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}
void* Map(std::size_t nSize) {
  void* p = mmap(nullptr, nSize, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // mmap reports failure as MAP_FAILED, which is not null, and the constructor tests for null.
  return p == MAP_FAILED ? nullptr : p;
}
bool Protect(void* p, std::size_t nSize) {
  return mprotect(p, nSize, PROT_NONE) == 0;
}
void Unmap(void* p, std::size_t nSize) { munmap(p, nSize); }
#endif

}  // namespace

RecordsBeforeNoAccessPage::RecordsBeforeNoAccessPage(
    const std::vector<KDataRecord>& records, std::size_t nReadable) {
  if (records.empty() || nReadable == 0 || nReadable > sizeof(KDataRecord) ||
      nReadable % alignof(KDataRecord) != 0) {
    throw std::invalid_argument("RecordsBeforeNoAccessPage");
  }
  const std::size_t nPage = PageSize();
  const std::size_t nBytes = records.size() * sizeof(KDataRecord);
  const std::size_t nReadablePages = (nBytes + nPage - 1) / nPage;
  m_nSize = (nReadablePages + 1) * nPage;
  m_pBase = Map(m_nSize);
  if (!m_pBase) throw std::runtime_error("no pages for the records");
  // Three 64-byte records with nReadable 16 start 192 - 64 + 16 = 144 bytes before this address,
  // so their last 48 bytes land on the page.
  unsigned char* pNoAccess =
      static_cast<unsigned char*>(m_pBase) + nReadablePages * nPage;
  // The bytes of the last record from nReadable on fall on the no-access
  // page: they are written before it is protected, and never read again.
  unsigned char* pFirst =
      pNoAccess - (nBytes - sizeof(KDataRecord) + nReadable);
  std::memcpy(pFirst, records.data(), nBytes);
  if (!Protect(pNoAccess, nPage)) {
    // A constructor that throws gets no destructor call, so the pages are released here.
    Unmap(m_pBase, m_nSize);
    throw std::runtime_error("the page after the records not protected");
  }
  m_pRecords = reinterpret_cast<const KDataRecord*>(pFirst);
}

RecordsBeforeNoAccessPage::~RecordsBeforeNoAccessPage() {
  Unmap(m_pBase, m_nSize);
}

}  // namespace test_support
