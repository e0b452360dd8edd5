// BuildTAData releases the caller's former bars without reading them while
// the process has made no value list; this checks that every way a bar gets
// its first list is noted, so that such bars are still destroyed. Each run
// takes one way, named on the command line, in a process that has made no
// list before (CTest runs each way on its own), and fails if the build
// leaves any block of the former bars allocated.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "qoDUVoriZodo.h"

namespace {

long g_nLive = 0;  // blocks allocated here and not yet released

void* Allocate(std::size_t nSize) {
  void* p = std::malloc(nSize ? nSize : 1);
  if (!p) throw std::bad_alloc();
  ++g_nLive;
  return p;
}

void Release(void* p) {
  if (!p) return;
  --g_nLive;
  std::free(p);
}

}  // namespace

void* operator new(std::size_t nSize) { return Allocate(nSize); }
void* operator new[](std::size_t nSize) { return Allocate(nSize); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }

namespace {

using DUVoriZodo::CTAData;

struct Way {
  const char* pName;
  void (*give)(std::vector<CTAData>& bars);  // the former bars
};

const Way kWays[] = {
    {"none", [](std::vector<CTAData>& bars) { bars.resize(3); }},
    {"set_value",
     [](std::vector<CTAData>& bars) {
       bars.resize(3);
       bars[1].SetValue(2.5, 4);
     }},
    {"date_and_values",
     [](std::vector<CTAData>& bars) {
       bars.emplace_back(1, std::vector<double>{1.0});
     }},
    {"scalars_and_values",
     [](std::vector<CTAData>& bars) {
       bars.emplace_back(1, 2, 3, 4, 5, 6, 7.0, std::vector<double>{1.0});
     }},
};

}  // namespace

int main(int argc, char** argv) {
  for (const Way& way : kWays) {
    if (argc != 2 || std::strcmp(argv[1], way.pName) != 0) continue;
    const long nBefore = g_nLive;
    std::vector<CTAData> bars;
    way.give(bars);
    // No instrument: the call releases the former bars and returns 0.
    const int nResult = BuildTAData(bars, nullptr, 0, nullptr, 0);
    if (nResult != 0 || bars.capacity() != 0 || g_nLive != nBefore) {
      std::printf("%s: result %d, capacity %lu, %ld blocks left\n", way.pName,
                  nResult, static_cast<unsigned long>(bars.capacity()),
                  g_nLive - nBefore);
      return 1;
    }
    return 0;
  }
  std::printf("usage: %s WAY (none, set_value, ...)\n", argv[0]);
  return 2;
}
