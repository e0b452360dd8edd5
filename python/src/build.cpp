// build_ta_data's compiled half: BuildTAData's loop over a KLINE_DTYPE array
// into the rows of the array returned, the price warnings from the loop's
// notes and, with a report, the report's arrays from the loop's fates.
#include "build.h"  // kline_io: Instrument, BuildFailure

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core.h"
#include "qoDUVoriZodo.h"
#include "qoDUVoriZodo/detail.h"
#include "repair.h"

namespace qoduvorizodo_core {
namespace {

using DUVoriZodo::detail::BarRow;
using kline_io::Fate;

// BAR_DTYPE's descriptor, looked up once: every call makes an array of it.
PyObject* BarDescr() {
  static PyObject* const descr = py::dtype::of<BarRow>().release().ptr();
  return descr;
}

void FreeRows(PyObject* capsule) {
  delete[] static_cast<BarRow*>(PyCapsule_GetPointer(capsule, nullptr));
}

// The returned array of the `stored` bars at the start of `block` (room for
// `count`): the block itself, which the array then owns and frees, or when
// more than half of it is unused, a copy in an array of numpy's own.
py::object BarArray(std::unique_ptr<BarRow[]>& block, std::size_t stored,
                    std::size_t count) {
  auto& api = py::detail::npy_api::get();
  py::ssize_t dims[1] = {static_cast<py::ssize_t>(stored)};
  py::ssize_t strides[1] = {static_cast<py::ssize_t>(sizeof(BarRow))};
  if (stored < count / 2) {
    Py_INCREF(BarDescr());  // each call below takes a reference
    auto out = py::reinterpret_steal<py::object>(api.PyArray_NewFromDescr_(
        api.PyArray_Type_, BarDescr(), 1, dims, strides, nullptr, 0, nullptr));
    if (!out) throw py::error_already_set();
    if (stored != 0) {
      std::memcpy(py::detail::array_proxy(out.ptr())->data, block.get(),
                  stored * sizeof(BarRow));
    }
    return out;
  }
  auto owner = py::reinterpret_steal<py::object>(
      PyCapsule_New(block.get(), nullptr, &FreeRows));
  if (!owner) throw py::error_already_set();
  BarRow* rows = block.release();  // the capsule's from here on
  Py_INCREF(BarDescr());
  auto out = py::reinterpret_steal<py::object>(api.PyArray_NewFromDescr_(
      api.PyArray_Type_, BarDescr(), 1, dims, strides, rows,
      py::detail::npy_api::NPY_ARRAY_WRITEABLE_, nullptr));
  if (!out) throw py::error_already_set();
  // Takes the capsule's reference, on failure too.
  if (api.PyArray_SetBaseObject_(out.ptr(), owner.release().ptr()) != 0) {
    throw py::error_already_set();
  }
  return out;
}

// A new 1-D array of `size` elements of type T, numpy's own.
template <typename T>
py::array_t<T> NewArray(std::size_t size) {
  return py::array_t<T>(static_cast<py::ssize_t>(size));
}

// The report's counts and arrays, made block by block as the build goes:
// each block's fates are counted (CountFates, the sums added up) and split
// into each kept record's index and fate and each dropped record's index,
// in record order. For a large series on a thread of its own while the next
// block is built; otherwise, or when no thread can be started, here.
class FateSplit {
 public:
  // The arrays have room for every record; `helper`: a thread of its own.
  FateSplit(const Fate* fates, std::int64_t* record, Fate* flags,
            std::int64_t* dropped, bool helper)
      : m_fates(fates), m_record(record), m_flags(flags), m_dropped(dropped) {
    if (!helper) return;
    try {
      m_thread = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
    }
  }
  FateSplit(const FateSplit&) = delete;
  FateSplit& operator=(const FateSplit&) = delete;
  ~FateSplit() {
    if (!m_thread.joinable()) return;  // Finish has joined it
    {
      const std::lock_guard<std::mutex> lock(m_mutex);
      m_stop = true;
    }
    m_ready.notify_one();
    m_thread.join();
  }

