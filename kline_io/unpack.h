// Compressed inputs: which form an input's first bytes show (gzip, zstd, a
// zip archive of one file), and its plain bytes decoded block by block as
// they are read, so that the whole plain input is never held for them.
#ifndef KLINE_IO_UNPACK_H_
#define KLINE_IO_UNPACK_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "byte_source.h"
#include "input_buffer.h"
#include "stream_build.h"  // PassInput

namespace kline_io {

enum class Packing { kPlain, kGzip, kZstd, kZip };

// How many first bytes Sniff looks at (fewer when the input is shorter).
constexpr std::size_t kSniffBytes = 4;

// The form that an input's first bytes `head` show: gzip (1f 8b, deflate,
// no reserved flag), zstd (a frame's or a skippable frame's magic number),
// zip (a local file header or an empty archive's end), else plain. A name
// is never asked: a ".gz" file of plain text is plain. No CSV text begins
// so, nor a raw file whose first record has a calendar date.
Packing Sniff(std::string_view head);
// "gzip", "zstd", "zip" (plain: "plain").
const char* PackingName(Packing packing);
// Whether this build decodes `packing` (plain always).
bool CanUnpack(Packing packing);
// The line for an input of a form this build does not decode.
std::string CannotUnpack(Packing packing);

// What Unpacked's Read returns for packed bytes that are damaged or end
// before their data does: Unpacked::Fault() says what and where.
constexpr int kBadPacking = -3;

class Decoder;  // one form's decoding (detail/decoder.h)

// The plain bytes of a compressed input, decoded as they are read. Each
// pass reads the packed input's first `packedSize` bytes (kUntilEnd: all
// of it), so that every pass decodes the same bytes. gzip members one after
// another are one input, as are zstd frames.
class Unpacked final : public PassInput {
 public:
  // `packing` is one that CanUnpack; `packed` must outlive this.
  Unpacked(PassInput& packed, std::uint64_t packedSize, Packing packing);
  ~Unpacked();
  Unpacked(const Unpacked&) = delete;
  Unpacked& operator=(const Unpacked&) = delete;

  // As ByteSource::Read; kBadPacking when the packed bytes are at fault,
  // and every Read after it too. Throws std::bad_alloc when the decoder's
  // memory cannot be had.
  int Read(char* out, std::size_t size, std::size_t& got) override;
  int Rewind() override;
  // After kBadPacking: e.g. "damaged gzip data at compressed byte 120:
  // invalid distance too far back", "truncated gzip data: it ends at
  // compressed byte 4096".
  const std::string& Fault() const { return m_fault; }

 private:
  PassInput& m_packed;
  SizedSource m_sized;
  std::unique_ptr<Decoder> m_decoder;
  std::string m_fault;
};

// Reads all of `bytes` into `input` (after what it holds), in blocks: 0, or
// the error of the read that failed. Throws std::bad_alloc as InputBuffer.
int ReadAll(ByteSource& bytes, InputBuffer& input);

}  // namespace kline_io

#endif  // KLINE_IO_UNPACK_H_
