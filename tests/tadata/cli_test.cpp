// The tadata program from outside: bad inputs with their one-line messages
// and exit statuses, good inputs with their exact output, --output, and the
// bundled sample data. Runs the program through the shell.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#ifndef QODUVORIZODO_NO_GZIP
#include <zlib.h>
#endif
#ifndef QODUVORIZODO_NO_ZSTD
#include <zstd.h>
#endif
#ifndef QODUVORIZODO_NO_ZIP
#include <archive.h>
#include <archive_entry.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "raw_record.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using tadata_test::RecordBytes;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Signals from outside whose default action ends a process.
const int kEndingSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,
                              SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
                              SIGPROF, SIGPIPE, SIGXCPU, SIGTRAP};

struct Result {
  int status;
  std::string out;
  std::string err;
};

class Tadata : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (fs::temp_directory_path() / "tadata-XXXXXX").string();
    ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  void Write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(dir_)) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Runs `<before> tadata <args>` in the test's folder through the shell,
  // `input` on standard input. A signal that ends the program gives the
  // status 128 + its number, as in the shell.
  Result Run(const std::string& args, const std::string& input = "",
             const std::string& before = "") {
    Write(".stdin", input);
    const std::string command = "cd '" + dir_.string() + "' && " + before +
                                "'" TADATA_PATH "' " + args +
                                " <.stdin >.stdout 2>.stderr";
    const int raw = std::system(command.c_str());
    const int status = WIFEXITED(raw)     ? WEXITSTATUS(raw)
                       : WIFSIGNALED(raw) ? 128 + WTERMSIG(raw)
                                          : -1;
    Result result{status, Read(".stdout"), Read(".stderr")};
    fs::remove(dir_ / ".stdin");
    fs::remove(dir_ / ".stdout");
    fs::remove(dir_ / ".stderr");
    return result;
  }

  // Runs `tadata <args> | <reader>` in the test's folder: the status and
  // standard error are tadata's.
  Result RunPiped(const std::string& args, const std::string& reader) {
    const std::string command = "cd '" + dir_.string() +
                                "' && { '" TADATA_PATH "' " + args +
                                " 2>.stderr; echo $? >.status; } | " + reader;
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    Result result{std::stoi("0" + Read(".status")), "", Read(".stderr")};
    fs::remove(dir_ / ".status");
    fs::remove(dir_ / ".stderr");
    return result;
  }

  // Runs the shell `script` in the test's folder, with the program in $T:
  // the status and standard error are the script's.
  Result Sh(const std::string& script) {
    const std::string command = "cd '" + dir_.string() +
                                "' && T='" TADATA_PATH "' && { " + script +
                                "; } 2>.stderr";
    const int raw = std::system(command.c_str());
    Result result{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, "", Read(".stderr")};
    fs::remove(dir_ / ".stderr");
    return result;
  }

  // Starts tadata with `args`, standard input and output /dev/null,
  // standard error to .stderr; returns its process id.
  pid_t Start(const std::vector<std::string>& args) {
    std::vector<std::string> all = {TADATA_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : all) argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const std::string err = (dir_ / ".stderr").string();
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The signals at their defaults and none blocked, whatever the test
    // runner ignores (a background shell ignores SIGINT, nohup SIGHUP).
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal : kEndingSignals) sigaddset(&defaults, signal);
    sigaddset(&defaults, SIGXFSZ);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, TADATA_PATH, &actions, &attributes,
                                    argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(spawned, 0);
    return pid;
  }

  // `count` copies of one raw record.
  static std::string ManyRecords(std::size_t count) {
    const std::string one = RecordBytes(20250102, 0, 10, 11, 9, 10.5, 1000);
    std::string bytes;
    bytes.reserve(one.size() * count);
    for (std::size_t i = 0; i < count; ++i) bytes += one;
    return bytes;
  }

  fs::path dir_;
};

const char kHeader[] = "date,time,open,high,low,close,volume\n";

// Seven records of one instrument with two decimals and their bars: a
// consistent bar, high and low out of order, a negative low, a zero open,
// an invalid date, missing prices with a negative volume, and a half-unit
// open with a zero close and a missing volume.
const char kSevenCsv[] =
    "date,time,open,high,low,close,volume\n"
    "101,0,10.00,10.50,9.80,10.25,1500\n"
    "102,0,10.30,10.20,10.40,10.10,1200\n"
    "103,0,10.00,10.60,-1.00,10.40,900\n"
    "104,0,0.00,10.80,10.30,10.50,1100\n"
    "0,0,11.00,11.00,11.00,11.00,5000\n"
    "106,0,nan,,NaN,10.60,-1\n"
    "107,0,10.125,10.40,10.00,0.00,\n";
const char kSevenBars[] =
    "date,time,open,high,low,close,volume\n"
    "101,0,1000,1050,980,1025,1500\n"
    "102,0,1030,1030,1010,1010,1200\n"
    "103,0,1000,1060,1000,1040,900\n"
    "104,0,1040,1080,1030,1050,1100\n"
    "106,0,1050,1060,1050,1060,0\n"
    "107,0,1013,1040,1000,1013,0\n";
const char kSevenSummary[] =
    "records: 7  bars: 6  max volume: 1500  dropped: 1  repaired: 5 (open 2, "
    "high 2, low 3, close 1, volume 2)\n";

std::string SevenRaw() {
  return RecordBytes(101, 0, 10.00, 10.50, 9.80, 10.25, 1500) +
         RecordBytes(102, 0, 10.30, 10.20, 10.40, 10.10, 1200) +
         RecordBytes(103, 0, 10.00, 10.60, -1.00, 10.40, 900) +
         RecordBytes(104, 0, 0.00, 10.80, 10.30, 10.50, 1100) +
         RecordBytes(0, 0, 11.00, 11.00, 11.00, 11.00, 5000) +
         RecordBytes(106, 0, kNaN, kNaN, kNaN, 10.60, -1) +
         RecordBytes(107, 0, 10.125, 10.40, 10.00, 0.00, kNaN);
}

struct BadCase {
  const char* name;
  const char* file;  // written with `content` unless null
  std::string content;
  std::string args;
  int status;
  std::string err;  // the whole of standard error; "" when `errHas` is set
  const char* errHas = nullptr;  // for CLI11's own words: a part of it
};

