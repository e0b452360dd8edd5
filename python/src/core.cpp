// The compiled half of the qoduvorizodo package: BuildTAData, the validity
// rules and the tadata tool's loaders and CSV writer over numpy arrays. The
// package's Python half turns DataFrames, mappings and paths into what this
// file takes, and checks the arguments' ranges first.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bar_loop.h"
#include "build.h"
#include "load.h"
#include "normalize.h"
#include "qoDUVoriZodo.h"
#include "qoDuzudIvo2.h"
#include "repair.h"
#include "series.h"
#include "unpack.h"
#include "write.h"

namespace py = pybind11;

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the record dtypes are little-endian and read in place");

namespace {

// One row of BAR_DTYPE: the seven scalars of a bar, packed, 32 bytes.
using DUVoriZodo::BarRow;

// The record's fields at their offsets; the bytes that the builder does not
// read are left out, the offsets and the itemsize carry the layout.
py::dtype MakeKLineDtype() {
  py::list names;
  py::list formats;
  py::list offsets;
  const auto add = [&](const char* name, const char* format,
                       std::size_t offset) {
    names.append(name);
    formats.append(format);
    offsets.append(offset);
  };
  add("date", "<i4", offsetof(KDataRecord, nDate));
  add("time", "<i4", offsetof(KDataRecord, nTime));
  add("volume", "<f8", offsetof(KDataRecord, dVolume));
  add("close", "<f8", offsetof(KDataRecord, dClose));
  add("open", "<f8", offsetof(KDataRecord, dOpen));
  add("high", "<f8", offsetof(KDataRecord, dHigh));
  add("low", "<f8", offsetof(KDataRecord, dLow));
  return py::dtype(names, formats, offsets, sizeof(KDataRecord));
}

// Made once, on import, and kept for the life of the process: a dtype is
// compared on every call.
const py::dtype& KLineDtype() {
  static const py::dtype* dtype = new py::dtype(MakeKLineDtype());
  return *dtype;
}

// The 1-D C-contiguous array of `dtype` that `what` must be, or the error
// that says which requirement it misses.
py::array CheckedArray(const py::object& what, const py::dtype& dtype,
                       const char* name, const char* dtypeName) {
  if (!py::isinstance<py::array>(what)) {
    throw py::type_error(
        std::string(name) + ": expected a numpy array of " + dtypeName +
        ", not " +
        py::str(py::type::of(what).attr("__name__")).cast<std::string>());
  }
  py::array array = py::reinterpret_borrow<py::array>(what);
  // The same dtype object is equal without comparing its fields.
  if (array.dtype().ptr() != dtype.ptr() && !array.dtype().equal(dtype)) {
    throw py::type_error(std::string(name) + ": expected dtype " + dtypeName +
                         ", not " + py::str(array.dtype()).cast<std::string>());
  }
  if (array.ndim() != 1) {
    throw py::value_error(std::string(name) +
                          ": expected a one-dimensional array, not " +
                          std::to_string(array.ndim()) + " dimensions");
  }
  if (!(array.flags() & py::array::c_style)) {
    throw py::value_error(std::string(name) +
                          ": the array is not C-contiguous "
                          "(numpy.ascontiguousarray makes a copy that is)");
  }
  return array;
}

std::size_t Length(const py::array& array) {
  return static_cast<std::size_t>(array.shape(0));
}

// A numpy array that owns `records`: no copy is made.
py::array RecordArray(std::vector<KDataRecord> records) {
  auto owned = std::make_unique<std::vector<KDataRecord>>(std::move(records));
  const KDataRecord* data = owned->data();
  const auto size = static_cast<py::ssize_t>(owned->size());
  py::capsule base(owned.get(), [](void* pointer) {
    delete static_cast<std::vector<KDataRecord>*>(pointer);
  });
  owned.release();
  return py::array(KLineDtype(), {size}, {py::ssize_t{sizeof(KDataRecord)}},
                   data, base);
}

using Loader = bool (*)(std::string_view, std::vector<KDataRecord>&,
                        kline_io::LoadError&);

py::array Load(Loader loader, const py::bytes& input, const std::string& name) {
  const std::string_view bytes = input;
  std::vector<KDataRecord> records;
  kline_io::LoadError error;
  bool loaded;
  {
    py::gil_scoped_release release;
    loaded = loader(bytes, records, error);
  }
  if (!loaded) throw py::value_error(name + ": " + kline_io::Describe(error));
  return RecordArray(std::move(records));
}

template <Loader loader>
py::array Loading(const py::bytes& input, const std::string& name) {
  return Load(loader, input, name);
}

// Column names for fields, from "field=name,..." or a mapping of fields to
// names; ValueError for a field that is none or given twice.
kline_io::CsvOptions CsvOptionsOf(const py::object& columns, bool closeOnly) {
  kline_io::CsvOptions options;
  options.closeOnly = closeOnly;
  std::string why;
  bool ok = true;
  if (columns.is_none()) {
  } else if (py::isinstance<py::str>(columns)) {
    ok = kline_io::ParseColumnNames(columns.cast<std::string>(), options, why);
  } else {
    for (const auto& item : columns.cast<py::dict>()) {
      ok = ok &&
           kline_io::AddColumn(item.first.cast<std::string>(),
                               item.second.cast<std::string>(), options, why);
    }
  }
  if (!ok) throw py::value_error(why);
  return options;
}

py::tuple LoadCsvNamed(const py::bytes& input, const std::string& name,
                       const py::object& columns, bool closeOnly) {
  const kline_io::CsvOptions options = CsvOptionsOf(columns, closeOnly);
  const std::string_view bytes = input;
  std::vector<KDataRecord> records;
  kline_io::LoadError error;
  kline_io::CsvInfo info;
  bool loaded;
  {
    py::gil_scoped_release release;
    loaded = kline_io::LoadCsv(bytes, options, records, error, &info);
  }
  if (!loaded) throw py::value_error(name + ": " + kline_io::Describe(error));
  return py::make_tuple(RecordArray(std::move(records)), info.ignored);
}

// A Python file object's bytes from where it stands, read into the
// decoder's blocks; the GIL taken for each read.
class PythonFile final : public kline_io::PassInput {
 public:
  explicit PythonFile(const py::object& file)
      : m_readinto(file.attr("readinto")) {}
  int Read(char* out, std::size_t size, std::size_t& got) override {
    py::gil_scoped_acquire acquire;
    const py::memoryview view =
        py::memoryview::from_memory(out, static_cast<py::ssize_t>(size), false);
    const py::object n = m_readinto(view);
    got = n.is_none() ? 0 : n.cast<std::size_t>();
    return 0;
  }
  int Rewind() override { return ESPIPE; }  // one pass

