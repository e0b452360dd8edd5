// What holds only on the 32-bit Windows target: `long` is the interface's
// 32-bit integer, a vector's largest size is small enough that a huge count
// fails before anything is read, and callers bind to the DLL by the decorated
// names of its export table.
#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <map>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "gtest/gtest.h"
#include "qoDUVoriZodo.h"
#include "qoDuzudIvo2.h"
#include "test_support.h"

namespace {

using DUVoriZodo::CDataCheckUtil;
using DUVoriZodo::CTAData;

static_assert(sizeof(long) == 4, "long is 32 bits on the target");
static_assert(std::is_same<DUVoriZodo::TALong, long>::value,
              "the interface's integers are declared long");
static_assert(sizeof(void*) == 4, "a 32-bit target");

TEST(Target, LongCarriesEvery32BitValueAcrossTheDll) {
  for (long n : {LONG_MIN, LONG_MIN + 1, -1L, 0L, 1L, LONG_MAX}) {
    SCOPED_TRACE(n);
    CTAData bar(n, n, n, n, n, n, 0.0);
    EXPECT_EQ(test_support::BarOf(bar),
              (test_support::Bar{n, n, n, n, n, n, 0.0}));
    bar.SetLow(~n);
    EXPECT_EQ(bar.GetLow(), ~n);
  }
  EXPECT_EQ(DUVoriZodo::kNoValue, LONG_MIN);
  EXPECT_EQ(CDataCheckUtil::IsDateValid(LONG_MIN), 0);
  EXPECT_EQ(CDataCheckUtil::IsDateValid(LONG_MAX), 1);
  EXPECT_EQ(CDataCheckUtil::IsTimeValid(LONG_MAX), 0);
  EXPECT_EQ(CDataCheckUtil::IsPriceValid(LONG_MIN, 6, 1), 0);
  EXPECT_EQ(CDataCheckUtil::IsPriceValid(LONG_MIN + 1, 6, 1), 1);
}

// A list of nIndex + 1 doubles beyond the largest vector, or one of about
// 2 GiB, cannot exist in a 32-bit program: SetValue raises std::bad_alloc,
// the allocator's exception, not the vector's length error, and the list is
// as it was.
TEST(Target, SetValueBeyondWhatFitsRaisesBadAllocUnchanged) {
  const std::size_t nLargest = std::vector<double>().max_size();
  ASSERT_LT(nLargest, static_cast<std::size_t>(UINT_MAX));
  const unsigned int nLargestIndex = static_cast<unsigned int>(nLargest);
  for (unsigned int nIndex :
       {nLargestIndex - 1, nLargestIndex, nLargestIndex + 1, UINT_MAX}) {
    SCOPED_TRACE(nIndex);
    CTAData bar(1, std::vector<double>{1.5, 2.5});
    EXPECT_THROW(bar.SetValue(9.0, nIndex), std::bad_alloc);
    EXPECT_EQ(bar.GetValue(0), 1.5);
    EXPECT_EQ(bar.GetValue(1), 2.5);
    EXPECT_EQ(bar.GetValue(2), DUVoriZodo::kNoVolume);
    bar.SetValue(3.5, 2);  // still a working list
    EXPECT_EQ(bar.GetValue(2), 3.5);
  }
}

// This program's image in memory and its PE headers.
const unsigned char* ProgramImage() {
  return reinterpret_cast<const unsigned char*>(GetModuleHandleA(nullptr));
}

IMAGE_NT_HEADERS32 ProgramHeaders() {
  const unsigned char* image = ProgramImage();
  IMAGE_DOS_HEADER dos;
  std::memcpy(&dos, image, sizeof dos);
  IMAGE_NT_HEADERS32 nt;
  std::memcpy(&nt, image + dos.e_lfanew, sizeof nt);
  return nt;
}

// A series whose count is far beyond the few records behind the pointer.
// Only the first record is read before storage for count bars is requested:
// it has a valid date and close, so the search for the initial last close
// stops there.
class HugeCount : public ::testing::Test {
 protected:
  void SetUp() override {
    for (KDataRecord& record : records_) {
      record =
          test_support::Record(20260105, 0, 10.25, 10.25, 10.25, 10.25, 100.0);
    }
    instrument_.SetAttr(1, 0, 2);
    // Former bars, with values, that the call must release.
    bars_.assign(3, CTAData(20260101, std::vector<double>{1.0, 2.0}));
  }

