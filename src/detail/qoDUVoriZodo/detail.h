// The library's internal interface, as the project's own programs use it:
// the tadata tool, the Python package's extension, kline_io, the fuzz
// targets, the benchmarks and the tests include this header (CMake target
// qoDUVoriZodo::detail) and name what it lists as DUVoriZodo::detail::X.
// Nothing outside src/ includes src/build or src/check itself
// (tests/detail_face.cmake holds them to that).
//
// Stable, for those programs: the names below, with the meaning their
// declarations in src/build give them. What stands behind them (the other
// templates of rules.h, the loops and their sinks, the validity tests) may
// change with any commit without a program changing.
//  - Header-only, usable beside the shared library: the types, the fate
//    bits (RecordFate, fate::k...) and ToUnits<ScalarLane>, the price
//    conversion that ToPriceUnits makes, inline.
//  - The functions but ToUnits are defined in the library's objects: a
//    program that calls them links qoDUVoriZodo_objects or compiles them in.
// Not installed, and not part of the DLL's exported interface
// (src/module/exports.txt; callers outside this project have
// qoDUVoriZodo.h alone). The names are declared in namespace DUVoriZodo
// and only named again here: no entity, symbol or export changes.
#ifndef QODUVORIZODO_SRC_DETAIL_QODUVORIZODO_DETAIL_H_
#define QODUVORIZODO_SRC_DETAIL_QODUVORIZODO_DETAIL_H_

#include "../../build/bar_loop.h"
#include "../../build/fate.h"
#include "../../build/normalize.h"
#include "../../build/rules.h"
#include "../../build/series.h"

namespace DUVoriZodo {
namespace detail {

// The loops and the builder (bar_loop.h).
using ::DUVoriZodo::AppendBars;
using ::DUVoriZodo::AppendRows;
using ::DUVoriZodo::BarLoop;
using ::DUVoriZodo::BarLoopName;
using ::DUVoriZodo::BarRow;
using ::DUVoriZodo::BuildBars;
using ::DUVoriZodo::BuildReport;
using ::DUVoriZodo::CanRunBarLoop;
using ::DUVoriZodo::FastestBarLoop;
using ::DUVoriZodo::LoopState;
using ::DUVoriZodo::PriceNotes;
using ::DUVoriZodo::UnfitPrices;
#if defined(QODUVORIZODO_LOOP_PROBES)
using ::DUVoriZodo::g_loopProbes;
using ::DUVoriZodo::LoopProbes;
#endif

// What the rules did to a record (fate.h).
using ::DUVoriZodo::RecordFate;
namespace fate = ::DUVoriZodo::fate;

// The per-record steps (normalize.h) and the price conversion (rules.h).
using ::DUVoriZodo::GivesInitialLastClose;
using ::DUVoriZodo::InitialLastClose;
using ::DUVoriZodo::NormalizeBar;
using ::DUVoriZodo::PriceMultiplier;
using ::DUVoriZodo::ScalarLane;
using ::DUVoriZodo::ToPriceUnits;
using ::DUVoriZodo::ToUnits;

// The builder's preconditions (series.h).
using ::DUVoriZodo::ReadSeries;
using ::DUVoriZodo::SeriesSource;

}  // namespace detail
}  // namespace DUVoriZodo

#endif  // QODUVORIZODO_SRC_DETAIL_QODUVORIZODO_DETAIL_H_
