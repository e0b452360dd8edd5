// gzip through zlib: members one after another, each checked (CRC-32 and
// length), as gzip -dc reads them.
#include <zlib.h>

#include <climits>
#include <new>

#include "detail/decoder.h"
#include "unpack.h"

namespace kline_io {
namespace {

class GzipDecoder final : public Decoder {
 public:
  GzipDecoder() {
    // 16 + 15: a gzip header and trailer around deflate data, the largest
    // window.
    if (inflateInit2(&m_z, 16 + MAX_WBITS) != Z_OK) throw std::bad_alloc();
    Reset();
  }
  ~GzipDecoder() override { inflateEnd(&m_z); }
  GzipDecoder(const GzipDecoder&) = delete;
  GzipDecoder& operator=(const GzipDecoder&) = delete;

  void Reset() override {
    m_in.Reset();
    m_z.next_in = m_in.bytes.get();
    m_z.avail_in = 0;
    m_inMember = false;
  }

  int Read(ByteSource& packed, char* out, std::size_t size, std::size_t& got,
           std::string& fault) override {
    got = 0;
    while (true) {
      if (m_z.avail_in == 0 && !m_in.end) {
        const int error = m_in.Refill(packed);
        if (error != 0) return error;
        m_z.next_in = m_in.bytes.get();
        m_z.avail_in = static_cast<uInt>(m_in.size);
      }
      if (m_z.avail_in == 0) {
        if (!m_inMember) return 0;
        fault = "truncated gzip data: it ends at compressed byte " +
                std::to_string(m_in.start + m_in.size);
        return kBadPacking;
      }
      if (!m_inMember) {
        // The next member, right after the one before.
        inflateReset(&m_z);
        m_inMember = true;
      }
      m_z.next_out = reinterpret_cast<Bytef*>(out);
      m_z.avail_out = static_cast<uInt>(std::min<std::size_t>(size, UINT_MAX));
      const uInt before = m_z.avail_out;
      const int status = inflate(&m_z, Z_NO_FLUSH);
      got = before - m_z.avail_out;
      if (status == Z_STREAM_END) {
        m_inMember = false;
      } else if (status == Z_MEM_ERROR) {
        throw std::bad_alloc();
      } else if (status != Z_OK && status != Z_BUF_ERROR) {
        fault = "damaged gzip data at compressed byte " +
                std::to_string(Place()) + ": " +
                (m_z.msg != nullptr ? m_z.msg : "not deflate data");
        got = 0;
        return kBadPacking;
      }
      if (got != 0) return 0;
    }
  }

 private:
  // The input's offset of the next packed byte.
  std::uint64_t Place() const {
    return m_in.start +
           static_cast<std::uint64_t>(m_z.next_in - m_in.bytes.get());
  }

  z_stream m_z{};
  PackedBlock m_in;
  bool m_inMember = false;  // a member begun and not ended
};

}  // namespace

std::unique_ptr<Decoder> MakeGzipDecoder() {
  return std::unique_ptr<Decoder>(new GzipDecoder());
}

}  // namespace kline_io