 private:
  py::object m_readinto;
};

// The compressed form of an input's first bytes: its name, or None.
py::object PackingOf(const py::bytes& head) {
  const kline_io::Packing packing = kline_io::Sniff(std::string_view(head));
  if (packing == kline_io::Packing::kPlain) return py::none();
  return py::str(kline_io::PackingName(packing));
}

// A compressed file object's plain bytes (buffered, binary, at its start)
// decoded into `input` as they are read, the GIL released between reads. A
// fault of the packed bytes is a ValueError, a form this build lacks too.
void UnpackFile(const py::object& file, const std::string& name,
                kline_io::InputBuffer& input) {
  std::string head = py::bytes(file.attr("peek")(kline_io::kSniffBytes));
  head.resize(std::min(head.size(), kline_io::kSniffBytes));
  const kline_io::Packing packing = kline_io::Sniff(head);
  if (!kline_io::CanUnpack(packing)) {
    throw py::value_error(name + ": " + kline_io::CannotUnpack(packing));
  }
  PythonFile packed(file);
  kline_io::Unpacked unpacked(packed, kline_io::kUntilEnd, packing);
  int readError = 0;
  {
    py::gil_scoped_release release;
    readError = kline_io::ReadAll(unpacked, input);
  }
  if (readError == kline_io::kBadPacking) {
    throw py::value_error(name + ": " + unpacked.Fault());
  }
  if (readError != 0) {
    kline_io::StreamFault fault;
    fault.readError = readError;
    throw py::value_error(name + ": " + kline_io::Describe(fault));
  }
}

// load_csv over a compressed file object's decoded bytes.
py::tuple LoadPackedCsv(const py::object& file, const std::string& name,
                        const py::object& columns, bool closeOnly) {
  const kline_io::CsvOptions options = CsvOptionsOf(columns, closeOnly);
  kline_io::InputBuffer input;
  UnpackFile(file, name, input);
  std::vector<KDataRecord> records;
  kline_io::LoadError error;
  kline_io::CsvInfo info;
  bool loaded = false;
  {
    py::gil_scoped_release release;
    loaded = kline_io::LoadCsv(input.View(), options, records, error, &info);
  }
  if (!loaded) throw py::value_error(name + ": " + kline_io::Describe(error));
  return py::make_tuple(RecordArray(std::move(records)), info.ignored);
}

// load_raw over a compressed file object's decoded bytes.
py::array LoadPackedRaw(const py::object& file, const std::string& name) {
  kline_io::InputBuffer input;
  UnpackFile(file, name, input);
  std::vector<KDataRecord> records;
  kline_io::LoadError error;
  bool loaded = false;
  {
    py::gil_scoped_release release;
    loaded = kline_io::LoadRaw(input.View(), records, error);
  }
  if (!loaded) throw py::value_error(name + ": " + kline_io::Describe(error));
  return RecordArray(std::move(records));
}

std::vector<int> MatchColumns(const std::vector<std::string>& names,
                              const py::object& columns, bool closeOnly) {
  std::vector<int> fields;
  std::string why;
  if (!kline_io::MatchColumns(names, CsvOptionsOf(columns, closeOnly), fields,
                              why)) {
    throw py::value_error("records: " + why);
  }
  return fields;
}

// Time fields as the CSV loader reads them.
py::array_t<std::int32_t> ParseTimes(const std::vector<std::string>& fields) {
  py::array_t<std::int32_t> times(static_cast<py::ssize_t>(fields.size()));
  auto t = times.mutable_unchecked<1>();
  std::string why;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (!kline_io::ParseTimeField(fields[i], t(static_cast<py::ssize_t>(i)),
                                  why)) {
      throw py::value_error("records: row " + std::to_string(i) + ": " + why);
    }
  }
  return times;
}

