// tadata: builds one instrument's bars from a file of K-line records with
// BuildTAData, through the stand-in quote library, and writes them as CSV.
#include <CLI/CLI.hpp>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "load.h"
#include "qoDUVoriZodo.h"
#include "qoDuzudIvo2.h"
#include "write.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Exit statuses.
constexpr int kOk = 0;
constexpr int kBuildFailed = 1;  // BuildTAData returned 0
constexpr int kBadInput = 2;     // options, input or output

// The K-line type under which the records are handed to the quote library;
// the builder gives it no meaning.
constexpr int kKType = 5;

void Error(const std::string& text) {
  std::string line = "tadata: " + text;
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  std::fprintf(stderr, "%s\n", line.c_str());
}

std::string SystemMessage(int error) {
  return std::generic_category().message(error);
}

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         text.substr(text.size() - suffix.size()) == suffix;
}

// Reads the whole of `file` into `out`: a regular file in one block of its
// size, then (for anything else, or a file that grew) in chunks to its end.
bool ReadAll(std::FILE* file, std::uintmax_t sizeHint, std::string& out,
             int& error) {
  out.clear();
  if (sizeHint > 0) {
    if (sizeHint > out.max_size()) throw std::bad_alloc();
    out.resize(static_cast<std::size_t>(sizeHint));
    out.resize(std::fread(&out[0], 1, out.size(), file));
  }
  std::vector<char> chunk(std::size_t(1) << 16);
  std::size_t got;
  do {
    got = std::fread(chunk.data(), 1, chunk.size(), file);
    out.append(chunk.data(), got);
  } while (got == chunk.size());
  error = errno;
  return !std::ferror(file);
}

// The whole input as bytes: a regular file mapped into memory where the
// system allows (no copy, and its pages are the file's cache), otherwise
// read into memory.
class Input {
 public:
  Input() = default;
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;
  ~Input() { Release(); }

  std::string_view Bytes() const {
    return m_map ? std::string_view(static_cast<const char*>(m_map), m_mapSize)
                 : std::string_view(m_text);
  }

  void Release() {
#if !defined(_WIN32)
    if (m_map) munmap(m_map, m_mapSize);
#endif
    m_map = nullptr;
    std::string().swap(m_text);
  }

  // "-" is standard input. On failure `why` says what went wrong.
  bool Read(const std::string& path, std::string& why) {
#if defined(_WIN32)
    std::FILE* file = stdin;
    if (path == "-") {
      _setmode(_fileno(stdin), _O_BINARY);
    } else if (!(file = std::fopen(path.c_str(), "rb"))) {
      why = "cannot open: " + SystemMessage(errno);
      return false;
    }
    std::error_code ec;
    std::uintmax_t size =
        path == "-" ? 0 : std::filesystem::file_size(path, ec);
    if (ec) size = 0;
    int error = 0;
    const bool ok = ReadAll(file, size, m_text, error);
    if (file != stdin) std::fclose(file);
#else
    const int fd = path == "-" ? 0 : open(path.c_str(), O_RDONLY);
    if (fd < 0) {
      why = "cannot open: " + SystemMessage(errno);
      return false;
    }
    struct stat info;
    const bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    if (regular && info.st_size > 0 &&
        static_cast<std::uintmax_t>(info.st_size) <= SIZE_MAX &&
        lseek(fd, 0, SEEK_CUR) == 0) {
      int flags = MAP_PRIVATE;
#if defined(MAP_POPULATE)
      flags |= MAP_POPULATE;
#endif
      const std::size_t size = static_cast<std::size_t>(info.st_size);
      void* map = mmap(nullptr, size, PROT_READ, flags, fd, 0);
      if (map != MAP_FAILED) {
        m_map = map;
        m_mapSize = size;
        if (fd != 0) close(fd);
        return true;
      }
    }
    std::FILE* file = fd == 0 ? stdin : fdopen(fd, "rb");
    if (!file) {
      why = "cannot read: " + SystemMessage(errno);
      close(fd);
      return false;
    }
    int error = 0;
    const bool ok =
        ReadAll(file, regular ? static_cast<std::uintmax_t>(info.st_size) : 0,
                m_text, error);
    if (file != stdin) std::fclose(file);
#endif
    if (!ok) why = "cannot read: " + SystemMessage(error);
    return ok;
  }