TEST_F(Tadata, BadInputGetsOneLineNamingFileAndPlaceAndNoOutput) {
  const std::string fields7 =
      "expected 7 fields (date,time,open,high,low,close,volume), found ";
  const BadCase cases[] = {
      {"too few fields", "in.csv", "1,0,1,1,1,1\n", "in.csv", 2,
       "tadata: in.csv: line 1: " + fields7 + "6\n"},
      {"too many fields", "in.csv", std::string(kHeader) + "1,0,1,1,1,1,1,1\n",
       "in.csv", 2, "tadata: in.csv: line 2: " + fields7 + "8\n"},
      {"date not in the calendar", "in.csv",
       std::string(kHeader) + "1,0,1,1,1,1,1\n2025-02-29,0,1,1,1,1,1\n",
       "in.csv", 2,
       "tadata: in.csv: line 3: date \"2025-02-29\" is not a calendar date\n"},
      {"date beyond 32 bits", "in.csv", "2147483648,0,1,1,1,1,1\n", "in.csv", 2,
       "tadata: in.csv: line 1: date \"2147483648\" is not a 32-bit "
       "integer\n"},
      {"time not an integer", "in.csv", "# c\n\n1,15h00,1,1,1,1,1\n", "in.csv",
       2,
       "tadata: in.csv: line 3: time \"15h00\" is not a time: an integer or "
       "HH:MM[:SS]\n"},
      {"a reordered header without its low", "in.csv",
       "date,time,close,open,high,volume\n1,0,1,1,1,1\n", "in.csv", 2, "",
       "line 1: no low column"},
      {"--columns naming no field", "in.csv", kSevenCsv,
       "--columns price=Close in.csv", 2,
       "tadata: --columns: \"price\" is not a field: date, time, open, high, "
       "low, close, volume (see tadata --help)\n"},
      {"price that does not parse", "in.csv", "1,0,1,1,1,abc,1\n", "in.csv", 2,
       "tadata: in.csv: line 1: close \"abc\" is not a number\n"},
      {"volume that does not parse", "in.csv", "1,0,1,1,1,1,1e\n", "in.csv", 2,
       "tadata: in.csv: line 1: volume \"1e\" is not a number\n"},
      {"raw size not a multiple of 64", "in.bin",
       RecordBytes(1, 0, 1, 1, 1, 1, 1) + RecordBytes(2, 0, 1, 1, 1, 1, 1) +
           "xy",
       "in.bin", 2,
       "tadata: in.bin: byte 128: incomplete record of 2 bytes at the end: "
       "the size, 130 bytes, is not a multiple of 64\n"},
      {"CSV read as raw", "in.csv", "1,0,1,1,1,1,1\n", "--format raw in.csv", 2,
       "tadata: in.csv: byte 0: incomplete record of 14 bytes at the end: "
       "the size, 14 bytes, is not a multiple of 64\n"},
      {"bad standard input", nullptr, "20250102\n", "- --decimals 1", 2,
       "tadata: <stdin>: line 1: " + fields7 + "1\n"},
      {"missing file", nullptr, "", "missing.csv", 2,
       "tadata: missing.csv: cannot open: No such file or directory\n"},
      {"a folder", nullptr, "", ".", 2,
       "tadata: .: cannot read: Is a directory\n"},
      {"output folder missing", "in.csv", kSevenCsv,
       "--output nowhere/out.csv in.csv", 2,
       "tadata: nowhere/out.csv: cannot create a temporary file beside it: "
       "No such file or directory\n"},
      {"output a folder", "in.csv", kSevenCsv, "-o . in.csv", 2,
       "tadata: .: cannot open: Is a directory\n"},
      {"empty value after =: not the next argument", "in.csv", kSevenCsv,
       "--output= in.csv", 2,
       "tadata: --output: an empty value is not allowed (see tadata "
       "--help)\n"},
      {"empty --decimals after =", "in.csv", kSevenCsv, "--decimals= in.csv", 2,
       "tadata: --decimals: an empty value is not allowed (see tadata "
       "--help)\n"},
      {"empty --decimals", "in.csv", kSevenCsv, "--decimals '' in.csv", 2, "",
       "--decimals"},
      {"empty --class", "in.csv", kSevenCsv, "--class '' in.csv", 2, "",
       "--class"},
      {"empty --subclass", "in.csv", kSevenCsv, "--subclass '' in.csv", 2, "",
       "--subclass"},
      {"empty -o", "in.csv", kSevenCsv, "-o '' in.csv", 2, "", "--output"},
      {"empty FILE", nullptr, "", "''", 2, "", "FILE"},
      {"unknown option", nullptr, "", "--bogus", 2, "", "--bogus"},
      {"option without its value", nullptr, "", "--decimals", 2, "",
       "--decimals"},
      {"option value not a number", nullptr, "", "--class x", 2, "", "--class"},
      {"unknown format", "in.csv", kSevenCsv, "--format xml in.csv", 2, "",
       "--format"},
      // Integer options are decimal: no C prefixes, no sign but '-'.
      {"hexadecimal --decimals", "in.csv", kSevenCsv, "--decimals 0X5 in.csv",
       2,
       "tadata: --decimals: 0X5 is not a decimal integer (see tadata "
       "--help)\n"},
      {"binary --class", "in.csv", kSevenCsv, "--class 0b1 in.csv", 2,
       "tadata: --class: 0b1 is not a decimal integer (see tadata --help)\n"},
      {"a plus sign", "in.csv", kSevenCsv, "--subclass +1 in.csv", 2,
       "tadata: --subclass: +1 is not a decimal integer (see tadata "
       "--help)\n"},
      {"a space", "in.csv", kSevenCsv, "--decimals ' 2' in.csv", 2,
       "tadata: --decimals:  2 is not a decimal integer (see tadata "
       "--help)\n"},
      {"beyond 32 bits", "in.csv", kSevenCsv, "--decimals=2147483648 in.csv", 2,
       "tadata: --decimals: 2147483648 is out of range (see tadata "
       "--help)\n"},
      {"the output is the input", "in.csv", kSevenCsv, "-o in.csv in.csv", 2,
       "tadata: in.csv: is the input file, which the bars would replace\n"},
      {"the output is the input, by another name", "in.bin", SevenRaw(),
       "--output=./in.bin in.bin", 2,
       "tadata: ./in.bin: is the input file, which the bars would replace\n"},
      {"two files", "in.csv", kSevenCsv, "in.csv in.csv", 2, "", "in.csv"},
      // BuildTAData refuses these: status 1.
      {"no records", "in.csv", std::string(kHeader) + "# none\n", "in.csv", 1,
       "tadata: in.csv: no records: BuildTAData needs at least one\n"},
      {"empty raw file", "in.bin", "", "in.bin", 1,
       "tadata: in.bin: no records: BuildTAData needs at least one\n"},
      {"more than 9 decimals", "in.csv", kSevenCsv, "--decimals 10 in.csv", 1,
       "tadata: --decimals 10: BuildTAData takes at most 9 price decimals\n"},
      {"a leading zero is decimal, not octal", "in.csv", kSevenCsv,
       "--decimals 010 in.csv", 1,
       "tadata: --decimals 10: BuildTAData takes at most 9 price decimals\n"},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.file) Write(c.file, c.content);
    const Result r = Run(c.args, c.file ? "" : c.content);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    if (c.errHas) {
      EXPECT_EQ(r.err.rfind("tadata: ", 0), 0u) << r.err;
      EXPECT_NE(r.err.find(c.errHas), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    } else {
      EXPECT_EQ(r.err, c.err);
    }
    if (c.file) {
      EXPECT_EQ(Read(c.file), c.content);  // the input is never touched
      fs::remove(dir_ / c.file);
    }
    EXPECT_EQ(Files(), std::vector<std::string>{}) << "left behind";
  }
}

struct GoodCase {
  const char* name;
  const char* file;
  std::string content;
  std::string args;
  std::string out;
  std::string err;
};

TEST_F(Tadata, GoodInputGivesExactBarsAndSummary) {
  const GoodCase cases[] = {
      {"CSV", "in.csv", kSevenCsv, "in.csv", kSevenBars, kSevenSummary},
      {"raw, by its name", "in.bin", SevenRaw(), "in.bin", kSevenBars,
       kSevenSummary},
      {"raw, by --format", "in.dat", SevenRaw(), "--format raw in.dat",
       kSevenBars, kSevenSummary},
      {"CSV named .bin, by --format", "in.bin", kSevenCsv,
       "--format csv in.bin", kSevenBars, kSevenSummary},
      {"standard input, no FILE", nullptr, kSevenCsv, "", kSevenBars,
       kSevenSummary},
      {"standard input, -", nullptr, kSevenCsv, "-", kSevenBars, kSevenSummary},
      {"close series: open, high and low bytes are not read", "in.bin",
       RecordBytes(1, 0, 99, 99, 99, 3.4567, 200) +
           RecordBytes(2, 0, 99, 99, 99, kNaN, 300) +
           RecordBytes(3, 0, 99, 99, 99, -2.5, 400),
       "--close-only --decimals 3 in.bin",
       std::string(kHeader) + "1,0,3457,3457,3457,3457,200\n"
                              "2,0,3457,3457,3457,3457,300\n"
                              "3,0,3457,3457,3457,3457,400\n",
       "records: 3  bars: 3  max volume: 400  repaired: 2 (open 2, high 2, low "
       "2, "
       "close 2)\n"},
      {"class 6, subclass 1: zero and negative prices are values", "in.csv",
       "1,0,-5,-2,-10,-3,1\n2,0,0,0,0,0,2\n",
       "--class 6 --subclass 1 --decimals 0 in.csv",
       std::string(kHeader) + "1,0,-5,-2,-10,-3,1\n2,0,0,0,0,0,2\n",
       "records: 2  bars: 2  max volume: 2\n"},
      {"the same under other codes", "in.csv",
       "1,0,-5,-2,-10,-3,1\n2,0,7,0,0,0,2\n", "--class 6 --decimals 0 in.csv",
       std::string(kHeader) + "1,0,0,0,0,0,1\n2,0,7,7,7,7,2\n",
       "records: 2  bars: 2  max volume: 2  repaired: 2 (open 1, high 2, low "
       "2, "
       "close 2)\n"},
      {"volumes in their shortest form", "in.csv",
       "1,0,1,1,1,1,-0\n2,0,1,1,1,1,0.1\n3,0,1,1,1,1,123456.789\n"
       "4,0,1,1,1,1,1e15\n5,0,1,1,1,1,5e-324\n6,0,1,1,1,1,inf\n"
       "7,0,1,1,1,1,-inf\n8,0,1,1,1,1,-2147483648\n",
       "--decimals 0 in.csv",
       std::string(kHeader) + "1,0,1,1,1,1,-0\n2,0,1,1,1,1,0.1\n"
                              "3,0,1,1,1,1,123456.789\n4,0,1,1,1,1,1e+15\n"
                              "5,0,1,1,1,1,5e-324\n6,0,1,1,1,1,inf\n"
                              "7,0,1,1,1,1,0\n8,0,1,1,1,1,0\n",
       "records: 8  bars: 8  max volume: inf  repaired: 2 (volume 2)\n"},
      {"no valid date: no bars, max volume -1", "in.csv",
       "0,0,1,1,1,1,1\n-1,0,1,1,1,1,1\n", "in.csv", kHeader,
       "records: 2  bars: 0  max volume: -1  dropped: 2\n"},
      {"lone CR line ends", "in.csv",
       "date,time,open,high,low,close,volume\r1,0,1,1,1,1,1\r2,0,2,2,2,2,2\r",
       "--decimals 0 in.csv",
       std::string(kHeader) + "1,0,1,1,1,1,1\n2,0,2,2,2,2,2\n",
       "records: 2  bars: 2  max volume: 2\n"},
      {"a vendor header: columns by name, --columns, ignored ones told",
       "in.csv",
       "Date,Open,High,Low,Close,Adj Close,Volume\r\n"
       "2025-01-02,1,3,0.5,2,1.9,100\r\n2025-01-03,2,3,1,2.5,NA,200",
       "--columns 'close=Adj Close' --decimals 1 in.csv",
       std::string(kHeader) + "20250102,0,10,30,5,19,100\n"
                              "20250103,0,20,30,10,20,200\n",
       "ignored columns: \"Close\"\nrecords: 2  bars: 2  max volume: 200  "
       "repaired: 1 (close 1)\n"},
      {"a close series without open, high and low", "in.csv",
       "date,close\n2025-01-02 15:00,2\n", "--close-only --decimals 0 in.csv",
       std::string(kHeader) + "20250102,54000,2,2,2,2,0\n",
       "no volume column: volume 0, not counted as repaired\n"
       "records: 1  bars: 1  max volume: 0\n"},
      {"negative decimals: multiplier 1", "in.csv", "1,0,1.5,2.5,0.5,2.4,1\n",
       "--decimals -2 in.csv", std::string(kHeader) + "1,0,2,3,1,2,1\n",
       "records: 1  bars: 1  max volume: 1\n"},
      {"-o -: standard output", "in.csv", kSevenCsv, "-o - in.csv", kSevenBars,
       kSevenSummary},
  };
  for (const GoodCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.file) Write(c.file, c.content);
    const Result r = Run(c.args, c.file ? "" : c.content);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    if (c.file) fs::remove(dir_ / c.file);
    EXPECT_EQ(Files(), std::vector<std::string>{}) << "left behind";
  }
}