// Date fields as the CSV loader reads them: (date, time of day, has time).
py::tuple ParseDates(const std::vector<std::string>& fields) {
  const auto size = static_cast<py::ssize_t>(fields.size());
  py::array_t<std::int32_t> dates(size), times(size);
  py::array_t<bool> hasTimes(size);
  auto d = dates.mutable_unchecked<1>();
  auto t = times.mutable_unchecked<1>();
  auto h = hasTimes.mutable_unchecked<1>();
  std::string why;
  for (py::ssize_t i = 0; i < size; ++i) {
    bool hasTime;
    if (!kline_io::ParseDateField(fields[static_cast<std::size_t>(i)], d(i),
                                  t(i), hasTime, why)) {
      throw py::value_error("records: row " + std::to_string(i) + ": " + why);
    }
    h(i) = hasTime;
  }
  return py::make_tuple(dates, times, hasTimes);
}

py::tuple Build(const py::object& recordsObject, int decimals, int classCode,
                int subclassCode, bool closeOnly, bool countEx) {
  const py::array records =
      CheckedArray(recordsObject, KLineDtype(), "records", "KLINE_DTYPE");
  const std::size_t count = Length(records);
  if (count > static_cast<std::size_t>(INT_MAX)) {
    throw py::value_error("records: " + std::to_string(count) +
                          " records, more than the quote library can count");
  }
  // A view into a buffer at an odd offset is read through an aligned copy:
  // the builder reads the records as KDataRecord.
  std::vector<KDataRecord> aligned;
  const auto* first = static_cast<const KDataRecord*>(records.data());
  if (reinterpret_cast<std::uintptr_t>(first) % alignof(KDataRecord) != 0) {
    aligned.resize(count);
    std::memcpy(aligned.data(), records.data(), count * sizeof(KDataRecord));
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
  DUVoriZodo::SeriesSource source;
  source.pRecords = first;
  source.nCount = static_cast<int>(count);
  source.bCloseOnly = closeOnly ? 1 : 0;
  source.nClassCode = classCode;
  source.nSubClassCode = subclassCode;
  source.nMultiplier = DUVoriZodo::PriceMultiplier(decimals);

  // The bars are built straight into the block that the returned array
  // holds, one row each, with BuildTAData's loop: the same bits. The block
  // has a row for every record and is never shrunk in place (a shrunk block
  // that the allocator had mapped keeps its dynamic mapping threshold just
  // below the next call's request, so that every call maps fresh pages):
  // the rows of records with an invalid date stay unused at its end, and
  // when they are more than half, the bars are copied into a block of
  // their own.
  std::unique_ptr<BarRow[]> block(new BarRow[count]);
  DUVoriZodo::LoopState state;
  std::size_t stored;
  std::string warning;
  {
    py::gil_scoped_release release;
    state.nLastClose = DUVoriZodo::InitialLastClose(
        first, source.nCount, source.nMultiplier, classCode, subclassCode);
    DUVoriZodo::PriceNotes notes;
    stored = DUVoriZodo::AppendRows(source, state, block.get(),
                                    DUVoriZodo::FastestBarLoop(), notes);
    // The fit warning from the loop's notes of the prices it read.
    kline_io::RepairCounts c;
    c.pricesDidNotFit =
        static_cast<std::size_t>(DUVoriZodo::UnfitPrices(notes));
    c.fitDecimals = kline_io::FitDecimals(notes.dLowest, notes.dHighest);
    warning = kline_io::FitWarning(c, decimals);
  }
  py::array_t<BarRow> out;
  if (stored < count / 2) {
    out = py::array_t<BarRow>(static_cast<py::ssize_t>(stored));
    std::memcpy(out.mutable_data(), block.get(), stored * sizeof(BarRow));
  } else {
    py::capsule base(block.get(), [](void* pointer) {
      delete[] static_cast<BarRow*>(pointer);
    });
    BarRow* rows = block.release();
    out = py::array_t<BarRow>({static_cast<py::ssize_t>(stored)},
                              {static_cast<py::ssize_t>(sizeof(BarRow))}, rows,
                              base);
  }
  const double maxVolume = state.dMaxVolume;
  return py::make_tuple(std::move(out), maxVolume, warning);
}

py::bytes ToCsv(const py::object& barsObject) {
  const py::array bars =
      CheckedArray(barsObject, py::dtype::of<BarRow>(), "bars", "BAR_DTYPE");
  const std::size_t count = Length(bars);
  const auto* rows = static_cast<const unsigned char*>(bars.data());
  std::string text;
  {
    py::gil_scoped_release release;
    text.reserve(kline_io::kCsvHeader.size() + count * 48);
    text.append(kline_io::kCsvHeader);
    char line[kline_io::kMaxBarLine];
    for (std::size_t i = 0; i < count; ++i) {
      BarRow row;  // copied out: the array may sit at any alignment
      std::memcpy(&row, rows + i * sizeof(BarRow), sizeof(BarRow));
      const char* end =
          kline_io::FormatBarLine(row.date, row.time, row.open, row.high,
                                  row.low, row.close, row.volume, line);
      text.append(line, static_cast<std::size_t>(end - line));
    }
  }
  return py::bytes(text);
}

// The records of a checked KLINE_DTYPE array as KDataRecord: in place, or
// through `aligned` when the array sits at an odd offset.
const KDataRecord* RecordsOf(const py::array& records,
                             std::vector<KDataRecord>& aligned) {
  const auto* first = static_cast<const KDataRecord*>(records.data());
  if (reinterpret_cast<std::uintptr_t>(first) % alignof(KDataRecord) != 0) {
    aligned.resize(Length(records));
    std::memcpy(aligned.data(), records.data(),
                aligned.size() * sizeof(KDataRecord));
    first = aligned.data();
  }
  return first;
}

// The records as KLINE_DTYPE, and the instrument they are classified as;
// more decimals than the builder takes are refused.
std::pair<py::array, kline_io::Instrument> ClassifiedInput(
    const py::object& recordsObject, int decimals, int classCode,
    int subclassCode, bool closeOnly) {
  py::array records =
      CheckedArray(recordsObject, KLineDtype(), "records", "KLINE_DTYPE");
  if (decimals > DUVoriZodo::kMaxPriceDecimals) {
    throw py::value_error("decimals: at most " +
                          std::to_string(DUVoriZodo::kMaxPriceDecimals));
  }
  kline_io::Instrument instrument;
  instrument.decimals = decimals;
  instrument.classCode = classCode;
  instrument.subclassCode = subclassCode;
  instrument.closeOnly = closeOnly;
  return {std::move(records), instrument};
}

// What BuildTAData does with each record at these settings: the counts, one
// fate per record (uint16) and the warning text when finite prices do not
// fit ("" otherwise).
py::tuple RepairReport(const py::object& recordsObject, int decimals,
                       int classCode, int subclassCode, bool closeOnly) {
  const auto [records, instrument] = ClassifiedInput(
      recordsObject, decimals, classCode, subclassCode, closeOnly);
  const std::size_t count = Length(records);
  py::array_t<std::uint16_t> fates(static_cast<py::ssize_t>(count));
  kline_io::RepairCounts c;
  {
    std::vector<KDataRecord> aligned;
    py::gil_scoped_release release;
    c = kline_io::Classify(RecordsOf(records, aligned), count, instrument,
                           fates.mutable_data());
  }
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
  return py::make_tuple(counts, std::move(fates),
                        kline_io::FitWarning(c, decimals));
}

int AutoDecimals(const py::object& recordsObject, bool closeOnly) {
  const py::array records =
      CheckedArray(recordsObject, KLineDtype(), "records", "KLINE_DTYPE");
  std::vector<KDataRecord> aligned;
  py::gil_scoped_release release;
  return kline_io::AutoDecimals(RecordsOf(records, aligned), Length(records),
                                closeOnly);
}

// One validity rule applied to every element of a C-contiguous array of T,
// giving a bool array of the same shape.
template <typename T, typename Rule>
py::array_t<bool> Check(const py::array_t<T, py::array::c_style>& values,
                        Rule rule) {
  std::vector<py::ssize_t> shape(values.shape(),
                                 values.shape() + values.ndim());
  py::array_t<bool> out(shape);
  const T* in = values.data();
  bool* result = out.mutable_data();
  const auto size = static_cast<std::size_t>(values.size());
  for (std::size_t i = 0; i < size; ++i) result[i] = rule(in[i]) != 0;
  return out;
}

template <typename T, typename Rule>
void DefineCheck(py::module_& m, const char* name, Rule rule) {
  m.def(
      name,
      [rule](const py::array_t<T, py::array::c_style>& a) {
        return Check(a, rule);
      },
      py::arg("a"));
}

}  // namespace

