// Whether any bar has owned a value list: noted by the bar
// (src/bar/ta_data.cpp), read by the builder before it releases the
// caller's former bars. Internal: not exported.
#ifndef QODUVORIZODO_SRC_BUILD_VALUE_LISTS_H_
#define QODUVORIZODO_SRC_BUILD_VALUE_LISTS_H_

#include <atomic>
#include <vector>

namespace DUVoriZodo {

// Set when a bar of this library first holds a list's storage, and never
// cleared. A bar's first list comes from a constructor given a
// std::vector<double> or from SetValue: a copy, an assignment or a swap
// needs a bar that has one already. So while it is clear no bar owns any,
// and destroying a bar does nothing. Relaxed is enough: a bar that another
// thread gave a list reaches this thread only through an ordering of its
// own, which makes the store visible here too.
extern std::atomic<bool> g_bValueListMade;

// Notes `values` once it holds storage.
inline void NoteValueList(const std::vector<double>& values) {
  if (values.data() != nullptr &&
      !g_bValueListMade.load(std::memory_order_relaxed)) {
    g_bValueListMade.store(true, std::memory_order_relaxed);
  }
}

inline bool AnyValueListMade() {
  return g_bValueListMade.load(std::memory_order_relaxed);
}

}  // namespace DUVoriZodo

#endif  // QODUVORIZODO_SRC_BUILD_VALUE_LISTS_H_