// The forms of vendors' files: the options that say how they are written,
// the side lines that say what was decided, the same bars into a file as
// to standard output, and the refusals.
TEST_F(Tadata, VendorFormsAreReadAsTheirOptionsAndValuesSay) {
  Write("hhmmss.csv",
        "Date,Time,Open,High,Low,Close,Volume\n"
        "20250102,093000,1,2,0.5,1.5,10\n20250102,153000,1,2,0.5,1.5,20\n");
  Write("daily.csv", "Date,Time,Close\n20250102,54000,1.5\n");
  Write("semi.csv", "Date;Close;Vol\r\n2025-01-02;1,25;3\r\n");
  Write("tab.csv",
        "<DATE>\t<TIME>\t<OPEN>\t<HIGH>\t<LOW>\t<CLOSE>\t<TICKVOL>\n"
        "2025.01.02\t09:30\t1\t2\t0.5\t1.5\t7\n");
  Write("adj.csv",
        "Date,Open,High,Low,Close,Adj Close,Volume\n"
        "2025-01-02,2,4,1,3,1.5,100\n");
  Write("epoch.csv", "timestamp,close\n1735776000,1.5\n");
  const std::string hhmmssBars = std::string(kHeader) +
                                 "20250102,34200,100,200,50,150,10\n"
                                 "20250102,55800,100,200,50,150,20\n";
  const std::string hhmmssErr =
      "time column: integer times read as HHMMSS\n"
      "records: 2  bars: 2  max volume: 20\n";
  Result r = Run("hhmmss.csv");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, hhmmssBars);
  EXPECT_EQ(r.err, hhmmssErr);
  r = Run("hhmmss.csv -o out.csv");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Read("out.csv"), hhmmssBars);
  EXPECT_EQ(r.err, hhmmssErr);

  r = Run("daily.csv --close-only");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "tadata: daily.csv: line 1: time column holds integer times that "
            "read as seconds after midnight and HHMMSS alike; say which with "
            "--time-format seconds|hhmmss|hhmm\n");
  r = Run("daily.csv --close-only --time-format hhmmss -o out.csv");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Read("out.csv"),
            std::string(kHeader) + "20250102,20400,150,150,150,150,0\n");

  r = Run("semi.csv --close-only");
  EXPECT_EQ(r.out, std::string(kHeader) + "20250102,0,125,125,125,125,3\n");
  r = Run("semi.csv --close-only --sep comma");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.rfind("tadata: semi.csv: line 1: the first line is neither a "
                        "record nor a header",
                        0),
            0u)
      << r.err;
  r = Run("tab.csv --decimals 0");
  EXPECT_EQ(r.out, std::string(kHeader) + "20250102,34200,1,2,1,2,7\n");
  EXPECT_EQ(r.err,
            "volume from the tick volume column \"<TICKVOL>\", the only "
            "volume column of the file\nrecords: 1  bars: 1  max volume: 7\n");
  r = Run("adj.csv --adjust");
  EXPECT_EQ(r.out, std::string(kHeader) + "20250102,0,100,200,50,150,100\n");
  EXPECT_EQ(r.err, "records: 1  bars: 1  max volume: 100\n");
  r = Run("adj.csv --adjust --close-only -o out.csv");
  EXPECT_EQ(Read("out.csv"),
            std::string(kHeader) + "20250102,0,150,150,150,150,100\n");

  r = Run("epoch.csv --close-only --tz America/New_York");
  if (TADATA_WINDOWS) {
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "tadata: --tz \"America/New_York\": needs a time-zone database, "
              "which this build has not\n");
  } else {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              std::string(kHeader) + "20250101,68400,150,150,150,150,0\n");
    r = Run("epoch.csv --tz Nowhere/City");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "tadata: --tz \"Nowhere/City\": is not a zone of the system's "
              "time-zone database\n");
  }
  r = Run("epoch.csv --close-only --epoch ms");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, std::string(kHeader) + "19700121,7776,150,150,150,150,0\n");
  r = Run("epoch.csv --time-format hms");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.rfind("tadata: --time-format: hms not in", 0), 0u) << r.err;
}

TEST_F(Tadata, OutputFileIsReplacedOnlyWhenEverythingWasWritten) {
  Write("in.csv", kSevenCsv);
  Write("out.csv", "old\n");
  Result r = Run("in.csv --output out.csv");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, kSevenSummary);
  EXPECT_EQ(Read("out.csv"), kSevenBars);
  EXPECT_EQ(Files(), (std::vector<std::string>{"in.csv", "out.csv"}));
  EXPECT_EQ(fs::status(dir_ / "out.csv").permissions() & fs::perms::owner_read,
            fs::perms::owner_read);

  // Bad input and a failed build leave the old file, and no temporary one.
  Write("bad.csv", "1,0,1,1,1,x,1\n");
  r = Run("bad.csv -o out.csv");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(Read("out.csv"), kSevenBars);
  r = Run("in.csv --decimals 12 -o out.csv");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Read("out.csv"), kSevenBars);
  EXPECT_EQ(Files(),
            (std::vector<std::string>{"bad.csv", "in.csv", "out.csv"}));
}

TEST_F(Tadata, ReportSaysWhatWasRepairedOfEachRecord) {
  Write("in.csv", kSevenCsv);
  Write("rep.csv", "old\n");
  Result r = Run("in.csv -o out.csv --report rep.csv");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, kSevenSummary);
  EXPECT_EQ(Read("out.csv"), kSevenBars);
  EXPECT_EQ(Read("rep.csv"),
            "record,date,time,what\n"
            "2,102,0,high raised; low lowered\n"
            "3,103,0,low raised\n"
            "4,104,0,open from the last close\n"
            "5,0,0,dropped (invalid date)\n"
            "6,106,0,open from the last close; high raised; low raised; "
            "volume cleared; open not finite; high not finite; low not "
            "finite\n"
            "7,107,0,close from the open; volume cleared\n");
  EXPECT_EQ(Files(),
            (std::vector<std::string>{"in.csv", "out.csv", "rep.csv"}));

  // The first valid close gives the last close before the first bar: not
  // a dropped record's, read whole and block by block alike.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  Write("first.bin", RecordBytes(0, 0, 1, 1, 1, 9.99, 1) +
                         RecordBytes(2, 0, nan, 6, 5, 5.25, 2));
  for (const char* args : {"first.bin --report rep.csv",
                           "first.bin -o out.csv --report rep.csv"}) {
    SCOPED_TRACE(args);
    r = Run(args, "", "TADATA_BLOCK_RECORDS=1 ");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err,
              "records: 2  bars: 1  max volume: 2  dropped: 1  repaired: 1 "
              "(open 1)\n");
    EXPECT_EQ(r.out.empty() ? Read("out.csv") : r.out,
              std::string(kHeader) + "2,0,525,600,500,525,2\n");
    EXPECT_EQ(Read("rep.csv"),
              "record,date,time,what\n"
              "1,0,0,dropped (invalid date)\n"
              "2,2,0,open from the last close; open not finite\n");
  }

  // Nothing to report: the header alone.
  Write("clean.csv", "1,0,1,2,1,2,5\n");
  r = Run("clean.csv --report rep.csv");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "records: 1  bars: 1  max volume: 5\n");
  EXPECT_EQ(Read("rep.csv"), "record,date,time,what\n");

  r = Run("in.csv -o out.csv --report out.csv");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "tadata: --report: the file of --output (see tadata --help)\n");
  r = Run("in.csv -o out.csv --report no/such/folder/rep.csv");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.rfind("tadata: no/such/folder/rep.csv: ", 0), 0u) << r.err;
}

