// The compiled half of the qoduvorizodo package: the module, its constants,
// the validity rules and the tadata tool's loaders and CSV writer over numpy
// arrays (BuildTAData's call is build.cpp's). The package's Python half
// turns DataFrames, mappings and paths into what this file takes, and
// checks the arguments' ranges first.
#include "core.h"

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

#include "line_groups.h"
#include "load.h"
#include "qoDUVoriZodo.h"
#include "qoDUVoriZodo/detail.h"
#include "qoDuzudIvo2.h"
#include "repair.h"
#include "unpack.h"
#include "write.h"
#include "zone.h"

// The dtypes below say "<i4" and "<f8", and array memory is cast straight to KDataRecord: on a
// big-endian machine the two would disagree on the byte order of the fields.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the record dtypes are little-endian and read in place");

namespace qoduvorizodo_core {

// One row of BAR_DTYPE: the seven scalars of a bar, packed, 32 bytes.
using DUVoriZodo::detail::BarRow;

namespace {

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
  // The itemsize is passed because numpy would otherwise end the item at the furthest field
  // listed. If KDataRecord has bytes after that field, the array's step would be too small and the
  // records after the first would be read from the wrong place.
  return py::dtype(names, formats, offsets, sizeof(KDataRecord));
}

}  // namespace

// Made once, on import, and kept for the life of the process: a dtype is
// compared on every call.
const py::dtype& KLineDtype() {
  // Held through a pointer that is never deleted: a static py::dtype object would drop its
  // reference at process exit, when the interpreter may be gone.
  static const py::dtype* dtype = new py::dtype(MakeKLineDtype());
  return *dtype;
}

std::string TypeName(const py::handle& value) {
  return py::str(py::type::of(value).attr("__name__")).cast<std::string>();
}