  // Records [begin, begin + count) have their fates; `rows` of them gave a
  // bar, after `keptBefore` bars of the records before them.
  void Add(std::size_t begin, std::size_t count, std::size_t keptBefore,
           std::size_t rows) {
    const Block block{begin, count, keptBefore, rows};
    if (!m_thread.joinable()) {
      Split(block, m_own);
      return;
    }
    {
      const std::lock_guard<std::mutex> lock(m_mutex);
      m_blocks.push_back(block);
    }
    m_ready.notify_one();
  }

  // The sums of every block's counts, once every block is split (the blocks
  // that the helper has not taken are split here). Throws std::logic_error
  // when a block's fates did not keep its rows (that block left unwritten).
  kline_io::RepairCounts Finish() {
    if (m_thread.joinable()) {
      {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
      }
      m_ready.notify_one();
      Block block;
      while (Take(block)) Split(block, m_own);
      m_thread.join();
    }
    if (m_own.mismatch || m_helper.mismatch) {
      throw std::logic_error("the report's fates do not match the bars");
    }
    kline_io::Merge(m_own.total, m_helper.total);
    return m_own.total;
  }

 private:
  struct Block {
    std::size_t begin, count, keptBefore, rows;
  };
  // What one thread's blocks add up to.
  struct Sums {
    kline_io::RepairCounts total;
    bool mismatch = false;
  };

  void Split(const Block& b, Sums& sums) {
    const Fate* const fates = m_fates + b.begin;
    const kline_io::RepairCounts counts = kline_io::CountFates(fates, b.count);
    if (counts.bars != b.rows) {
      sums.mismatch = true;
      return;
    }
    kline_io::Merge(sums.total, counts);
    std::int64_t* r = m_record + b.keptBefore;
    Fate* f = m_flags + b.keptBefore;
    std::int64_t* d = m_dropped + (b.begin - b.keptBefore);
    for (std::size_t i = 0; i < b.count; ++i) {
      const auto index = static_cast<std::int64_t>(b.begin + i);
      if (fates[i] & kline_io::fate::kDropped) {
        *d++ = index;
      } else {
        *r++ = index;
        *f++ = fates[i];
      }
    }
  }

  // The first block not yet taken, if any.
  bool Take(Block& block) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (m_blocks.empty()) return false;
    block = m_blocks.front();
    m_blocks.pop_front();
    return true;
  }

  void Run() {
    for (;;) {
      Block block;
      {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_ready.wait(lock, [this] { return m_stop || !m_blocks.empty(); });
        if (m_blocks.empty()) return;  // stopped, every block taken
        block = m_blocks.front();
        m_blocks.pop_front();
      }
      Split(block, m_helper);
    }
  }