// A report never replaces the input or the bars: the same file by another
// name, through a link or a hard link, streamed or read whole, refused
// before anything is written. "--report -" is standard output, beside bars
// in a file only.
TEST_F(Tadata, ReportThatWouldReplaceTheInputOrTheBarsIsRefused) {
  const std::string raw = SevenRaw();
  const struct {
    const char* script;
    const char* message;  // after "tadata: "
  } cases[] = {
      {"\"$T\" --report in.csv in.csv",
       "in.csv: is the input file, which the report would replace"},
      {"\"$T\" --report ./in.csv in.csv -o out.csv",
       "./in.csv: is the input file, which the report would replace"},
      {"\"$T\" --report in.bin in.bin -o out.csv",
       "in.bin: is the input file, which the report would replace"},
      {"\"$T\" --report hard.csv in.csv -o out.csv",
       "hard.csv: is the input file, which the report would replace"},
      {"\"$T\" --report in.csv - -o out.csv <in.csv",
       "in.csv: is the input file, which the report would replace"},
      {"\"$T\" -o out.csv --report ./out.csv in.csv",
       "./out.csv: is the file of the bars, which the report would replace"},
      {"\"$T\" -o out.csv --report .//out.csv in.bin",
       ".//out.csv: is the file of the bars, which the report would replace"},
      {"echo old > bars.csv && \"$T\" -o bars.csv --report link.csv in.bin",
       "link.csv: is the file of the bars, which the report would replace"},
      {"echo old > bars.csv && \"$T\" -o link.csv --report bars.csv in.csv",
       "bars.csv: is the file of the bars, which the report would replace"},
      {"\"$T\" --report bars.csv in.csv >bars.csv",
       "bars.csv: is the file of the bars, which the report would replace"},
      {"\"$T\" --report - in.csv",
       "--report -: the bars go to standard output; give them -o FILE (see "
       "tadata --help)"},
      {"\"$T\" --report - -o - in.bin",
       "--report -: the bars go to standard output; give them -o FILE (see "
       "tadata --help)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    // Wine answers nothing about a standard handle that is a Unix file.
    const std::string script = c.script;
    if (TADATA_WINDOWS && (script.find('<') != std::string::npos ||
                           script.find(">bars") != std::string::npos)) {
      continue;
    }
    Write("in.csv", kSevenCsv);
    Write("in.bin", raw);
    fs::create_hard_link(dir_ / "in.csv", dir_ / "hard.csv");
    fs::create_symlink("bars.csv", dir_ / "link.csv");
    const Result r = Sh(script);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, std::string("tadata: ") + c.message + "\n");
    EXPECT_EQ(Read("in.csv"), kSevenCsv);
    EXPECT_EQ(Read("in.bin"), raw);
    EXPECT_FALSE(fs::exists(dir_ / "out.csv"));
    if (fs::exists(dir_ / "bars.csv")) {
      EXPECT_EQ(Read("bars.csv"),
                script.find(">bars") == std::string::npos ? "old\n" : "");
    }
    for (const char* name : {"hard.csv", "link.csv", "bars.csv"}) {
      fs::remove(dir_ / name);
    }
  }
  // A link to bars not written yet: refused once they are in place.
  Write("in.csv", kSevenCsv);
  if (!TADATA_WINDOWS) {
    fs::create_symlink("bars.csv", dir_ / "link.csv");
    const Result r = Run("in.csv -o bars.csv --report link.csv");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "tadata: link.csv: is the file of the bars, which the report "
              "would replace\n");
    EXPECT_EQ(Read("bars.csv"), kSevenBars);
  }
  // The report on standard output, the bars in their file.
  for (const char* input : {"in.csv", "in.bin"}) {
    const Result r = Run(std::string(input) + " --report - -o out.csv");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, kSevenSummary);
    EXPECT_EQ(Read("out.csv"), kSevenBars);
    EXPECT_EQ(r.out.rfind("record,date,time,what\n2,102,0,", 0), 0u) << r.out;
    fs::remove(dir_ / "out.csv");
  }
}

TEST_F(Tadata, PricesThatDoNotFitAreWarnedOfAndRefusedWhenStrict) {
  // 30.5 x 10^8 is beyond 32 bits: the high becomes no value and is raised.
  Write("in.csv", "1,0,10,30.5,9.8,10.25,1\n");
  const std::string warning =
      "tadata: warning: 1 price does not fit 32-bit price units at 8 "
      "decimals; at most 7 decimals fit every price\n";
  Result r = Run("in.csv --decimals 8");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, std::string(kHeader) +
                       "1,0,1000000000,1025000000,980000000,1025000000,1\n");
  EXPECT_EQ(r.err, warning +
                       "records: 1  bars: 1  max volume: 1  repaired: "
                       "1 (high 1)\n");

  Write("out.csv", "old\n");
  for (const char* args : {"in.csv --decimals 8 --strict",
                           "in.csv --decimals 8 --strict -o out.csv "
                           "--report rep.csv"}) {
    SCOPED_TRACE(args);
    r = Run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, warning);
    EXPECT_EQ(Read("out.csv"), "old\n");
    EXPECT_EQ(Files(), (std::vector<std::string>{"in.csv", "out.csv"}));
  }
  // At 7 decimals everything fits: --strict has nothing to refuse.
  r = Run("in.csv --decimals 7 --strict");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "records: 1  bars: 1  max volume: 1\n");
}

// Positive prices below half a unit become 0 units, missing to the rules:
// told after the fit, whole or block by block (the smallest price in the
// first block), never refused, and auto decimals keep them above 0.
TEST_F(Tadata, PricesThatRoundToZeroAreWarnedOf) {
  Write("in.csv",
        "1,0,0.0001,1,0.0001,1,1\n2,0,0.004,0.0061,0.0039,0.0044,1\n");
  Write("in.bin", RecordBytes(1, 0, 0.0001, 1, 0.0001, 1, 1) +
                      RecordBytes(2, 0, 0.004, 0.0061, 0.0039, 0.0044, 1));
  const std::string warning =
      "tadata: warning: 5 prices round to 0 price units at 2 decimals; 4 "
      "decimals keep every price above 0\n";
  for (const char* args : {"in.csv", "in.csv -o out.csv", "in.bin",
                           "in.bin -o out.csv", "in.bin -o out.csv --strict"}) {
    SCOPED_TRACE(args);
    const Result r = Run(args, "", "TADATA_BLOCK_RECORDS=1 ");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, warning +
                         "records: 2  bars: 2  max volume: 1  repaired: 2 "
                         "(open 2, high 1, low 2, close 1)\n");
  }
  Result r =
      Run("in.bin -o out.csv --decimals 3", "", "TADATA_BLOCK_RECORDS=1 ");
  EXPECT_EQ(r.err.rfind("tadata: warning: 2 prices round to 0 price units at "
                        "3 decimals; 4 decimals keep every price above 0\n",
                        0),
            0u)
      << r.err;
  r = Run("in.csv --decimals auto");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "records: 2  bars: 2  max volume: 1  decimals: 4\n");

  // After the fit warning; a close series counts its closes alone.
  Write("tiny.csv",
        "1,0,1e-12,1e-12,1e-12,1e-12,1\n2,0,1e-12,1e-12,1e-12,3,1\n");
  r = Run("tiny.csv --close-only --decimals 9");
  EXPECT_EQ(
      r.err,
      "tadata: warning: 1 price does not fit 32-bit price units at 9 "
      "decimals; at most 8 decimals fit every price\n"
      "tadata: warning: 1 price rounds to 0 price units at 9 decimals; "
      "no decimals keep every price above 0\n"
      "records: 2  bars: 2  max volume: 1  repaired: 2 (open 2, high 1, low 1, "
      "close 2)\n");
}

TEST_F(Tadata, AutoDecimalsAreTheFewestThatWriteEveryPriceAndFit) {
  struct Case {
    const char* name;
    std::string csv;
    std::string bars;
    std::string err;
  };
  const Case cases[] = {
      {"quarters", "1,0,12.25,12.5,12,12.25,1\n", "1,0,1225,1250,1200,1225,1\n",
       "records: 1  bars: 1  max volume: 1  decimals: 2\n"},
      {"sixteenths", "1,0,0.0625,0.1875,0.0625,0.125,1\n",
       "1,0,625,1875,625,1250,1\n",
       "records: 1  bars: 1  max volume: 1  decimals: 4\n"},
      {"nine decimals do not fit: seven do",
       "1,0,123.456789123,123.456789123,123.456789123,123.456789123,1\n",
       "1,0,1234567891,1234567891,1234567891,1234567891,1\n",
       "records: 1  bars: 1  max volume: 1  decimals: 7\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write("in.csv", c.csv);
    const Result r = Run("--decimals auto --strict in.csv");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kHeader + c.bars);
    EXPECT_EQ(r.err, c.err);
  }

  const Result sample = Run("--decimals auto '" SAMPLE_DIR "/daily.bin'");
  EXPECT_EQ(sample.status, 0) << sample.err;
  EXPECT_EQ(sample.out, Run("'" SAMPLE_DIR "/daily.csv'").out);
  EXPECT_EQ(sample.err,
            "records: 250  bars: 248  max volume: 399900  decimals: 2  "
            "dropped: 2  repaired: 13 (open 4, high 2, low 2, close 2, "
            "volume 3)\n");
}

TEST_F(Tadata, OutputThatIsTheInputFileIsRefused) {
  // The same file through a link, a hard link or as standard input: refused
  // before anything is written (by its name in the table's other cases).
  Write("in.csv", kSevenCsv);
  fs::create_symlink("in.csv", dir_ / "link.csv");
  fs::create_hard_link(dir_ / "in.csv", dir_ / "hard.csv");
  const struct {
    const char* script;
    const char* output;
  } cases[] = {
      {"\"$T\" -o link.csv in.csv", "link.csv"},
      {"\"$T\" -o in.csv link.csv", "in.csv"},
      {"\"$T\" -o hard.csv in.csv", "hard.csv"},
      {"\"$T\" -o in.csv <in.csv", "in.csv"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    // Wine answers nothing about a standard handle that is a Unix file
    // (GetFileInformationByHandle: invalid handle): not compared there.
    if (TADATA_WINDOWS && std::string(c.script).find('<') != std::string::npos)
      continue;
    const Result r = Sh(c.script);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, std::string("tadata: ") + c.output +
                         ": is the input file, which the bars would replace\n");
    EXPECT_EQ(Read("in.csv"), kSevenCsv);
    EXPECT_EQ(Files(),
              (std::vector<std::string>{"hard.csv", "in.csv", "link.csv"}));
  }
}

TEST_F(Tadata, NamesNearTheLimitAndOutsideAsciiAreFiles) {
  // A name of 255 bytes, the most that file systems take, made and then
  // replaced: the temporary file has a short name of its own.
  Write("in.csv", kSevenCsv);
  const std::string longName = std::string(251, 'a') + ".csv";
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    const Result r = Run("in.csv -o " + longName);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Read(longName), kSevenBars);
    EXPECT_EQ(Files(), (std::vector<std::string>{longName, "in.csv"}));
  }
  fs::remove(dir_ / longName);

  // Names that no ANSI code page spells whole (on Windows): read, made,
  // replaced, compared and told in messages as given, in UTF-8.
  const std::string in = "donn\u00e9es-\u6570\u636e.csv";
  const std::string out = "\u51fa\u529b-\U0001F600.csv";
  Write(in, kSevenCsv);
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    const Result r = Run("'" + in + "' -o '" + out + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, kSevenSummary);
    EXPECT_EQ(Read(out), kSevenBars);
  }
  Result r = Run("'\u7f3a.csv'");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "tadata: \u7f3a.csv: cannot open: No such file or directory\n");
  r = Run("-o '" + in + "' '" + in + "'");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "tadata: " + in +
                       ": is the input file, which the bars would replace\n");
  EXPECT_EQ(Files(), (std::vector<std::string>{in, "in.csv", out}));
}