PYBIND11_MODULE(_core, m) {
  using DUVoriZodo::CDataCheckUtil;
  PYBIND11_NUMPY_DTYPE(BarRow, date, time, open, high, low, close, volume);
  m.doc() = "BuildTAData, the validity rules and the tadata loaders.";
  m.attr("KLINE_DTYPE") = KLineDtype();
  m.attr("BAR_DTYPE") = py::dtype::of<BarRow>();
  m.attr("NO_VALUE") = py::int_(DUVoriZodo::kNoValue);
  m.attr("NO_VOLUME") = py::float_(DUVoriZodo::kNoVolume);
  m.attr("MAX_PRICE_DECIMALS") = py::int_(DUVoriZodo::kMaxPriceDecimals);
  namespace fate = kline_io::fate;
  m.attr("DROPPED") = py::int_(fate::kDropped);
  m.attr("OPEN_FROM_LAST_CLOSE") = py::int_(fate::kOpenFromLastClose);
  m.attr("HIGH_RAISED") = py::int_(fate::kHighRaised);
  m.attr("LOW_LOWERED") = py::int_(fate::kLowLowered);
  m.attr("LOW_RAISED") = py::int_(fate::kLowRaised);
  m.attr("CLOSE_FROM_OPEN") = py::int_(fate::kCloseFromOpen);
  m.attr("VOLUME_CLEARED") = py::int_(fate::kVolumeCleared);
  m.attr("REPAIRED") = py::int_(fate::kRepaired);
  m.attr("DID_NOT_FIT") = py::int_(fate::kDidNotFit);
  m.attr("NOT_FINITE") = py::int_(fate::kNotFinite);
  m.attr("__version__") = QODUVORIZODO_VERSION;

  m.def("build_ta_data", &Build, py::arg("records"), py::kw_only(),
        py::arg("decimals"), py::arg("class_code"), py::arg("subclass_code"),
        py::arg("close_only"), py::arg("count_ex"),
        "BuildTAData over a 1-D C-contiguous KLINE_DTYPE array, read in "
        "place: (bars, max_volume, fit warning or \"\").");
  m.def("repair_report", &RepairReport, py::arg("records"), py::kw_only(),
        py::arg("decimals"), py::arg("class_code"), py::arg("subclass_code"),
        py::arg("close_only"),
        "What BuildTAData does with each record: (counts, fates, warning).");
  m.def("auto_decimals", &AutoDecimals, py::arg("records"), py::kw_only(),
        py::arg("close_only"),
        "The decimals of tadata --decimals auto for the records.");
  m.def("describe_fate", &kline_io::DescribeFate, py::arg("fate"),
        "The kinds of one fate in words, as tadata --report writes them.");
  m.def("load_csv", &LoadCsvNamed, py::arg("text"), py::arg("name"),
        py::kw_only(), py::arg("columns") = py::none(),
        py::arg("close_only") = false,
        "The tool's CSV loader over `text`: (records, names of the columns "
        "not read); errors name `name`.");
  m.def("packing", &PackingOf, py::arg("head"),
        "The compressed form that an input's first bytes show (\"gzip\", "
        "\"zstd\", \"zip\"), or None.");
  m.def("load_packed_csv", &LoadPackedCsv, py::arg("file"), py::arg("name"),
        py::kw_only(), py::arg("columns") = py::none(),
        py::arg("close_only") = false,
        "load_csv over a compressed file object (buffered, binary, at its "
        "start), decoded as it is read.");
  m.def("load_packed_raw", &LoadPackedRaw, py::arg("file"), py::arg("name"),
        "load_raw over a compressed file object, decoded as it is read.");
  m.def("match_columns", &MatchColumns, py::arg("names"), py::kw_only(),
        py::arg("columns") = py::none(), py::arg("close_only") = false,
        "The CSV header rules over column names: each name's field index in "
        "date,time,open,high,low,close,volume, or -1.");
  m.def("parse_times", &ParseTimes, py::arg("fields"),
        "Time fields as the CSV loader reads them: an int32 array.");
  m.def("parse_dates", &ParseDates, py::arg("fields"),
        "Date fields as the CSV loader reads them: (date, time, has_time) "
        "arrays.");
  m.def("load_raw", Loading<&kline_io::LoadRaw>, py::arg("bytes"),
        py::arg("name"),
        "The tool's raw loader over `bytes`; errors name `name`.");
  m.def("to_csv", &ToCsv, py::arg("bars"),
        "The tool's CSV bytes of a 1-D C-contiguous BAR_DTYPE array.");
  DefineCheck<std::int32_t>(m, "is_date_valid", &CDataCheckUtil::IsDateValid);
  DefineCheck<std::int32_t>(m, "is_time_valid", &CDataCheckUtil::IsTimeValid);
  DefineCheck<double>(m, "is_volume_valid", &CDataCheckUtil::IsVolumeValid);
  m.def(
      "is_price_valid",
      [](const py::array_t<std::int32_t, py::array::c_style>& a, int classCode,
         int subclassCode) {
        return Check(a, [=](std::int32_t price) {
          return CDataCheckUtil::IsPriceValid(price, classCode, subclassCode);
        });
      },
      py::arg("a"), py::arg("class_code"), py::arg("subclass_code"));
}