 private:
  std::string m_text;
  void* m_map = nullptr;
  std::size_t m_mapSize = 0;
};

// CSV lines for the bars, written through a large buffer.
class BarWriter {
 public:
  explicit BarWriter(std::FILE* file) : m_file(file), m_buffer(kSize) {}

  bool Write(const std::vector<DUVoriZodo::CTAData>& bars) {
    std::memcpy(&m_buffer[0], tadata::kCsvHeader.data(),
                tadata::kCsvHeader.size());
    m_used = tadata::kCsvHeader.size();
    for (const DUVoriZodo::CTAData& bar : bars) {
      if (kSize - m_used < tadata::kMaxBarLine && !Flush()) return false;
      m_used = static_cast<std::size_t>(
          tadata::FormatBarLine(bar, &m_buffer[m_used]) - &m_buffer[0]);
    }
    return Flush() && std::fflush(m_file) == 0;
  }

 private:
  static constexpr std::size_t kSize = std::size_t(1) << 20;

  bool Flush() {
    const bool ok = std::fwrite(m_buffer.data(), 1, m_used, m_file) == m_used;
    m_used = 0;
    return ok;
  }

  std::FILE* m_file;
  std::vector<char> m_buffer;
  std::size_t m_used = 0;
};

// The shortest text that reads back to the same double: "-0" keeps its
// sign, infinities are "inf" and "-inf".
std::string VolumeText(double value) {
  char text[64];
  return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

// Writes the bars to `path` through a temporary file in the same folder,
// renamed over `path` only when everything was written.
bool WriteFileAtomically(const std::string& path,
                         const std::vector<DUVoriZodo::CTAData>& bars,
                         std::string& why) {
  std::string temp = path + ".tadata-XXXXXX";
#if defined(_WIN32)
  if (_mktemp_s(&temp[0], temp.size() + 1) != 0) {
    why = "cannot name a temporary file";
    return false;
  }
  const int fd = _open(temp.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY,
                       _S_IREAD | _S_IWRITE);
#else
  const int fd = mkstemp(&temp[0]);
  if (fd >= 0) {
    // mkstemp creates the file private; the output gets the usual mode.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
  }
#endif
  if (fd < 0) {
    why = "cannot create a temporary file beside it: " + SystemMessage(errno);
    return false;
  }
#if defined(_WIN32)
  std::FILE* file = _fdopen(fd, "wb");
#else
  std::FILE* file = fdopen(fd, "wb");
#endif
  if (!file) {
    why = "cannot write: " + SystemMessage(errno);
    std::remove(temp.c_str());
    return false;
  }
  bool ok = BarWriter(file).Write(bars);
  int error = errno;
  if (std::fclose(file) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok) {
#if defined(_WIN32)
    ok =
        MoveFileExA(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
    if (!ok) error = EACCES;
#else
    ok = std::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) error = errno;
#endif
  }
  if (!ok) {
    why = "cannot write: " + SystemMessage(error);
    std::remove(temp.c_str());
  }
  return ok;
}

int Run(int argc, char** argv) {
  CLI::App app{
      "Builds bars from one instrument's K-line records with BuildTAData and "
      "writes them as CSV (date,time,open,high,low,close,volume) to standard "
      "output; a summary line goes to standard error.\n"
      "Exit status: 0 done, 1 BuildTAData failed, 2 bad option, unreadable "
      "or bad input, or output not written.",
      "tadata"};
  std::string path = "-";
  std::string format;
  std::string output;
  int decimals = 2;
  int classCode = 0;
  int subclassCode = 0;
  bool closeOnly = false;
  bool countEx = false;
  app.add_option("FILE", path,
                 "K-line records; '-' or none reads standard input");
  app.add_option("--decimals", decimals, "price decimals of the instrument")
      ->capture_default_str();
  app.add_option("--class", classCode, "class code of the instrument")
      ->capture_default_str();
  app.add_option("--subclass", subclassCode, "subclass code of the instrument")
      ->capture_default_str();
  app.add_flag("--close-only", closeOnly,
               "the records are a close series (GetKind answers 1)");
  app.add_option("--format", format,
                 "input format; default raw for names ending in .bin, else "
                 "csv")
      ->check(CLI::IsMember({"csv", "raw"}));
  app.add_flag("--count-ex", countEx, "take the count from GetCountEx");
  app.add_option("-o,--output", output,
                 "write the CSV to this file (atomically) instead");
  app.set_version_flag("--version", "tadata " TADATA_VERSION);
  // "/path" is a file, not an option, on Windows as well.
  app.allow_windows_style_options(false);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    Error(std::string(e.what()) + " (see tadata --help)");
    return kBadInput;
  }

  const std::string name = path == "-" ? "<stdin>" : path;
  if (format.empty()) format = EndsWith(path, ".bin") ? "raw" : "csv";

  std::vector<KDataRecord> records;
  {
    Input input;
    std::string why;
    if (!input.Read(path, why)) {
      Error(name + ": " + why);
      return kBadInput;
    }
    tadata::LoadError error;
    const bool loaded = format == "raw"
                            ? tadata::LoadRaw(input.Bytes(), records, error)
                            : tadata::LoadCsv(input.Bytes(), records, error);
    if (!loaded) {
      Error(name + ": " + tadata::Describe(error));
      return kBadInput;
    }
  }  // the input text is released before the bars are built
  if (records.size() > static_cast<std::size_t>(INT_MAX)) {
    Error(name + ": " + std::to_string(records.size()) +
          " records, more than the quote library can count");
    return kBadInput;
  }

  CDuzudIvo2 instrument;
  instrument.SetAttr(classCode, subclassCode, decimals);
  QuoteSeries series;
  series.nKind = closeOnly ? 1 : 0;
  series.nCount = static_cast<int>(records.size());
  series.nCountEx = series.nCount;
  series.pCloseSeries = records.data();
  series.pBarSeries = records.data();
  instrument.SetSeries(kKType, series);

  std::vector<DUVoriZodo::CTAData> bars;
  double maxVolume = -1.0;
  if (!BuildTAData(bars, &instrument, kKType, &maxVolume, countEx ? 1 : 0)) {
    if (records.empty()) {
      Error(name + ": no records: BuildTAData needs at least one");
    } else if (decimals > DUVoriZodo::kMaxPriceDecimals) {
      Error("--decimals " + std::to_string(decimals) +
            ": BuildTAData takes at most 9 price decimals");
    } else {
      Error(name + ": BuildTAData failed");
    }
    return kBuildFailed;
  }
  const std::size_t recordCount = records.size();
  std::vector<KDataRecord>().swap(records);

  if (output.empty()) {
#if defined(_WIN32)
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    if (!BarWriter(stdout).Write(bars)) {
      Error("standard output: cannot write: " + SystemMessage(errno));
      return kBadInput;
    }
  } else {
    std::string why;
    if (!WriteFileAtomically(output, bars, why)) {
      Error(output + ": " + why);
      return kBadInput;
    }
  }
  std::fprintf(stderr, "records: %zu  bars: %zu  max volume: %s\n", recordCount,
               bars.size(), VolumeText(maxVolume).c_str());
  return kOk;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::bad_alloc&) {
    Error("out of memory");
    return kBadInput;
  }
}