TEST_F(Tadata, DescriptorNamesAreWrittenThroughNeverReplaced) {
  if (TADATA_WINDOWS) GTEST_SKIP() << "descriptor names are POSIX's";
  Write("in.csv", kSevenCsv);
  fs::create_symlink("/dev/stdout", dir_ / "stdout.lnk");
  const bool proc = fs::exists("/proc/self/fd");
  const auto inode = [this](const std::string& name) {
    struct stat info {};
    EXPECT_EQ(stat((dir_ / name).c_str(), &info), 0);
    return info.st_ino;
  };
  const std::string bars = kSevenBars;
  const struct {
    const char* name;
    bool needsProc;
    std::string script;
    std::string log;
  } cases[] = {
      {"/dev/stdout in append mode", false,
       "\"$T\" -o /dev/stdout in.csv >>log.csv", "old\n" + bars},
      {"/dev/stderr", false, "\"$T\" -o /dev/stderr in.csv 2>>log.csv",
       "old\n" + bars + kSevenSummary},
      {"/dev/fd/N", false, "\"$T\" -o /dev/fd/3 in.csv 3>>log.csv",
       "old\n" + bars},
      {"/proc/self/fd/N", true, "\"$T\" -o /proc/self/fd/3 in.csv 3>>log.csv",
       "old\n" + bars},
      {"a link to /dev/stdout", false, "\"$T\" -o stdout.lnk in.csv >>log.csv",
       "old\n" + bars},
      {"at the descriptor's offset, the shell's next line after it", false,
       "{ echo first; \"$T\" -o /dev/stdout in.csv; echo last; } >log.csv",
       "first\n" + bars + "last\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsProc && !proc) continue;
    Write("log.csv", "old\n");
    const ino_t before = inode("log.csv");
    const Result r = Sh(c.script);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Read("log.csv"), c.log);
    EXPECT_EQ(inode("log.csv"), before) << "replaced";
    EXPECT_EQ(Files(),
              (std::vector<std::string>{"in.csv", "log.csv", "stdout.lnk"}));
  }
  fs::remove(dir_ / "log.csv");

  // The input itself through a descriptor: the user's own choice, appended.
  Result r = Sh("\"$T\" -o /dev/fd/3 in.csv 3>>in.csv");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Read("in.csv"), kSevenCsv + bars);
  Write("in.csv", kSevenCsv);

  // A descriptor of a deleted file, whose link reads "NAME (deleted)": the
  // bars go to that file, and no file of that name is made.
  if (!proc) return;
  for (const char* name : {"/proc/self/fd/3", "/dev/fd/3"}) {
    SCOPED_TRACE(name);
    r = Sh(std::string("exec 3<>gone.csv && rm gone.csv && \"$T\" -o ") + name +
           " in.csv && cat /dev/fd/3 >got.csv");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Read("got.csv"), bars);
    EXPECT_EQ(Files(),
              (std::vector<std::string>{"got.csv", "in.csv", "stdout.lnk"}));
  }
}

TEST_F(Tadata, OutputPathsByKind) {
  if (TADATA_WINDOWS) GTEST_SKIP() << "links, FIFOs and modes are POSIX's";
  Write("in.csv", kSevenCsv);
  fs::create_directory(dir_ / "sub");
  fs::create_directory(dir_ / "real");
  const auto files = [this](const std::string& folder) {
    std::vector<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(dir_ / folder)) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  };

  // A link to a file: the file is replaced, the link stays; the temporary
  // file was made beside the file. Relative targets count from the link.
  Write("real/target.csv", "old\n");
  fs::create_symlink("../real/target.csv", dir_ / "sub/link.csv");
  Result r = Run("in.csv -o sub/link.csv");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(dir_ / "sub/link.csv"));
  EXPECT_EQ(Read("real/target.csv"), kSevenBars);
  EXPECT_EQ(files("real"), std::vector<std::string>{"target.csv"});
  EXPECT_EQ(files("sub"), std::vector<std::string>{"link.csv"});

  // A link to a missing file: the file is made.
  fs::create_symlink("made.csv", dir_ / "sub/dangling.csv");
  r = Run("in.csv -o sub/dangling.csv");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(dir_ / "sub/dangling.csv"));
  EXPECT_EQ(Read("sub/made.csv"), kSevenBars);

  // A private file stays private.
  Write("private.csv", "old\n");
  fs::permissions(dir_ / "private.csv",
                  fs::perms::owner_read | fs::perms::owner_write);
  r = Run("in.csv -o private.csv");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Read("private.csv"), kSevenBars);
  EXPECT_EQ(fs::status(dir_ / "private.csv").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);

  // A FIFO is written, not replaced; so is /dev/stdout that is a pipe.
  ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  r = Run("in.csv -o fifo", "", "{ timeout 10 cat fifo >got & } && ");
  EXPECT_EQ(r.status, 0) << r.err;
  // The reader ends once the program closed the FIFO.
  for (int i = 0; i < 500 && Read("got") != kSevenBars; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(fs::is_fifo(dir_ / "fifo"));
  r = RunPiped("in.csv -o /dev/stdout", "cat >piped.csv");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, kSevenSummary);
  EXPECT_EQ(Read("piped.csv"), kSevenBars);
  EXPECT_EQ(Read("got"), kSevenBars);
  EXPECT_EQ(files("."),
            (std::vector<std::string>{"fifo", "got", "in.csv", "piped.csv",
                                      "private.csv", "real", "sub"}));
}