  const Fate* m_fates;
  std::int64_t* m_record;
  Fate* m_flags;
  std::int64_t* m_dropped;
  Sums m_own;     // the blocks split here
  Sums m_helper;  // those that the helper split
  std::mutex m_mutex;
  std::condition_variable m_ready;
  std::deque<Block> m_blocks;
  bool m_stop = false;
  std::thread m_thread;
};

// A series this long or longer has its report split on a thread of its
// own, in blocks of kSplitBlock records.
constexpr std::size_t kSplitHelperRecords = std::size_t{1} << 20;
constexpr std::size_t kSplitBlock = std::size_t{1} << 16;

// `array` cut to its first `size` elements in place (it was made with
// more room).
void Trim(py::array& array, std::size_t size) {
  array.attr("resize")(size, py::arg("refcheck") = false);
}

// The counts of a report as the package gives them.
py::dict CountsDict(const kline_io::RepairCounts& c) {
  py::dict counts;
  counts["records"] = c.records;
  counts["bars"] = c.bars;
  counts["dropped"] = c.dropped;
  counts["repaired"] = c.repaired;
  counts["open"] = c.open;
  counts["high"] = c.high;
  counts["low"] = c.low;
  counts["close"] = c.close;
  counts["volume"] = c.volume;
  counts["did_not_fit"] = c.pricesDidNotFit;
  counts["not_finite"] = c.pricesNotFinite;
  counts["fit_decimals"] = c.fitDecimals;
  counts["to_zero"] = c.pricesToZero;
  return counts;
}

// The bars of a KLINE_DTYPE array with BuildTAData's loop, their largest
// volume, the fit warning ("" when every finite price fit) and the warning
// of prices that round to 0 units ("" when none does); with a report its
// counts and arrays.
struct Built {
  py::object bars;
  double maxVolume;
  std::string warning;
  std::string zeros;
  py::object counts;  // with a report: RepairReport's counts and arrays
  py::object record;
  py::object flags;
  py::object dropped;
};

// `records` holds `count` records of KLINE_DTYPE's layout at `data`, any
// alignment.
Built BuildRecords(const void* data, std::size_t count, int decimals,
                   int classCode, int subclassCode, bool closeOnly,
                   bool countEx, bool report) {
  if (count > static_cast<std::size_t>(INT_MAX)) {
    throw py::value_error("records: " + std::to_string(count) +
                          " records, more than the quote library can count");
  }
  // A view into a buffer at an odd offset is read through an aligned copy:
  // the builder reads the records as KDataRecord.
  std::vector<KDataRecord> aligned;
  const auto* first = static_cast<const KDataRecord*>(data);
  if (reinterpret_cast<std::uintptr_t>(first) % alignof(KDataRecord) != 0) {
    aligned.resize(count);
    std::memcpy(aligned.data(), data, count * sizeof(KDataRecord));
    first = aligned.data();
  }

  kline_io::Instrument instrument;
  instrument.decimals = decimals;
  instrument.classCode = classCode;
  instrument.subclassCode = subclassCode;
  instrument.closeOnly = closeOnly;
  instrument.countEx = countEx;
  // BuildTAData's refusals for records handed over whole; the count is the
  // same from GetCount and GetCountEx.
  if (count == 0 || decimals > DUVoriZodo::kMaxPriceDecimals) {
    throw py::value_error(
        kline_io::BuildFailure(count, instrument, "records", "decimals"));
  }
  DUVoriZodo::detail::SeriesSource source;
  source.pRecords = first;
  source.nCount = static_cast<int>(count);
  source.bCloseOnly = closeOnly ? 1 : 0;
  source.nClassCode = classCode;
  source.nSubClassCode = subclassCode;
  source.nMultiplier = DUVoriZodo::detail::PriceMultiplier(decimals);

  // The bars are built straight into the block that the returned array
  // holds, one row each, with BuildTAData's loop: the same bits. The block
  // has a row for every record and is never shrunk in place (a shrunk block
  // that the allocator had mapped keeps its dynamic mapping threshold just
  // below the next call's request, so that every call maps fresh pages):
  // the rows of records with an invalid date stay unused at its end, and
  // when they are more than half, the bars are copied into a block of
  // their own.
  std::unique_ptr<BarRow[]> block(new BarRow[count]);
  DUVoriZodo::detail::LoopState state;
  std::size_t stored = 0;
  DUVoriZodo::detail::PriceNotes notes;
  kline_io::RepairCounts c;
  if (!report) {
    py::gil_scoped_release release;
    state.nLastClose = DUVoriZodo::detail::InitialLastClose(
        first, source.nCount, source.nMultiplier, classCode, subclassCode);
    stored = DUVoriZodo::detail::AppendRows(
        source, state, block.get(), DUVoriZodo::detail::FastestBarLoop(),
        notes);
    c.pricesDidNotFit =
        static_cast<std::size_t>(DUVoriZodo::detail::UnfitPrices(notes));
  }
  Built built{{}, 0.0, {}, {}, {}, {}, {}, {}};
  if (report) {
    // numpy's blocks (of huge pages where the system gives them) with room
    // for every record, cut to size after the build; the fates are released
    // at the end. The series is built block by block with one state: the
    // same bars as one call.
    py::array_t<Fate> fates = NewArray<Fate>(count);
    py::array record = NewArray<std::int64_t>(count);
    py::array flags = NewArray<Fate>(count);
    py::array dropped = NewArray<std::int64_t>(count);
    {
      py::gil_scoped_release release;
      state.nLastClose = DUVoriZodo::detail::InitialLastClose(
          first, source.nCount, source.nMultiplier, classCode, subclassCode);
      const DUVoriZodo::detail::BarLoop loop =
          DUVoriZodo::detail::FastestBarLoop();
      FateSplit split(fates.data(),
                      static_cast<std::int64_t*>(record.mutable_data()),
                      static_cast<Fate*>(flags.mutable_data()),
                      static_cast<std::int64_t*>(dropped.mutable_data()),
                      count >= kSplitHelperRecords);
      for (std::size_t begin = 0; begin < count; begin += kSplitBlock) {
        DUVoriZodo::detail::SeriesSource part = source;
        part.pRecords = first + begin;
        part.nCount = static_cast<int>(std::min(kSplitBlock, count - begin));
        const std::size_t rows = DUVoriZodo::detail::AppendRows(
            part, state, block.get() + stored, loop, notes,
            fates.mutable_data() + begin);
        split.Add(begin, static_cast<std::size_t>(part.nCount), stored, rows);
        stored += rows;
      }
      c = split.Finish();
    }
    Trim(record, stored);
    Trim(flags, stored);
    Trim(dropped, count - stored);
    built.record = std::move(record);
    built.flags = std::move(flags);
    built.dropped = std::move(dropped);
  }
  built.bars = BarArray(block, stored, count);
  built.maxVolume = state.dMaxVolume;
  // The warnings from the loop's notes of the prices it read; with nothing
  // to warn of and no report, the notes need no more reading.
  if (report || c.pricesDidNotFit != 0 || notes.nToZero != 0) {
    kline_io::TakeNotes(notes, c);
    built.warning = kline_io::FitWarning(c, decimals);
    built.zeros = kline_io::ZeroWarning(c, decimals);
  }
  if (report) built.counts = CountsDict(c);
  return built;
}

// build_ta_data's general call (the package has checked the arguments):
// (bars, max_volume, fit warning, zero warning), and with a report (...,
// counts, record, flags, dropped).
py::tuple Build(const py::object& recordsObject, int decimals, int classCode,
                int subclassCode, bool closeOnly, bool countEx, bool report) {
  const py::array records =
      CheckedArray(recordsObject, KLineDtype(), "records", "KLINE_DTYPE");
  Built built =
      BuildRecords(records.data(), Length(records), decimals, classCode,
                   subclassCode, closeOnly, countEx, report);
  if (!report) {
    return py::make_tuple(std::move(built.bars), built.maxVolume,
                          std::move(built.warning), std::move(built.zeros));
  }
  return py::make_tuple(std::move(built.bars), built.maxVolume,
                        std::move(built.warning), std::move(built.zeros),
                        std::move(built.counts), std::move(built.record),
                        std::move(built.flags), std::move(built.dropped));
}

// build_ta_data's result types, tuples with named fields (as os.stat_result):
// (bars, max_volume) and (bars, max_volume, report), each with the decimals
// the bars were built at beside the tuple's items.
PyTypeObject* g_buildResult = nullptr;
PyTypeObject* g_reportedBuildResult = nullptr;

// The package's PriceFitWarning class, looked up at the first warning.
PyObject* PriceFitWarning() {
  static PyObject* const category = [] {
    py::object found =
        py::module_::import("qoduvorizodo._report").attr("PriceFitWarning");
    return found.release().ptr();
  }();
  return category;
}

PyTypeObject* MakeResultType(const char* name, const char* doc, bool report) {
  static PyStructSequence_Field plain[] = {
      {"bars", "the bars: a BAR_DTYPE array or a DataFrame"},
      {"max_volume", "the largest bar volume, -1.0 for no bar"},
      {"decimals", "the decimals the bars were built at"},
      {nullptr, nullptr}};
  static PyStructSequence_Field reported[] = {
      {"bars", "the bars: a BAR_DTYPE array or a DataFrame"},
      {"max_volume", "the largest bar volume, -1.0 for no bar"},
      {"report", "the RepairReport of the build"},
      {"decimals", "the decimals the bars were built at"},
      {nullptr, nullptr}};
  PyStructSequence_Desc desc{name, doc, report ? reported : plain,
                             report ? 3 : 2};
  PyTypeObject* type = PyStructSequence_NewType(&desc);
  if (type == nullptr) throw py::error_already_set();
  return type;
}

// Whether `value` is a Python int within 32 bits, stored in `out`.
bool Int32Of(PyObject* value, int& out) {
  if (!PyLong_CheckExact(value)) return false;
  int overflow = 0;
  const long number = PyLong_AsLongAndOverflow(value, &overflow);
  if (overflow != 0 || number < INT_MIN || number > INT_MAX) return false;
  out = static_cast<int>(number);
  return true;
}

bool BoolOf(PyObject* value, bool& out) {
  if (value != Py_True && value != Py_False) return false;
  out = value == Py_True;
  return true;
}

// A dtype found to have KLINE_DTYPE's layout, with the fields and names it
// had then: numpy lets a dtype's names be set, which gives it new ones.
struct KnownDtype {
  py::object dtype;
  py::object fields;
  py::object names;
};

// Whether `dtype` has KLINE_DTYPE's layout (the package's
// _has_kline_layout, asked once per dtype and remembered while its fields
// stay the ones it had).
bool IsKLineLayout(PyObject* dtype) {
  // Kept for the life of the process, as KLINE_DTYPE: never released after
  // the interpreter has ended.
  static auto* const known = new std::vector<KnownDtype>;
  const auto* d = py::detail::array_descriptor_proxy(dtype);
  for (const KnownDtype& seen : *known) {
    if (seen.dtype.ptr() == dtype && seen.fields.ptr() == d->fields &&
        seen.names.ptr() == d->names) {
      return true;
    }
  }
  static PyObject* const rule =
      py::object(py::module_::import("qoduvorizodo._building")
                     .attr("_has_kline_layout"))
          .release()
          .ptr();
  const py::object fits = py::reinterpret_borrow<py::object>(rule)(
      py::reinterpret_borrow<py::object>(dtype));
  if (!fits.cast<bool>()) return false;
  if (known->size() < 16) {
    known->push_back({py::reinterpret_borrow<py::object>(dtype),
                      py::reinterpret_borrow<py::object>(d->fields),
                      py::reinterpret_borrow<py::object>(d->names)});
  }
  return true;
}

// Arrays at or above this many records go through the package's check of
// the room their bars need first.
constexpr py::ssize_t kProbedCount = py::ssize_t{1} << 20;

// build_plain(records, decimals, class_code, subclass_code, close_only,
// count_ex, strict): build_ta_data's common call in one step. A plain 1-D
// C-contiguous array of KLINE_DTYPE's layout with int arguments and bool
// flags gives the result (a fit warning issued as PriceFitWarning for the
// caller of build_ta_data, or raised as ValueError when strict; then the
// warning of prices that round to 0 units, never raised); anything else
// gives None, for the package's full checks and their messages.
py::object BuildPlainOf(PyObject* const* args, Py_ssize_t nargs) {
  if (nargs != 7) throw py::type_error("build_plain: takes 7 arguments");
  auto& api = py::detail::npy_api::get();
  PyObject* const records = args[0];
  int decimals, classCode, subclassCode;
  bool closeOnly, countEx, strict;
  if (Py_TYPE(records) != api.PyArray_Type_ || !Int32Of(args[1], decimals) ||
      !Int32Of(args[2], classCode) || !Int32Of(args[3], subclassCode) ||
      !BoolOf(args[4], closeOnly) || !BoolOf(args[5], countEx) ||
      !BoolOf(args[6], strict)) {
    return py::none();
  }
  const auto* array = py::detail::array_proxy(records);
  if (array->nd != 1 ||
      !(array->flags & py::detail::npy_api::NPY_ARRAY_C_CONTIGUOUS_) ||
      array->dimensions[0] >= kProbedCount || !IsKLineLayout(array->descr)) {
    return py::none();
  }
  Built built = BuildRecords(
      array->data, static_cast<std::size_t>(array->dimensions[0]), decimals,
      classCode, subclassCode, closeOnly, countEx, false);
  if (!built.warning.empty()) {
    if (strict) throw py::value_error("records: " + built.warning);
    // Level 2: the caller of build_ta_data, which called this.
    if (PyErr_WarnEx(PriceFitWarning(), built.warning.c_str(), 2) != 0) {
      throw py::error_already_set();
    }
  }
  if (!built.zeros.empty() &&
      PyErr_WarnEx(PriceFitWarning(), built.zeros.c_str(), 2) != 0) {
    throw py::error_already_set();
  }
  PyObject* result = PyStructSequence_New(g_buildResult);
  if (result == nullptr) throw py::error_already_set();
  PyStructSequence_SetItem(result, 0, built.bars.release().ptr());
  PyStructSequence_SetItem(result, 1, PyFloat_FromDouble(built.maxVolume));
  PyStructSequence_SetItem(result, 2, PyLong_FromLong(decimals));
  return py::reinterpret_steal<py::object>(result);
}

// build_plain called from Python with its arguments as they are, without
// pybind11's dispatch; errors as pybind11 raises them.
PyObject* BuildPlain(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  try {
    return BuildPlainOf(args, nargs).release().ptr();
  } catch (...) {
    py::detail::translate_exception(std::current_exception());
    return nullptr;
  }
}

PyMethodDef g_buildPlain = {
    "build_plain",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&BuildPlain)),
    METH_FASTCALL,
    "build_ta_data for a plain KLINE_DTYPE array and plain arguments, in "
    "one call: a BuildResult, or None for anything else."};

}  // namespace

