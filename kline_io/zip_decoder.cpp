// A zip archive of one file through libarchive, read as it streams by: the
// file's bytes; an archive of no file or of more than one is refused
// (folders' entries are passed over).
#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <new>

#include "detail/decoder.h"
#include "unpack.h"

namespace kline_io {
namespace {

// Reads run through three states: the first opens the archive and finds its file, the next ones
// hand out data, and after the end each gives 0 bytes until Reset. libarchive pulls its input
// through Supply, which finds the source and any read error in the decoder's fields.
class ZipDecoder final : public Decoder {
 public:
  ZipDecoder() = default;
  ~ZipDecoder() override { Close(); }
  // An open archive holds a pointer to this object for its callback, so a copy would not do.
  ZipDecoder(const ZipDecoder&) = delete;
  ZipDecoder& operator=(const ZipDecoder&) = delete;

  void Reset() override {
    Close();
    m_in.Reset();
    m_state = State::kStart;
  }

  int Read(ByteSource& packed, char* out, std::size_t size, std::size_t& got,
           std::string& fault) override {
    got = 0;
    // Set anew for each call, since Supply runs inside the libarchive calls below and reads from
    // it.
    m_packed = &packed;
    m_readError = 0;
    if (m_state == State::kEnd) return 0;
    if (m_state == State::kStart) {
      Open();
      const int status = NextFile();
      if (status == ARCHIVE_EOF) {
        fault = "the zip archive holds no file";
        return kBadPacking;
      }
      if (status != ARCHIVE_OK) return Failed(fault);
      m_state = State::kData;
    }
    const la_ssize_t n = archive_read_data(m_archive, out, size);
    if (n < 0) return Failed(fault);
    got = static_cast<std::size_t>(n);
    if (got != 0) return 0;
    // No more data means the entry has ended; the archive counts as complete only when no further
    // file follows it.
    const int status = NextFile();
    if (status == ARCHIVE_OK) {
      fault = "the zip archive holds more than one file";
      return kBadPacking;
    }
    if (status != ARCHIVE_EOF) return Failed(fault);
    m_state = State::kEnd;
    return 0;
  }

 private:
  enum class State { kStart, kData, kEnd };

  static la_ssize_t Supply(archive* a, void* self, const void** block) {
    ZipDecoder& d = *static_cast<ZipDecoder*>(self);
    if (d.m_in.end) {
      // Moves the position past the last block, so that start + size still gives the number of
      // bytes consumed when Failed reports it.
      d.m_in.start += d.m_in.size;
      d.m_in.size = 0;
      return 0;
    }
    const int error = d.m_in.Refill(*d.m_packed);
    if (error != 0) {
      // Kept aside because libarchive passes on only its own failure status, not the source's
      // error code.
      d.m_readError = error;
      archive_set_error(a, EIO, "read failed");
      return -1;
    }
    *block = d.m_in.bytes.get();
    return static_cast<la_ssize_t>(d.m_in.size);
  }

  void Open() {
    m_archive = archive_read_new();
    if (m_archive == nullptr) throw std::bad_alloc();
    archive_read_support_format_zip(m_archive);
    archive_read_open(m_archive, this, nullptr, &Supply, nullptr);
  }
  void Close() {
    if (m_archive != nullptr) archive_read_free(m_archive);
    m_archive = nullptr;
  }
  // The next entry that is a file, its header read.
  int NextFile() {
    while (true) {
      archive_entry* entry = nullptr;
      const int status = archive_read_next_header(m_archive, &entry);
      if (status != ARCHIVE_OK) return status;
      // Folders are skipped here, so they count neither as the file nor as a second one.
      if (archive_entry_filetype(entry) != AE_IFDIR) return ARCHIVE_OK;
    }
  }
  // The read's error, or the archive's fault and where it was seen.
  int Failed(std::string& fault) {
    // A failed read comes first: libarchive reports it as an error too, and it must not be taken
    // for damaged data.
    if (m_readError != 0) return m_readError;
    const char* why = archive_error_string(m_archive);
    fault = "damaged zip data at compressed byte " +
            std::to_string(m_in.start + m_in.size) + ": " +
            (why != nullptr ? why : "unreadable");
    // Running out of memory says nothing about the data, so it is thrown instead of returned as a
    // fault.
    if (archive_errno(m_archive) == ENOMEM) throw std::bad_alloc();
    return kBadPacking;
  }

  archive* m_archive = nullptr;
  ByteSource* m_packed = nullptr;
  PackedBlock m_in;
  int m_readError = 0;
  State m_state = State::kStart;
};

}  // namespace

std::unique_ptr<Decoder> MakeZipDecoder() {
  return std::unique_ptr<Decoder>(new ZipDecoder());
}

}  // namespace kline_io