TEST_F(Tadata, DevicesAreWrittenNotReplaced) {
  // Device nodes of the test's own, never the system's.
  if (TADATA_WINDOWS) GTEST_SKIP() << "device nodes are POSIX's";
  if (geteuid() != 0 ||
      mknod((dir_ / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0 ||
      mknod((dir_ / "full").c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) {
    GTEST_SKIP() << "making device nodes needs root (and CAP_MKNOD)";
  }
  Write("in.csv", kSevenCsv);
  Result r = Run("in.csv -o null");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, kSevenSummary);
  EXPECT_TRUE(fs::is_character_file(dir_ / "null"));
  r = Run("in.csv -o full");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "tadata: full: cannot write: No space left on device\n");
  EXPECT_TRUE(fs::is_character_file(dir_ / "full"));
  EXPECT_EQ(Files(), (std::vector<std::string>{"full", "in.csv", "null"}));
}

TEST_F(Tadata, SignalsWhileWritingLeaveNoTemporaryFile) {
  if (TADATA_WINDOWS) GTEST_SKIP() << "signals are POSIX's";
  const auto temporaries = [this] {
    std::size_t count = 0;
    for (const std::string& name : Files()) {
      count += name.rfind(".tadata-", 0) == 0;
    }
    return count;
  };
  // No core files from the signals that dump one.
  struct rlimit core {};
  getrlimit(RLIMIT_CORE, &core);
  core.rlim_cur = 0;
  setrlimit(RLIMIT_CORE, &core);
  std::vector<int> signals(std::begin(kEndingSignals),
                           std::end(kEndingSignals));
  signals.push_back(SIGRTMIN);
  for (int signal : signals) {
    SCOPED_TRACE(signal);
    bool signalled = false;
    // The signal must come while the output is written: larger inputs
    // until it does.
    for (std::size_t count = 200000; !signalled && count <= 3200000;
         count *= 4) {
      Write("in.bin", ManyRecords(count));
      Write("out.csv", "old\n");
      const pid_t pid = Start(
          {(dir_ / "in.bin").string(), "-o", (dir_ / "out.csv").string()});
      int status = 0;
      while (waitpid(pid, &status, WNOHANG) == 0) {
        if (temporaries() > 0) {
          kill(pid, signal);
          waitpid(pid, &status, 0);
          break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      if (WIFSIGNALED(status)) {
        EXPECT_EQ(WTERMSIG(status), signal);
        signalled = true;
      }
      EXPECT_EQ(temporaries(), 0u);
      EXPECT_EQ(Read("out.csv").substr(0, 4), signalled ? "old\n" : "date");
    }
    EXPECT_TRUE(signalled) << "the program always ended first";
  }

  // A file size limit: SIGXFSZ at the limit, the same way.
  Write("in.bin", ManyRecords(10000));
  Write("out.csv", "old\n");
  const Result r = Run("in.bin -o out.csv", "", "ulimit -f 64 && ");
  EXPECT_EQ(r.status, 128 + SIGXFSZ) << r.err;
  EXPECT_EQ(Read("out.csv"), "old\n");
  EXPECT_EQ(temporaries(), 0u);
}

// A report that cannot be written all (a file size limit, its signal
// ignored) is told after the bars are in place, and leaves no file: read
// whole or block by block.
TEST_F(Tadata, ReportThatCannotBeWrittenIsToldAfterTheBars) {
  if (TADATA_WINDOWS) GTEST_SKIP() << "the limit is POSIX's";
  // 2000 records dropped: one bar, 60 KB of report, beyond 32 KB.
  std::string bytes;
  for (int i = 0; i < 2000; ++i) bytes += RecordBytes(0, 0, 1, 1, 1, 1, 1);
  bytes += RecordBytes(20250102, 0, 10, 11, 9, 10.5, 1000);
  Write("in.bin", bytes);
  for (const char* args :
       {"in.bin --report rep.csv", "in.bin -o out.csv --report rep.csv"}) {
    SCOPED_TRACE(args);
    const Result r = Run(args, "", "trap '' XFSZ && ulimit -f 64 && ");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "tadata: rep.csv: cannot write: File too large\n");
    const std::string bars =
        std::string(kHeader) + "20250102,0,1000,1100,900,1050,1000\n";
    EXPECT_EQ(r.out.empty() ? Read("out.csv") : r.out, bars);
    const std::vector<std::string> left = {"in.bin", "out.csv"};
    EXPECT_EQ(Files(),
              r.out.empty() ? left : std::vector<std::string>{"in.bin"});
  }
}

TEST_F(Tadata, InputThatShrinksWhileReadIsNoSignal) {
  if (TADATA_WINDOWS) GTEST_SKIP() << "the signal is POSIX's";
  const std::string bytes = ManyRecords(1000000);
  // Large enough to be read in parts at once: whole, it gives every record.
  Write("in.bin", bytes);
  const Result whole = Run("in.bin -o out.csv");
  EXPECT_EQ(whole.status, 0) << whole.err;
  EXPECT_EQ(whole.err, "records: 1000000  bars: 1000000  max volume: 1000\n");
  for (int delayMs : {0, 2, 5, 10, 20}) {
    SCOPED_TRACE(delayMs);
    Write("in.bin", bytes);
    const pid_t pid =
        Start({(dir_ / "in.bin").string(), "-o", (dir_ / "out.csv").string()});
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    fs::resize_file(dir_ / "in.bin", delayMs % 2 ? 0 : 64 * 1000);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  }
}

TEST_F(Tadata, ReaderThatGoesAwayEndsTheProgram) {
  // Natively SIGPIPE ends it, as any filter; on Windows a write error.
  Write("in.bin", ManyRecords(300000));
  const Result r = RunPiped("in.bin", "head -c 10 >/dev/null");
  // An ignored SIGPIPE, inherited from whoever started the tests, makes
  // it a write error natively as well.
  struct sigaction inherited {};
  sigaction(SIGPIPE, nullptr, &inherited);
  if (TADATA_WINDOWS || inherited.sa_handler == SIG_IGN) {
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "tadata: standard output: cannot write: Broken pipe\n");
  } else {
    EXPECT_EQ(r.status, 128 + SIGPIPE);
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(Tadata, ReservedWindowsNamesAreDevicesThereOnly) {
  Write("in.csv", kSevenCsv);
  for (const char* name : {"nul", "NUL", "nul.csv"}) {
    SCOPED_TRACE(name);
    const Result r = Run(std::string("in.csv -o ") + name);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, kSevenSummary);
    if (TADATA_WINDOWS) {
      EXPECT_EQ(Files(), std::vector<std::string>{"in.csv"});  // the device
    } else {
      EXPECT_EQ(Read(name), kSevenBars);  // a file like any other
      fs::remove(dir_ / name);
    }
  }
}

TEST_F(Tadata, HelpAndVersion) {
  Result r = Run("--help");
  EXPECT_EQ(r.status, 0);
  for (const char* option :
       {"Usage: tadata", "FILE", "--decimals", "--class", "--subclass",
        "--close-only", "--format", "--count-ex", "--output", "--version",
        "--report", "--strict", "auto:"}) {
    EXPECT_NE(r.out.find(option), std::string::npos) << option;
  }
  EXPECT_NE(r.out.find("negative: whole units"), std::string::npos);
  r = Run("--version");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "tadata " TADATA_VERSION "\n");
}

TEST_F(Tadata, SampleDataGivesTheSameBarsFromCsvAndRaw) {
  const Result csv = Run("'" SAMPLE_DIR "/daily.csv'");
  const Result raw = Run("'" SAMPLE_DIR "/daily.bin'");
  EXPECT_EQ(csv.status, 0) << csv.err;
  EXPECT_EQ(raw.status, 0) << raw.err;
  EXPECT_EQ(csv.out, raw.out);
  EXPECT_EQ(csv.err,
            "records: 250  bars: 248  max volume: 399900  dropped: 2  "
            "repaired: 13 (open 4, high 2, low 2, close 2, volume 3)\n");
  EXPECT_EQ(raw.err, csv.err);
}

}  // namespace

// The block sizes a streaming test runs: all of them, or under a memory
// checker (QODUVORIZODO_FEW_BLOCK_SIZES set, as the valgrind stage does,
// where every run of the tool costs some fifty times more) the second one
// alone: small enough to cross block boundaries in every case, and more than
// one record a block.
std::vector<const char*> BlockSizes(std::initializer_list<const char*> all) {
  if (std::getenv("QODUVORIZODO_FEW_BLOCK_SIZES") != nullptr) {
    return {all.size() > 1 ? *(all.begin() + 1) : *all.begin()};
  }
  return all;
}

// The environment of a run in blocks of `block` records, on a pool whose
// workers the block size picks (none, one, three, or the machine's), so
// that the runs at every boundary also run with every stage on one thread.
std::string BlockEnv(const std::string& block) {
  const std::string workers = block == "1"                   ? "0"
                              : block == "3"                 ? "1"
                              : block == "2" || block == "4" ? "3"
                                                             : "";
  return "TADATA_BLOCK_RECORDS=" + block + " " +
         (workers.empty() ? "" : "TADATA_WORKERS=" + workers + " ");
}

// A raw file into a file goes block by block (TADATA_BLOCK_RECORDS sets the
// block for tests); standard output takes the whole input at once. Both
// must give the same bytes, messages and status at every block boundary.
TEST_F(Tadata, BlocksGiveWhatTheWholeInputGives) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::string late;  // no valid close before the second block of 4
  for (int i = 0; i < 6; ++i) {
    late += RecordBytes(i == 1 ? 0 : 200 + i, 0, nan, 1, 1, nan, 10);
  }
  late += RecordBytes(210, 0, 5.25, 5.5, 5, 5.125, 20) +
          RecordBytes(211, 0, nan, 6, 4, nan, 30) +  // open and close repaired
          RecordBytes(212, 0, 0, 7, 3, 6.5, 40);     // the first of block 3
  std::string volume;  // the largest volume in the last block
  for (int i = 0; i < 11; ++i) {
    volume += RecordBytes(300 + i, 0, 1 + i, 2 + i, 0.5, 1.5 + i, i);
  }
  volume += RecordBytes(311, 0, 1, 2, 0.5, 1e12, 99999.5);
  const std::string seven = SevenRaw();
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"initial last close beyond the first block", late},
      {"max volume in a late block", volume},
      {"bad record right after a block boundary",
       volume.substr(0, 8 * 64) + std::string(10, '\1')},
      {"bad record inside a block", seven + std::string(63, '\0')},
      {"no valid date", RecordBytes(0, 0, 1, 1, 1, 1, 1)},
      {"no records", ""},
  };
  const char* const options[] = {"",
                                 " --decimals auto",
                                 " --strict",
                                 " --report rep.csv",
                                 " --close-only",
                                 " --decimals 10"};
  for (const Case& c : cases) {
    for (const char* option : options) {
      for (const char* block : BlockSizes({"1", "4", "5"})) {
        SCOPED_TRACE(std::string(c.name) + option + ", block " + block);
        Write("in.bin", c.bytes);
        const Result whole = Run(std::string("in.bin") + option);
        const std::string wholeReport = Read("rep.csv");
        fs::remove(dir_ / "rep.csv");
        Write("out.csv", "old\n");
        const Result streamed =
            Run(std::string("in.bin -o out.csv") + option, "", BlockEnv(block));
        EXPECT_EQ(streamed.status, whole.status);
        EXPECT_EQ(streamed.err, whole.err);
        EXPECT_EQ(Read("out.csv"), whole.status == 0 ? whole.out : "old\n");
        EXPECT_EQ(Read("rep.csv"), wholeReport);
        fs::remove(dir_ / "rep.csv");
      }
    }
  }
}

// A CSV file into a file goes in pieces of whole lines (about 32 bytes a
// block record): the header read from the first, line numbers running on.
// Pieces of one or two lines put every kind of line end, comment, blank
// line and fault at a boundary.
TEST_F(Tadata, CsvPiecesGiveWhatTheWholeInputGives) {
  const std::string mixed =
      "\xEF\xBB\xBF# made by hand\r\n"
      "\r\n"
      "Date,Note,Open,High,Low,Close,Volume\r\n"
      "2024-01-02,\"a, b\",1.5,2,1,1.75,10\r\n"
      "# between\r"
      "2024-01-03,x,nan,2.5,1,,20\r"
      "\n"
      "   \t\n"
      "2024/01/04 15:00,\"say \"\"hi\"\"\",1,3,0.5,2.125,30\n"
      "2024-01-05T09:30:15,,2,2,2,2,1e12\n"
      "2024-01-08,last,1.25,1.5,1,1.0000001,5";
  std::string late = "date,close,volume,open,high,low\n";
  for (int i = 0; i < 9; ++i)
    late += "2024010" + std::to_string(i % 9 + 1) +
            ",nan,1,1,1,1\n";  // no close yet
  late += "20240110,3.5,2,3,4,3\n20240111,NA,3,1,2,0\n";
  std::string bad = "date,time,open,high,low,close,volume\n";
  for (int i = 1; i <= 6; ++i) {
    bad += "2024010" + std::to_string(i) + ",0,1,2,0.5,1.5,10\n";
  }
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"header, quotes, calendar dates, comments, CRLF and CR", mixed},
      {"initial last close in a late piece", late},
      {"bad line after a boundary", bad + "20240107,0,1,2,0.5,x,10\n" + bad},
      {"unterminated quote at the end", bad + "20240107,0,\"1,2,0.5,1.5,10"},
      {"index column as the date, CR ends",
       ",open,high,low,close\r0,1,1,1,1\r2024-02-01,1,2,0.5,1.5\r"},
      {"no header, a long line", "20240101,0,1,2,0.5,1.5,10\n20240102,0," +
                                     std::string(200, '1') + ",2,0.5,1.5,1\n"},
      {"header only", "# nothing\ndate,close\n\n"},
      {"a first line that is no header", "one,two\n20240101,1\n"},
  };
  const char* const options[] = {"", " --decimals auto", " --strict",
                                 " --report rep.csv", " --close-only"};
  // Each run costs more under Wine.
  const std::vector<const char*> blocks =
      TADATA_WINDOWS ? BlockSizes({"1", "3"})
                     : BlockSizes({"1", "2", "3", "50"});
  for (const Case& c : cases) {
    for (const char* option : options) {
      Write("in.csv", c.text);
      const Result whole = Run(std::string("in.csv") + option);
      const std::string wholeReport = Read("rep.csv");
      fs::remove(dir_ / "rep.csv");
      for (const char* block : blocks) {
        SCOPED_TRACE(std::string(c.name) + option + ", block " + block);
        Write("out.csv", "old\n");
        const Result streamed =
            Run(std::string("in.csv -o out.csv") + option, "", BlockEnv(block));
        EXPECT_EQ(streamed.status, whole.status);
        EXPECT_EQ(streamed.err, whole.err);
        EXPECT_EQ(Read("out.csv"), whole.status == 0 ? whole.out : "old\n");
        EXPECT_EQ(Read("rep.csv"), wholeReport);
        fs::remove(dir_ / "rep.csv");
      }
    }
  }
}

