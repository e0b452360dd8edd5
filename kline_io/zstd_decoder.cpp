// zstd through libzstd: frames one after another (skippable ones passed
// over), as zstd -dc reads them.
#include <zstd.h>

#include <new>

#include "detail/decoder.h"
#include "unpack.h"

namespace kline_io {
namespace {

class ZstdDecoder final : public Decoder {
 public:
  ZstdDecoder() : m_z(ZSTD_createDStream()) {
    if (m_z == nullptr) throw std::bad_alloc();
  }
  ~ZstdDecoder() override { ZSTD_freeDStream(m_z); }
  ZstdDecoder(const ZstdDecoder&) = delete;
  ZstdDecoder& operator=(const ZstdDecoder&) = delete;

  void Reset() override {
    // Drops a half-decoded frame but keeps the context and its parameters for the next input.
    ZSTD_DCtx_reset(m_z, ZSTD_reset_session_only);
    m_in.Reset();
    m_read = 0;
    m_frameDone = true;
  }

  int Read(ByteSource& packed, char* out, std::size_t size, std::size_t& got,
           std::string& fault) override {
    got = 0;
    ZSTD_outBuffer to{out, size, 0};
    while (true) {
      if (m_read == m_in.size && !m_in.end) {
        const int error = m_in.Refill(packed);
        if (error != 0) return error;
        m_read = 0;
      }
      // The end is clean only between frames; got is still 0 here, which tells the caller that no
      // bytes are left.
      if (m_read == m_in.size && m_in.end && m_frameDone) return 0;
      ZSTD_inBuffer from{m_in.bytes.get(), m_in.size, m_read};
      // Called even when the input is used up: libzstd may still hold decoded bytes that did not
      // fit into `out` the last time.
      const std::size_t hint = ZSTD_decompressStream(m_z, &to, &from);
      m_read = from.pos;
      if (ZSTD_isError(hint)) {
        fault = "damaged zstd data at compressed byte " +
                std::to_string(m_in.start + m_read) + ": " +
                ZSTD_getErrorName(hint);
        return kBadPacking;
      }
      // A hint of 0 means a frame is decoded and flushed to its end; another value only suggests
      // the next input size.
      m_frameDone = hint == 0;
      got = to.pos;
      // Output goes out before the truncation test, so the bytes decoded ahead of a cut are still
      // delivered. A pass without output, as over a skippable frame, loops.
      if (got != 0) return 0;
      if (m_read == m_in.size && m_in.end && !m_frameDone) {
        fault = "truncated zstd data: it ends at compressed byte " +
                std::to_string(m_in.start + m_in.size);
        return kBadPacking;
      }
    }
  }

 private:
  ZSTD_DStream* m_z;
  PackedBlock m_in;
  std::size_t m_read = 0;   // bytes of m_in taken
  bool m_frameDone = true;  // no frame begun and not ended
};

}  // namespace

std::unique_ptr<Decoder> MakeZstdDecoder() {
  return std::unique_ptr<Decoder>(new ZstdDecoder());
}

}  // namespace kline_io