void DefineBuild(py::module_& m) {
  g_buildResult = MakeResultType(
      "qoduvorizodo.BuildResult",
      "build_ta_data's result: the tuple (bars, max_volume), and the "
      "decimals\nthe bars were built at.",
      false);
  m.attr("BuildResult") =
      py::handle(reinterpret_cast<PyObject*>(g_buildResult));
  g_reportedBuildResult = MakeResultType(
      "qoduvorizodo.ReportedBuildResult",
      "build_ta_data's result with report=True: the tuple (bars, max_volume,\n"
      "report), and the decimals the bars were built at.",
      true);
  m.attr("ReportedBuildResult") =
      py::handle(reinterpret_cast<PyObject*>(g_reportedBuildResult));
  auto buildPlain = py::reinterpret_steal<py::object>(
      PyCFunction_NewEx(&g_buildPlain, nullptr, m.attr("__name__").ptr()));
  if (!buildPlain) throw py::error_already_set();
  m.attr("build_plain") = buildPlain;
  m.def("build_ta_data", &Build, py::arg("records"), py::kw_only(),
        py::arg("decimals"), py::arg("class_code"), py::arg("subclass_code"),
        py::arg("close_only"), py::arg("count_ex"), py::arg("report") = false,
        "BuildTAData over a 1-D C-contiguous KLINE_DTYPE array, read in "
        "place: (bars, max_volume, fit warning, zero warning; \"\" for "
        "none), and with report what it did with the records: (..., counts, "
        "record, flags, dropped) as RepairReport holds them.");
}

}  // namespace qoduvorizodo_core