namespace {

// Every place of a piece (32 bytes a block record): texts with lone CRs,
// CR LF and quotes, shifted byte by byte by a blank line before them, read
// whole (standard output) and in pieces (a file) give the same bars,
// messages and status. A header that ends in a lone CR, or in no line end,
// at the end of the input once aborted the run in pieces.
TEST_F(Tadata, CsvPiecesAgreeAtEveryPlaceOfAPiece) {
  const std::string texts[] = {
      "date,open,high,low,close\r",
      "date,open,high,low,close",
      "Date,Note,Open,High,Low,Close\r\n"
      "2024-01-02,\"a, \"\"b\"\"\",1,2,0.5,1.5\r"
      "# \"quoted\" comment\r\n"
      "2024-01-03,\"\r\",1,2,0.5,1.5\n",
      "date,time,open,high,low,close,volume\r"
      "20240102,0,\"1\",2,0.5,1.5,10\r\n"
      "\r"
      "20240103,0,1,2,0.5,\"1.75\",20\r",
      "20240102,0,1,2,0.5,1.5,10\r# \"\r\n"
      "20240103,0,1,2,0.5,1.5,10\r\r\n"
      "20240104,0,1,2,0.5,\"1.5,10\r",
  };
  // Each run costs more under Wine and under a memory checker: every third
  // or eighth place there. Two blocks, and the passes of --decimals auto,
  // at every fourth place (not under the memory checker).
  const bool few = std::getenv("QODUVORIZODO_FEW_BLOCK_SIZES") != nullptr;
  const int step = TADATA_WINDOWS ? 3 : few ? 8 : 1;
  for (const std::string& text : texts) {
    for (int shift = 0; shift < 32; shift += step) {
      const std::string blank =
          shift == 0
              ? ""
              : std::string(static_cast<std::size_t>(shift - 1), ' ') + "\n";
      Write("in.csv", blank + text);
      const bool more = shift % 4 == 0 && !TADATA_WINDOWS && !few;
      for (const char* option : {"", " --decimals auto"}) {
        if (*option != '\0' && (shift % 4 != 0 || few)) continue;
        const Result whole = Run(std::string("in.csv") + option);
        for (const char* block : {"1", "2"}) {
          if (*block == '2' && !more) continue;
          SCOPED_TRACE(testing::PrintToString(text) + option + ", shift " +
                       std::to_string(shift) + ", block " + block);
          Write("out.csv", "old\n");
          const Result streamed = Run(std::string("in.csv -o out.csv") + option,
                                      "", BlockEnv(block));
          ASSERT_EQ(streamed.status, whole.status) << streamed.err;
          ASSERT_EQ(streamed.err, whole.err);
          ASSERT_EQ(Read("out.csv"), whole.status == 0 ? whole.out : "old\n");
        }
      }
    }
  }
}

}  // namespace