// The 1-D C-contiguous array of `dtype` that `what` must be, or the error
// that says which requirement it misses.
py::array CheckedArray(const py::object& what, const py::dtype& dtype,
                       const char* name, const char* dtypeName) {
  if (!py::isinstance<py::array>(what)) {
    throw py::type_error(std::string(name) + ": expected a numpy array of " +
                         dtypeName + ", not " + TypeName(what));
  }
  // Borrowed, not converted: the result is the caller's own array and no copy is made. The
  // isinstance test has to come first, as the checks below read numpy's own fields.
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
  // The callers step through the data one element at a time from its start, so a view such as
  // a[::2] is refused. Alignment is not checked here, which is why RecordsOf and ToCsv deal with
  // odd offsets themselves.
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

namespace {

// A numpy array that owns `records`: no copy is made.
py::array RecordArray(std::vector<KDataRecord> records) {
  // The vector object moves to the heap so that it outlives this call; moving it hands over the
  // buffer without copying the records.
  auto owned = std::make_unique<std::vector<KDataRecord>>(std::move(records));
  const KDataRecord* data = owned->data();
  const auto size = static_cast<py::ssize_t>(owned->size());
  // The unique_ptr still owns the vector while the capsule is made, so a throw here frees it once.
  // Only with the capsule in place does release() give the vector up, and the capsule's destructor
  // then deletes it when the last reference goes.
  py::capsule base(owned.get(), [](void* pointer) {
    delete static_cast<std::vector<KDataRecord>*>(pointer);
  });
  owned.release();
  // With a base, pybind11 wraps `data` as it is and lets the array hold a reference to the
  // capsule; without one it would copy the records.
  return py::array(KLineDtype(), {size}, {py::ssize_t{sizeof(KDataRecord)}},
                   data, base);
}

using Loader = bool (*)(std::string_view, std::vector<KDataRecord>&,
                        kline_io::LoadError&);

py::array Load(Loader loader, const py::bytes& input, const std::string& name) {
  // A view into the bytes object, not a copy. It stays valid while the GIL is released, since
  // Python bytes do not change and `input` keeps its reference.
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

// The loader is a template argument so that each instance is a plain function of the two Python
// arguments, which m.def can bind directly.
template <Loader loader>
py::array Loading(const py::bytes& input, const std::string& name) {
  return Load(loader, input, name);
}

// A reader's message with the tool's options named as the keyword
// arguments that say the same here.
std::string InPythonWords(std::string message) {
  // The order matters: the phrases with their values come before the bare options. Were "--epoch"
  // replaced first, "--epoch s|ms|us|ns" would become "epoch= s|ms|us|ns" and the entry with the
  // quoted values would no longer match.
  const std::pair<const char*, const char*> words[] = {
      {"--time-format seconds|hhmmss|hhmm",
       "time_format=\"seconds\"|\"hhmmss\"|\"hhmm\""},
      {"--epoch s|ms|us|ns", "epoch=\"s\"|\"ms\"|\"us\"|\"ns\""},
      {"--time-format", "time_format="},
      {"--epoch", "epoch="},
      {"--adjust", "adjust=True"}};
  for (const auto& [tool, python] : words) {
    // The search goes on behind the text just put in, so a replacement is not scanned again and
    // the loop ends whatever the replacement contains.
    for (std::size_t at = message.find(tool); at != std::string::npos;
         at = message.find(tool, at + std::strlen(python))) {
      message.replace(at, std::strlen(tool), python);
    }
  }
  return message;
}

// How a CSV input or a DataFrame's columns are read: column names for
// fields, from "field=name,..." or a mapping of fields to names, and the
// forms (None: told by the input). TypeError for names that are not
// strings; ValueError for a field that is none or given twice, a form not
// known, or a zone not found; `zone` holds the
// zone that the options point to.
struct ReadForms {
  py::object columns = py::none();
  bool closeOnly = false;
  // Empty means not given: CsvOptionsOf then leaves the option at its default.
  std::string timeFormat, epoch, tz, sep;
  bool adjust = false;
};

// Needs the GIL, as it reads the Python object in `columns`. Once it returns, the loaders can work
// from the options without it.
kline_io::CsvOptions CsvOptionsOf(const ReadForms& forms,
                                  kline_io::Zone& zone) {
  kline_io::CsvOptions options;
  options.closeOnly = forms.closeOnly;
  options.adjust = forms.adjust;
  std::string why;
  bool ok = true;
  const py::object& columns = forms.columns;
  if (columns.is_none()) {
  } else if (py::isinstance<py::str>(columns)) {
    ok = kline_io::ParseColumnNames(columns.cast<std::string>(), options, why);
  } else {
    py::dict given;
    try {
      // A dict is taken as it is; other objects go through Python's dict(). Its own error would
      // not name the argument, so it is replaced by one that does.
      given = py::dict(columns);  // a mapping, or pairs of field and name
    } catch (const py::error_already_set&) {
      throw py::type_error(
          "columns: expected a mapping of fields to names or "
          "\"field=name,...\", not " +
          TypeName(columns));
    }
    for (const auto& [key, value] : given) {
      if (!py::isinstance<py::str>(key)) {
        throw py::type_error("columns: expected fields as str, not " +
                             TypeName(key));
      }
      const auto field = key.cast<std::string>();
      if (!py::isinstance<py::str>(value)) {
        throw py::type_error("columns: expected a column name (str) for the " +
                             field + ", not " + TypeName(value));
      }
      // After a first failure AddColumn is not called again, so `why` keeps the words of the first
      // bad field. The type checks above still run for the remaining entries: a later name that is
      // not a str raises TypeError before the ValueError below is reached.
      ok = ok &&
           kline_io::AddColumn(field, value.cast<std::string>(), options, why);
    }
  }
  if (!ok) throw py::value_error(why);
  if (!forms.timeFormat.empty() &&
      !kline_io::ParseTimeFormat(forms.timeFormat, options.timeFormat)) {
    throw py::value_error(
        "time_format: " + kline_io::QuoteField(forms.timeFormat) +
        " is not seconds, hhmmss or hhmm");
  }
  if (!forms.epoch.empty() &&
      !kline_io::ParseEpochUnit(forms.epoch, options.epoch)) {
    throw py::value_error("epoch: " + kline_io::QuoteField(forms.epoch) +
                          " is not s, ms, us or ns");
  }
  if (!forms.sep.empty()) {
    // Whole strings are compared, so ",," is refused and sep[0] below is the complete separator.
    if (forms.sep != "," && forms.sep != "\t" && forms.sep != ";") {
      throw py::value_error("sep: " + kline_io::QuoteField(forms.sep) +
                            " is not ',', '\\t' or ';'");
    }
    options.separator = forms.sep[0];
  }
  if (!forms.tz.empty()) {
    // Find writes only the reason into `why`; the quoted name is put before it here, as its words
    // are meant to follow a name.
    if (!zone.Find(forms.tz, why)) {
      throw py::value_error("tz: " + kline_io::QuoteField(forms.tz) + ": " +
                            why);
    }
    // A pointer, not a copy: the zone must live as long as the options are used, so the callers
    // declare it before them in the same scope.
    options.zone = &zone;
  }
  return options;
}

// The four text forms share one type, so two of them swapped at a call would still compile: their
// order is time format, epoch, tz, sep.
ReadForms FormsOf(const py::object& columns, bool closeOnly,
                  const std::string& timeFormat, const std::string& epoch,
                  const std::string& tz, const std::string& sep, bool adjust) {
  ReadForms forms;
  forms.columns = columns;
  forms.closeOnly = closeOnly;
  forms.timeFormat = timeFormat;
  forms.epoch = epoch;
  forms.tz = tz;
  forms.sep = sep;
  forms.adjust = adjust;
  return forms;
}

py::tuple LoadCsvNamed(const py::bytes& input, const std::string& name,
                       const py::object& columns, bool closeOnly,
                       const std::string& timeFormat, const std::string& epoch,
                       const std::string& tz, const std::string& sep,
                       bool adjust) {
  kline_io::Zone zone;
  // The options are settled before the input is looked at, so a bad argument is reported ahead of
  // a fault in the data.
  const kline_io::CsvOptions options = CsvOptionsOf(
      FormsOf(columns, closeOnly, timeFormat, epoch, tz, sep, adjust), zone);
  const std::string_view bytes = input;
  std::vector<KDataRecord> records;
  kline_io::LoadError error;
  kline_io::CsvInfo info;
  bool loaded;
  {
    py::gil_scoped_release release;
    loaded = kline_io::LoadCsv(bytes, options, records, error, &info);
  }
  if (!loaded) {
    // Describe words the error for the command-line tool, so its option names are turned into
    // keyword arguments before Python sees them.
    throw py::value_error(
        InPythonWords(name + ": " + kline_io::Describe(error)));
  }
  return py::make_tuple(RecordArray(std::move(records)), info.ignored,
                        info.notes);
}

// A Python file object's bytes from where it stands, read into the
// decoder's blocks; the GIL taken for each read.
class PythonFile final : public kline_io::PassInput {
 public:
  // Looks the method up once, so an object without readinto fails here with AttributeError, before
  // any decoding. The member holds a Python reference: UnpackFile makes and destroys this object
  // outside its GIL release.
  explicit PythonFile(const py::object& file)
      : m_readinto(file.attr("readinto")) {}
  int Read(char* out, std::size_t size, std::size_t& got) override {
    py::gil_scoped_acquire acquire;
    // A writable view straight over the decoder's block, so the bytes arrive without a copy in
    // between. It is valid only as long as that block is.
    const py::memoryview view =
        py::memoryview::from_memory(out, static_cast<py::ssize_t>(size), false);
    // A Python exception raised by the file leaves as error_already_set, not as an error code, so
    // Read itself returns only 0.
    const py::object n = m_readinto(view);
    // readinto gives 0 at the end of the file; None, which a non-blocking stream gives when no
    // bytes are ready, counts as 0 too.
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
  // peek does not move the file's position, so the decoder still gets the input from its first
  // byte, the sniffed ones included.
  std::string head = py::bytes(file.attr("peek")(kline_io::kSniffBytes));
  // peek may return more bytes than asked for, or fewer. The surplus is cut; the min keeps resize
  // from padding a short head with zero bytes, which Sniff would take for input.
  head.resize(std::min(head.size(), kline_io::kSniffBytes));
  const kline_io::Packing packing = kline_io::Sniff(head);
  if (!kline_io::CanUnpack(packing)) {
    throw py::value_error(name + ": " + kline_io::CannotUnpack(packing));
  }
  PythonFile packed(file);
  // Reads through `packed`, which is declared first and so is destroyed after it.
  kline_io::Unpacked unpacked(packed, kline_io::kUntilEnd, packing);
  int readError = 0;
  {
    py::gil_scoped_release release;
    readError = kline_io::ReadAll(unpacked, input);
  }
  // kBadPacking is tested before the general case because its words come from the decoder, which
  // knows where the data broke. Other nonzero codes are failures of reading and get Describe's
  // words.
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
                        const py::object& columns, bool closeOnly,
                        const std::string& timeFormat, const std::string& epoch,
                        const std::string& tz, const std::string& sep,
                        bool adjust) {
  kline_io::Zone zone;
  const kline_io::CsvOptions options = CsvOptionsOf(
      FormsOf(columns, closeOnly, timeFormat, epoch, tz, sep, adjust), zone);
  kline_io::InputBuffer input;
  // Runs after the options are checked, so a bad argument costs no decoding. `input` then holds
  // the whole decoded text, and LoadCsv reads it through a view: the buffer has to stay until the
  // load is done.
  UnpackFile(file, name, input);
  std::vector<KDataRecord> records;
  kline_io::LoadError error;
  kline_io::CsvInfo info;
  bool loaded = false;
  {
    py::gil_scoped_release release;
    loaded = kline_io::LoadCsv(input.View(), options, records, error, &info);
  }
  if (!loaded) {
    throw py::value_error(
        InPythonWords(name + ": " + kline_io::Describe(error)));
  }
  return py::make_tuple(RecordArray(std::move(records)), info.ignored,
                        info.notes);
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
    // Parsing starts only once the whole input is decoded, so a damaged archive is reported as
    // such and not as a bad record.
    loaded = kline_io::LoadRaw(input.View(), records, error);
  }
  if (!loaded) throw py::value_error(name + ": " + kline_io::Describe(error));
  return RecordArray(std::move(records));
}

py::tuple MatchColumns(const std::vector<std::string>& names,
                       const std::vector<std::string>& firstRow,
                       const py::object& columns, bool closeOnly, bool adjust) {
  std::vector<int> fields;
  std::vector<std::string> notes;
  std::string why;
  kline_io::Zone zone;
  // Only column names are matched here, so the time format, epoch, tz and separator are passed
  // empty. The zone stays unsearched; CsvOptionsOf just requires one.
  const kline_io::CsvOptions options =
      CsvOptionsOf(FormsOf(columns, closeOnly, "", "", "", "", adjust), zone);
  if (!kline_io::MatchColumns(names, firstRow, options, fields, notes, why)) {
    throw py::value_error("records: " + why);
  }
  return py::make_tuple(fields, notes);
}

// The date and time columns of named columns as the CSV loader reads them:
// (dates, times, notes).
py::tuple ReadDateTimes(const std::vector<std::string>& names,
                        const std::vector<std::string>& firstRow,
                        const std::vector<std::string>& dateTexts,
                        const std::vector<std::string>& timeTexts,
                        const py::object& columns, bool closeOnly,
                        const std::string& timeFormat, const std::string& epoch,
                        const std::string& tz, bool adjust) {
  kline_io::Zone zone;
  const kline_io::CsvOptions options = CsvOptionsOf(
      FormsOf(columns, closeOnly, timeFormat, epoch, tz, "", adjust), zone);
  std::vector<std::int32_t> dates, times;
  kline_io::CsvInfo info;
  std::string why;
  bool ok;
  {
    py::gil_scoped_release release;
    // pybind11 has already copied the Python lists into C++ vectors, so the columns can be read
    // without the GIL.
    ok = kline_io::ReadDateTimeColumns(names, firstRow, options, dateTexts,
                                       timeTexts, dates, times, info, why);
  }
  if (!ok) throw py::value_error(InPythonWords("records: " + why));
  py::array_t<std::int32_t> d(static_cast<py::ssize_t>(dates.size()));
  py::array_t<std::int32_t> t(static_cast<py::ssize_t>(times.size()));
  // An empty vector's data() may be null, which memcpy must not be given even for 0 bytes. The
  // factor 4 is the size of an int32.
  if (!dates.empty()) {
    std::memcpy(d.mutable_data(), dates.data(), dates.size() * 4);
    std::memcpy(t.mutable_data(), times.data(), times.size() * 4);
  }
  return py::make_tuple(d, t, info.notes);
}

py::bytes ToCsv(const py::object& barsObject) {
  const py::array bars =
      CheckedArray(barsObject, py::dtype::of<BarRow>(), "bars", "BAR_DTYPE");
  const std::size_t count = Length(bars);
  const auto* rows = static_cast<const unsigned char*>(bars.data());
  std::string text;
  {
    py::gil_scoped_release release;
    // Only a size hint to save regrowth: 1000 bars reserve 48,000 bytes beyond the header, and
    // longer lines still fit because append grows the string.
    text.reserve(kline_io::kCsvHeader.size() + count * 48);
    text.append(kline_io::kCsvHeader);
    char line[kline_io::kMaxBarLine];
    for (std::size_t i = 0; i < count; ++i) {
      BarRow row;  // copied out: the array may sit at any alignment
      std::memcpy(&row, rows + i * sizeof(BarRow), sizeof(BarRow));
      const char* end =
          kline_io::FormatBarLine(row.date, row.time, row.open, row.high,
                                  row.low, row.close, row.volume, line);
      // FormatBarLine returns the end of what it wrote, so the length is taken from that and the
      // buffer needs no terminator before it is reused.
      text.append(line, static_cast<std::size_t>(end - line));
    }
  }
  return py::bytes(text);
}

// The records of a checked KLINE_DTYPE array as KDataRecord: in place, or
// through `aligned` when the array sits at an odd offset.
const KDataRecord* RecordsOf(const py::array& records,
                             std::vector<KDataRecord>& aligned) {
  // The pointer returned leads into the array or into `aligned`, so the caller must keep both
  // while it reads.
  const auto* first = static_cast<const KDataRecord*>(records.data());
  // With an alignment of 8, an address of 1004 leaves 4 and the records are copied; 1008 leaves 0
  // and they are read in place.
  if (reinterpret_cast<std::uintptr_t>(first) % alignof(KDataRecord) != 0) {
    aligned.resize(Length(records));
    std::memcpy(aligned.data(), records.data(),
                aligned.size() * sizeof(KDataRecord));
    first = aligned.data();
  }
  return first;
}

int AutoDecimals(const py::object& recordsObject, bool closeOnly) {
  const py::array records =
      CheckedArray(recordsObject, KLineDtype(), "records", "KLINE_DTYPE");
  std::vector<KDataRecord> aligned;
  // Declared after `records` and `aligned` so that it is destroyed before them: the GIL is held
  // again when `records` gives its reference back. The calls below only read the array's header
  // and data.
  py::gil_scoped_release release;
  return kline_io::AutoDecimals(RecordsOf(records, aligned), Length(records),
                                closeOnly);
}

// NextCut: the offset, or -1 when more bytes are needed.
py::ssize_t NextCut(const py::bytes& input, std::size_t at, bool atEnd) {
  const std::string_view text = input;
  // For a text of 5 bytes, `at` may be 1 to 5. An empty text is refused whatever `at` is.
  if (at == 0 || at > text.size())
    throw py::value_error("at: outside 1 to len");
  const std::size_t cut = kline_io::NextCut(text, at, atEnd);
  // npos is the largest size_t, so it is mapped to -1 by name instead of being left to a
  // conversion.
  return cut == std::string_view::npos ? -1 : static_cast<py::ssize_t>(cut);
}

// HeaderFields: (fields, end, lines), or None when more bytes are needed.
py::object HeaderFields(const py::bytes& input, bool atEnd) {
  const std::string_view text = input;
  bool ready = false;
  std::vector<std::string> fields;
  std::size_t end = 0, lines = 0;
  kline_io::LoadError error;
  // There are three outcomes: false is an error, true with `ready` unset asks for more bytes, and
  // only true with `ready` set means that the fields, end and lines are to be used.
  if (!kline_io::HeaderFields(text, atEnd, ready, fields, end, lines, error)) {
    throw py::value_error(kline_io::Describe(error));
  }
  if (!ready) return py::none();
  py::list names;
  for (const std::string& field : fields) {
    // Kept as bytes: pybind11 turns a std::string into str by decoding UTF-8, which would raise
    // for a header in another encoding.
    names.append(py::bytes(field));
  }
  return py::make_tuple(names, end, lines);
}

// GroupLines: (lines, keys, texts, line numbers), the keys and texts bytes,
// the line numbers uint32 arrays.
py::tuple GroupLines(const py::bytes& input, std::size_t column) {
  const std::string_view text = input;
  kline_io::LineGroups groups;
  kline_io::LoadError error;
  bool grouped;
  {
    py::gil_scoped_release release;
    grouped = kline_io::GroupLines(text, column, groups, error);
  }
  if (!grouped) throw py::value_error(kline_io::Describe(error));
  py::list keys, texts, numbers;
  // keys[i] names the group in groups[i], and the three lists are filled in step, so one index
  // finds a group's key, text and line numbers in Python as well.
  for (std::size_t i = 0; i < groups.keys.size(); ++i) {
    keys.append(py::bytes(groups.keys[i]));
    texts.append(py::bytes(groups.groups[i].text));
    const std::vector<std::uint32_t>& lines = groups.groups[i].lines;
    py::array_t<std::uint32_t> array(static_cast<py::ssize_t>(lines.size()));
    if (!lines.empty()) {
      std::memcpy(array.mutable_data(), lines.data(),
                  lines.size() * sizeof(std::uint32_t));
    }
    numbers.append(std::move(array));
  }
  return py::make_tuple(groups.lines, keys, texts, numbers);
}

// One validity rule applied to every element of a C-contiguous array of T,
// giving a bool array of the same shape.
template <typename T, typename Rule>
py::array_t<bool> Check(const py::array_t<T, py::array::c_style>& values,
                        Rule rule) {
  // The shape may have any number of dimensions. Input and result are both laid out in C order, so
  // one flat index reaches the same element in each: in a 2 by 3 array, element [1][2] is i = 5 in
  // both.
  std::vector<py::ssize_t> shape(values.shape(),
                                 values.shape() + values.ndim());
  py::array_t<bool> out(shape);
  const T* in = values.data();
  bool* result = out.mutable_data();
  const auto size = static_cast<std::size_t>(values.size());
  for (std::size_t i = 0; i < size; ++i) result[i] = rule(in[i]) != 0;
  return out;
}

// The array type asks for c_style without forcecast: numpy copies a strided array into C order,
// but a conversion that could lose values, such as int64 to int32, is refused with TypeError.
template <typename T, typename Rule>
void DefineCheck(py::module_& m, const char* name, Rule rule) {
  // The lambda captures `rule` by value because the bound function is called long after
  // DefineCheck has returned.
  m.def(
      name,
      [rule](const py::array_t<T, py::array::c_style>& a) {
        return Check(a, rule);
      },
      py::arg("a"));
}

}  // namespace
}  // namespace qoduvorizodo_core

PYBIND11_MODULE(_core, m) {
  using namespace qoduvorizodo_core;
  using DUVoriZodo::CDataCheckUtil;
  // Registers BarRow's fields with pybind11. It has to run before the first
  // py::dtype::of<BarRow>(), which throws for an unregistered type; BAR_DTYPE below is the first
  // use.
  PYBIND11_NUMPY_DTYPE(BarRow, date, time, open, high, low, close, volume);
  m.doc() = "BuildTAData, the validity rules and the tadata loaders.";
  // The same object that KLineDtype() returns, so an array that carries it passes CheckedArray by
  // the pointer comparison alone.
  m.attr("KLINE_DTYPE") = KLineDtype();
  m.attr("BAR_DTYPE") = py::dtype::of<BarRow>();
  m.attr("NO_VALUE") = py::int_(DUVoriZodo::kNoValue);
  m.attr("NO_VOLUME") = py::float_(DUVoriZodo::kNoVolume);
  m.attr("MAX_PRICE_DECIMALS") = py::int_(DUVoriZodo::kMaxPriceDecimals);
  namespace fate = kline_io::fate;
  // The fate values are given to Python as ints so that a report's flags can be tested with &, as
  // FateSplit tests kDropped.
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

  DefineBuild(m);
  m.def("auto_decimals", &AutoDecimals, py::arg("records"), py::kw_only(),
        py::arg("close_only"),
        "The decimals of tadata --decimals auto for the records.");
  m.def("describe_fate", &kline_io::DescribeFate, py::arg("fate"),
        "The kinds of one fate in words, as tadata --report writes them.");
  // The arguments after `name` are keyword-only, so the text forms cannot be mixed up by position.
  // The defaults, None and "", are the values that CsvOptionsOf takes as not given.
  m.def("load_csv", &LoadCsvNamed, py::arg("text"), py::arg("name"),
        py::kw_only(), py::arg("columns") = py::none(),
        py::arg("close_only") = false, py::arg("time_format") = "",
        py::arg("epoch") = "", py::arg("tz") = "", py::arg("sep") = "",
        py::arg("adjust") = false,
        "The tool's CSV loader over `text`: (records, names of the columns "
        "not read, notes); errors name `name`.");
  m.def("packing", &PackingOf, py::arg("head"),
        "The compressed form that an input's first bytes show (\"gzip\", "
        "\"zstd\", \"zip\"), or None.");
  m.def("load_packed_csv", &LoadPackedCsv, py::arg("file"), py::arg("name"),
        py::kw_only(), py::arg("columns") = py::none(),
        py::arg("close_only") = false, py::arg("time_format") = "",
        py::arg("epoch") = "", py::arg("tz") = "", py::arg("sep") = "",
        py::arg("adjust") = false,
        "load_csv over a compressed file object (buffered, binary, at its "
        "start), decoded as it is read.");
  m.def("load_packed_raw", &LoadPackedRaw, py::arg("file"), py::arg("name"),
        "load_raw over a compressed file object, decoded as it is read.");
  m.def("match_columns", &MatchColumns, py::arg("names"), py::arg("first_row"),
        py::kw_only(), py::arg("columns") = py::none(),
        py::arg("close_only") = false, py::arg("adjust") = false,
        "The CSV header rules over column names and the first row's texts: "
        "(each name's field index in date,time,open,high,low,close,volume, 7 "
        "for the adjusted close, or -1; notes).");
  m.def("read_date_times", &ReadDateTimes, py::arg("names"),
        py::arg("first_row"), py::arg("dates"), py::arg("times"), py::kw_only(),
        py::arg("columns") = py::none(), py::arg("close_only") = false,
        py::arg("time_format") = "", py::arg("epoch") = "", py::arg("tz") = "",
        py::arg("adjust") = false,
        "The date and time columns' texts as the CSV loader reads them: "
        "(dates, times, notes).");
  m.def("tz_available", &kline_io::Zone::Available,
        "Whether this build has a time-zone database.");
  m.def("load_raw", Loading<&kline_io::LoadRaw>, py::arg("bytes"),
        py::arg("name"),
        "The tool's raw loader over `bytes`; errors name `name`.");
  m.def("next_cut", &NextCut, py::arg("text"), py::arg("at"), py::arg("at_end"),
        "The first offset at or after `at` where a piece of whole lines may "
        "start, len(text) at the end, or -1 when more bytes are needed.");
  m.def("header_fields", &HeaderFields, py::arg("text"), py::arg("at_end"),
        "The first line that the CSV loader does not ignore: (fields, where "
        "the next line starts, lines so far), or None while more bytes are "
        "needed.");
  m.def("group_lines", &GroupLines, py::arg("text"), py::arg("column"),
        "The record lines of `text` grouped by field `column`: (lines, keys, "
        "texts, line numbers).");
  m.def("to_csv", &ToCsv, py::arg("bars"),
        "The tool's CSV bytes of a 1-D C-contiguous BAR_DTYPE array.");
  DefineCheck<std::int32_t>(m, "is_date_valid", &CDataCheckUtil::IsDateValid);
  DefineCheck<std::int32_t>(m, "is_time_valid", &CDataCheckUtil::IsTimeValid);
  DefineCheck<double>(m, "is_volume_valid", &CDataCheckUtil::IsVolumeValid);
  // DefineCheck binds rules of one argument; this one also needs the two codes, so an inner lambda
  // holds them and gives Check a rule of the price alone. The same codes apply to the whole array.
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