  void Build(int nCount) {
    QuoteSeries series;
    series.nCount = nCount;
    series.pBarSeries = records_;
    instrument_.SetSeries(5, series);
    instrument_.ClearLog();
    BuildTAData(bars_, &instrument_, 5, &dMaxVolume_, 0);
  }

  void ExpectNothingLeft() {
    EXPECT_EQ(instrument_.CallLog(),
              "GetKData(5) GetCount GetKind GetBarSeries GetAttr");
    EXPECT_TRUE(bars_.empty());
    EXPECT_EQ(bars_.capacity(), 0u);
    EXPECT_EQ(dMaxVolume_, -1.0);
  }

  KDataRecord records_[3];
  CDuzudIvo2 instrument_;
  std::vector<CTAData> bars_;
  double dMaxVolume_ = 0.0;
};

TEST_F(HugeCount, BeyondTheLargestVectorRaisesTheLengthError) {
  ASSERT_GT(static_cast<std::size_t>(INT_MAX),
            std::vector<CTAData>().max_size());
  EXPECT_THROW(Build(INT_MAX), std::length_error);
  ExpectNothingLeft();
}

// Storage for the largest vector of bars is about 2 GiB: more than the whole
// address space of a 32-bit program without the large-address-aware flag.
// (Were it obtained, the builder would go on to read count records.)
TEST_F(HugeCount, TheLargestVectorDoesNotFitTheAddressSpace) {
  ASSERT_EQ(ProgramHeaders().FileHeader.Characteristics &
                IMAGE_FILE_LARGE_ADDRESS_AWARE,
            0);
  const std::size_t nLargest = std::vector<CTAData>().max_size();
  ASSERT_LE(nLargest, static_cast<std::size_t>(INT_MAX));
  EXPECT_THROW(Build(static_cast<int>(nLargest)), std::bad_alloc);
  ExpectNothingLeft();
}

// BuildTAData, then the members of the two classes (exports.txt).
const char* const kExports[] = {
#include "exports.inc"
};
const char* const kFunction = kExports[0];
const char* const* const kMembers = kExports + 1;
const std::size_t kMemberCount = std::size(kExports) - 1;

// The export table in ordinal order from 1: the function, then the members
// in ascending byte order (std::string compares its chars as unsigned).
std::vector<std::string> ExportsByOrdinal() {
  std::vector<std::string> members(kMembers, kMembers + kMemberCount);
  std::sort(members.begin(), members.end());
  members.insert(members.begin(), kFunction);
  return members;
}

// The loaded DLL resolves every name of the table, by name and by ordinal,
// to one and the same function.
TEST(DecoratedNames, TheLoadedDllResolvesTheTableByNameAndOrdinal) {
  HMODULE dll = GetModuleHandleA("qoDUVoriZodo.dll");
  ASSERT_NE(dll, nullptr);
  WORD nOrdinal = 1;
  for (const std::string& name : ExportsByOrdinal()) {
    SCOPED_TRACE(name);
    FARPROC byName = GetProcAddress(dll, name.c_str());
    FARPROC byOrdinal = GetProcAddress(dll, MAKEINTRESOURCEA(nOrdinal));
    EXPECT_NE(byName, nullptr);
    EXPECT_EQ(byName, byOrdinal);
    ++nOrdinal;
  }
  EXPECT_EQ(GetProcAddress(dll, MAKEINTRESOURCEA(nOrdinal)), nullptr);
}

// The names that this program imports from qoDUVoriZodo.dll, each with the
// address that the loader put in its import slot. Read from this program's
// image in memory: the import directory of its optional header.
std::map<std::string, FARPROC> ImportsFromDll(const char* dllName) {
  std::map<std::string, FARPROC> imports;
  const unsigned char* image = ProgramImage();
  const IMAGE_NT_HEADERS32 nt = ProgramHeaders();
  const IMAGE_DATA_DIRECTORY& directory =
      nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  for (DWORD offset = directory.VirtualAddress;;
       offset += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
    IMAGE_IMPORT_DESCRIPTOR descriptor;
    std::memcpy(&descriptor, image + offset, sizeof descriptor);
    if (descriptor.Name == 0) break;
    const char* name = reinterpret_cast<const char*>(image + descriptor.Name);
    if (lstrcmpiA(name, dllName) != 0) continue;
    for (DWORD slot = 0;; ++slot) {
      IMAGE_THUNK_DATA32 lookup;
      IMAGE_THUNK_DATA32 bound;
      std::memcpy(&lookup,
                  image + descriptor.OriginalFirstThunk + slot * sizeof lookup,
                  sizeof lookup);
      std::memcpy(&bound, image + descriptor.FirstThunk + slot * sizeof bound,
                  sizeof bound);
      if (lookup.u1.AddressOfData == 0) break;
      if (IMAGE_SNAP_BY_ORDINAL32(lookup.u1.Ordinal)) {
        imports["#" + std::to_string(IMAGE_ORDINAL32(lookup.u1.Ordinal))] =
            reinterpret_cast<FARPROC>(bound.u1.Function);
      } else {
        // IMAGE_IMPORT_BY_NAME: a 16-bit hint, then the name.
        const char* imported = reinterpret_cast<const char*>(
            image + lookup.u1.AddressOfData + sizeof(WORD));
        imports[imported] = reinterpret_cast<FARPROC>(bound.u1.Function);
      }
    }
  }
  return imports;
}

// Uses every operation that a caller can import, so that the toolchain's
// decoration of each declaration in the public header appears among this
// program's imports.
void UseEveryOperation() {
  std::vector<double> values{1.0};
  CTAData a;
  CTAData b(a);
  CTAData c(1, values);
  CTAData d(1, 2, 3, 4, 5, 6, 7.0);
  CTAData e(1, 2, 3, 4, 5, 6, 7.0, values);
  a = e;
  a.swap(b);
  a.SetDate(a.GetDate());
  a.SetTime(a.GetTime());
  a.SetOpen(a.GetOpen());
  a.SetHigh(a.GetHigh());
  a.SetLow(a.GetLow());
  a.SetClose(a.GetClose());
  a.SetVolume(a.GetVolume());
  a.SetValue(a.GetValue(0), 0);
  CDataCheckUtil::IsDateValid(1);
  CDataCheckUtil::IsTimeValid(1);
  CDataCheckUtil::IsPriceValid(1, 0, 0);
  CDataCheckUtil::IsVolumeValid(1.0);
  std::vector<CTAData> bars;
  BuildTAData(bars, nullptr, 0, nullptr, 0);
}

// A caller built with this toolchain imports by exactly the table's names
// and is bound to the functions that the DLL exports under them. The
// implicit assignments of CDataCheckUtil are inline, so this caller has its
// own and imports all but those two.
TEST(DecoratedNames, ACallerImportsByTheTableNames) {
  UseEveryOperation();
  HMODULE dll = GetModuleHandleA("qoDUVoriZodo.dll");
  ASSERT_NE(dll, nullptr);
  std::map<std::string, FARPROC> expected;
  for (const std::string& name : ExportsByOrdinal()) {
    if (name.find("CDataCheckUtilaS") != std::string::npos) continue;
    expected[name] = GetProcAddress(dll, name.c_str());
  }
  EXPECT_EQ(ImportsFromDll("qoDUVoriZodo.dll"), expected);
}

}  // namespace