// Compressed inputs: each form, made here by its library, gives the plain
// file's bars, messages and status, block by block into a file and whole
// to standard output or from standard input; damaged or truncated ones are
// exit 2 naming the file and the compressed byte, with nothing written.
#ifndef QODUVORIZODO_NO_GZIP
namespace {

std::string Gzip(const std::string& plain) {
  z_stream z{};
  EXPECT_EQ(
      deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY),
      Z_OK);
  std::string out(deflateBound(&z, static_cast<uLong>(plain.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  z.avail_in = static_cast<uInt>(plain.size());
  z.next_out = reinterpret_cast<Bytef*>(&out[0]);
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

#ifndef QODUVORIZODO_NO_ZSTD
std::string Zstd(const std::string& plain) {
  std::string out(ZSTD_compressBound(plain.size()), '\0');
  const std::size_t n =
      ZSTD_compress(&out[0], out.size(), plain.data(), plain.size(), 3);
  EXPECT_FALSE(ZSTD_isError(n));
  out.resize(n);
  return out;
}
#endif

#ifndef QODUVORIZODO_NO_ZIP
// A zip archive of the files `entries` (name, bytes), deflated.
std::string Zip(const std::vector<std::pair<std::string, std::string>>& files) {
  std::string out(1 << 20, '\0');
  for (const auto& f : files) out.resize(out.size() + f.second.size() * 2);
  std::size_t used = 0;
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  archive_write_open_memory(a, &out[0], out.size(), &used);
  for (const auto& f : files) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, f.first.c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_size(entry, static_cast<la_int64_t>(f.second.size()));
    archive_write_header(a, entry);
    archive_write_data(a, f.second.data(), f.second.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  out.resize(used);
  return out;
}
#endif

std::string SampleCsv() {
  std::ifstream in(SAMPLE_DIR "/daily.csv", std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

TEST_F(Tadata, CompressedInputsGiveThePlainFilesBars) {
  const std::string csv = SampleCsv();
  const std::string half = csv.substr(0, csv.find('\n', csv.size() / 2) + 1);
  struct Case {
    const char* name;
    const char* file;  // its name; the plain file is in.csv or in.bin
    std::string bytes;
    const char* missing;  // the form, when this build of tadata lacks it
  } cases[] = {
      {"gzip", "in.csv.gz", Gzip(csv), nullptr},
      {"gzip members one after another", "in.csv.gz",
       Gzip(half) + Gzip(csv.substr(half.size())), nullptr},
      {"gzip without the name", "in.csv", Gzip(csv), nullptr},
      {"a .gz name of plain text", "in.csv.gz", csv, nullptr},
      {"raw records in gzip", "in.bin.gz", Gzip(SevenRaw()), nullptr},
#ifndef QODUVORIZODO_NO_ZSTD
      {"zstd frames one after another", "in.csv.zst",
       Zstd(half) + Zstd(csv.substr(half.size())),
       TADATA_WINDOWS ? "zstd" : nullptr},
      // A skippable frame first, of the last of its sixteen magic numbers.
      {"zstd after a skippable frame", "in.csv.zst",
       std::string("\x5f\x2a\x4d\x18\x02\x00\x00\x00\x61\x62", 10) + Zstd(csv),
       TADATA_WINDOWS ? "zstd" : nullptr},
#endif
#ifndef QODUVORIZODO_NO_ZIP
      {"zip of one file", "in.zip", Zip({{"dir/", ""}, {"dir/in.csv", csv}}),
       TADATA_WINDOWS ? "zip" : nullptr},
#endif
  };
  Write("in.csv", csv);
  Write("in.bin", SevenRaw());
  for (const Case& c : cases) {
    const bool raw = std::string(c.file).find(".bin") != std::string::npos;
    Write(c.file, c.bytes);
    // Under a memory checker auto alone (BlockSizes keeps the second):
    // its two passes rewind the decoder.
    for (const char* option :
         BlockSizes({" --decimals 2", " --decimals auto"})) {
      SCOPED_TRACE(std::string(c.name) + option);
      const Result plain = Run(std::string(raw ? "in.bin" : "in.csv") + option);
      ASSERT_EQ(plain.status, 0) << plain.err;
      const Result whole = Run(c.file + std::string(option));
      const Result piped =
          Run(std::string(raw ? "--format raw -" : "-") + option, c.bytes);
      if (c.missing != nullptr) {
        const std::string line = std::string("tadata: ") + c.file + ": " +
                                 c.missing + " data: this build reads no " +
                                 c.missing +
                                 " input (built without its library)\n";
        EXPECT_EQ(whole.status, 2);
        EXPECT_EQ(whole.err, line);
        EXPECT_EQ(whole.out, "");
        continue;
      }
      EXPECT_EQ(whole.status, 0) << whole.err;
      EXPECT_EQ(whole.out, plain.out);
      EXPECT_EQ(whole.err, plain.err);
      EXPECT_EQ(piped.out, plain.out) << piped.err;
      for (const char* block : BlockSizes({"1", "3", "32768"})) {
        SCOPED_TRACE(std::string("block ") + block);
        const Result streamed = Run(
            c.file + std::string(" -o out.csv") + option, "", BlockEnv(block));
        EXPECT_EQ(streamed.status, 0) << streamed.err;
        EXPECT_EQ(streamed.err, plain.err);
        EXPECT_EQ(Read("out.csv"), plain.out);
      }
    }
  }
}

TEST_F(Tadata, DamagedCompressedInputsAreRefusedWithTheirPlace) {
  const std::string csv = SampleCsv();
  const std::string gz = Gzip(csv);
  std::string flipped = gz;
  flipped[gz.size() / 2] = static_cast<char>(flipped[gz.size() / 2] ^ 0x55);
  std::string badCrc = gz;
  badCrc[gz.size() - 6] = static_cast<char>(badCrc[gz.size() - 6] ^ 1);
  // Where zlib sees them: past the check's 4 bytes, past the 2 bytes that
  // are no gzip header.
  const std::string check = std::to_string(gz.size() - 4);
  const std::string header = std::to_string(gz.size() + 2);
  struct Case {
    const char* name;
    std::string bytes;
    std::string err;  // after "tadata: in.csv.gz: "; "" for any damage
  } cases[] = {
      {"truncated in the data", gz.substr(0, 300),
       "truncated gzip data: it ends at compressed byte 300\n"},
      {"truncated in the trailer", gz.substr(0, gz.size() - 3),
       "truncated gzip data: it ends at compressed byte " +
           std::to_string(gz.size() - 3) + "\n"},
      {"only the header", gz.substr(0, 10),
       "truncated gzip data: it ends at compressed byte 10\n"},
      {"a byte changed", flipped, ""},
      {"a wrong check", badCrc,
       "damaged gzip data at compressed byte " + check +
           ": incorrect data check\n"},
      {"garbage after the member", gz + "xyzw",
       "damaged gzip data at compressed byte " + header +
           ": incorrect header check\n"},
      {"a member truncated after a whole one", gz + gz.substr(0, 20),
       "truncated gzip data: it ends at compressed byte " +
           std::to_string(gz.size() + 20) + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write("in.csv.gz", c.bytes);
    Write("out.csv", "old\n");
    const Result streamed = Run("in.csv.gz -o out.csv");
    const Result whole = Run("in.csv.gz");
    const Result piped = Run("-", c.bytes);
    for (const Result* r : {&streamed, &whole, &piped}) {
      EXPECT_EQ(r->status, 2) << r->err;
      EXPECT_EQ(r->out, "");
    }
    EXPECT_EQ(streamed.err, whole.err);
    EXPECT_EQ(piped.err, "tadata: <stdin>: " + whole.err.substr(std::strlen(
                                                   "tadata: in.csv.gz: ")));
    if (c.err.empty()) {
      EXPECT_EQ(whole.err.rfind("tadata: in.csv.gz: damaged gzip data at "
                                "compressed byte ",
                                0),
                0u)
          << whole.err;
      EXPECT_EQ(whole.err.find('\n'), whole.err.size() - 1) << whole.err;
    } else {
      EXPECT_EQ(whole.err, "tadata: in.csv.gz: " + c.err);
    }
    EXPECT_EQ(Read("out.csv"), "old\n");
    EXPECT_EQ(Files(), (std::vector<std::string>{"in.csv.gz", "out.csv"}));
  }
#if !defined(QODUVORIZODO_NO_ZSTD) && !defined(QODUVORIZODO_NO_ZIP)
  if (TADATA_WINDOWS) return;  // without either
  const std::string zst = Zstd(csv);
  const std::string zip = Zip({{"in.csv", csv}});
  const struct {
    const char* name;
    const char* file;
    std::string bytes;
    std::string err;
  } others[] = {
      {"zstd truncated", "in.zst", zst.substr(0, 100),
       "truncated zstd data: it ends at compressed byte 100\n"},
      {"zstd with garbage after its frame", "in.zst", zst + "garbage",
       "damaged zstd data at compressed byte " + std::to_string(zst.size()) +
           ": Unknown frame descriptor\n"},
      {"zip of two files", "in.zip", Zip({{"a.csv", csv}, {"b.csv", csv}}),
       "the zip archive holds more than one file\n"},
      {"zip of no file", "in.zip", Zip({}), "the zip archive holds no file\n"},
      {"zip truncated", "in.zip", zip.substr(0, 400), ""},
  };
  for (const auto& c : others) {
    SCOPED_TRACE(c.name);
    Write(c.file, c.bytes);
    const Result streamed = Run(c.file + std::string(" -o out.csv"));
    const Result whole = Run(c.file);
    EXPECT_EQ(streamed.status, 2);
    EXPECT_EQ(whole.status, 2);
    EXPECT_EQ(streamed.err, whole.err);
    const std::string start = std::string("tadata: ") + c.file + ": ";
    if (c.err.empty()) {
      EXPECT_EQ(
          whole.err.rfind(start + "damaged zip data at compressed byte ", 0),
          0u)
          << whole.err;
    } else {
      EXPECT_EQ(whole.err, start + c.err);
    }
    EXPECT_EQ(Read("out.csv"), "old\n");
    fs::remove(dir_ / c.file);
  }
#endif
}
#endif  // QODUVORIZODO_NO_GZIP

namespace {

// Runs tadata with `args` and the environment `env` added, its standard
// error a pseudo-terminal (input and output /dev/null): the status and all
// that came to the terminal, as the terminal gives it ("\n" as "\r\n").
Result RunOnTerminal(const std::string& dir, std::vector<std::string> args,
                     const std::vector<std::string>& env) {
  Result result{-1, "", ""};
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  EXPECT_GE(master, 0);
  EXPECT_EQ(grantpt(master), 0);
  EXPECT_EQ(unlockpt(master), 0);
  const std::string slave = ptsname(master);
  args.insert(args.begin(), TADATA_PATH);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(&arg[0]);
  argv.push_back(nullptr);
  std::vector<std::string> all(env);
  for (char** e = environ; *e != nullptr; ++e) all.push_back(*e);
  std::vector<char*> envp;
  for (std::string& e : all) envp.push_back(&e[0]);
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, slave.c_str(),
                                   O_RDWR | O_NOCTTY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, TADATA_PATH, &actions, nullptr, argv.data(),
                        envp.data()),
            0);
  posix_spawn_file_actions_destroy(&actions);
  // Until the program ends and its side of the terminal closes (EIO).
  char buffer[4096];
  ssize_t n = 0;
  while ((n = read(master, buffer, sizeof buffer)) > 0) {
    result.err.append(buffer, static_cast<std::size_t>(n));
  }
  int raw = 0;
  waitpid(pid, &raw, 0);
  close(master);
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return result;
}

}  // namespace

// A run into a file draws its progress over one line of a terminal and
// takes it off before the summary; a pipe, --quiet, or a run shorter than
// TADATA_PROGRESS_AFTER (1 s; 0 here, so that the test does not hang on
// time) get none.
TEST_F(Tadata, ProgressLineOnATerminalOnly) {
  if (TADATA_WINDOWS) GTEST_SKIP() << "the pseudo-terminal is POSIX's";
  const std::string summary =
      "records: 250  bars: 248  max volume: 399900  dropped: 2  repaired: 13 "
      "(open 4, high 2, low 2, close 2, volume 3)";
  const std::vector<std::string> now = {"TADATA_PROGRESS_AFTER=0",
                                        "TADATA_BLOCK_RECORDS=2"};
  const std::vector<std::string> args = {
      "--decimals", "2", SAMPLE_DIR "/daily.csv", "-o", "out.csv"};
  const Result drawn = RunOnTerminal(dir_.string(), args, now);
  EXPECT_EQ(drawn.status, 0);
  EXPECT_EQ(drawn.err.rfind("\rtadata: read ", 0), 0u) << drawn.err;
  EXPECT_NE(drawn.err.find(" of 12.1 kB ("), std::string::npos) << drawn.err;
  // Taken off: spaces over the line, then the summary from its start.
  const std::size_t end = drawn.err.rfind('\r', drawn.err.size() - 3);
  ASSERT_NE(end, std::string::npos);
  EXPECT_EQ(drawn.err.substr(end), "\r" + summary + "\r\n") << drawn.err;
  const std::size_t erase = drawn.err.rfind('\r', end - 1);
  EXPECT_EQ(drawn.err.find_first_not_of(' ', erase + 1), end) << drawn.err;
  const std::string bars = Read("out.csv");

  std::vector<std::string> quiet = args;
  quiet.push_back("--quiet");
  const Result silent = RunOnTerminal(dir_.string(), quiet, now);
  EXPECT_EQ(silent.err, summary + "\r\n");
  EXPECT_EQ(Read("out.csv"), bars);
  const Result soon = RunOnTerminal(dir_.string(), args, {});
  EXPECT_EQ(soon.err, summary + "\r\n");
  // A fault after progress was drawn, in the bars' pass or in the pass that
  // reads ahead: its line alone, on a line of its own.
  Write("bad.csv", SampleCsv().substr(0, 6000) + "x,y\n");
  for (const char* decimals : {"2", "auto"}) {
    SCOPED_TRACE(decimals);
    const Result fault = RunOnTerminal(
        dir_.string(), {"--decimals", decimals, "bad.csv", "-o", "out.csv"},
        now);
    EXPECT_EQ(fault.status, 2);
    EXPECT_EQ(fault.err.rfind("\rtadata: read ", 0), 0u) << fault.err;
    const std::size_t line = fault.err.find("\rtadata: bad.csv: line ");
    ASSERT_NE(line, std::string::npos) << fault.err;
    const std::size_t cleared = fault.err.rfind('\r', line - 1);
    EXPECT_EQ(fault.err.find_first_not_of(' ', cleared + 1), line) << fault.err;
  }
  const Result piped = Run("--decimals 2 '" SAMPLE_DIR "/daily.csv' -o out.csv",
                           "", "TADATA_PROGRESS_AFTER=0 ");
  EXPECT_EQ(piped.err, summary + "\n");
}
