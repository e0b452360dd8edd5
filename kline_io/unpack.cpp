/*
 * Recognizes a packed input by its first bytes and serves its plain bytes through a decoder chosen
 * for that form. Unpacked pulls packed bytes through a size-limited source into the decoder, which
 * reports damage in a text kept there until Rewind. ReadAll drains any byte source into a growing
 * buffer.
 */
#include "unpack.h"

#include <algorithm>

#include "detail/decoder.h"

namespace kline_io {
namespace {

// Assembles the bytes from last to first, lowest byte first in the input, whatever the machine's
// own byte order.
std::uint32_t Little32(std::string_view head) {
  std::uint32_t value = 0;
  for (std::size_t i = 4; i-- > 0;) {
    value = (value << 8) | static_cast<unsigned char>(head[i]);
  }
  return value;
}

std::unique_ptr<Decoder> MakeDecoder(Packing packing) {
  switch (packing) {
    case Packing::kGzip:
      return MakeGzipDecoder();
    case Packing::kZstd:
      return MakeZstdDecoder();
    case Packing::kZip:
      return MakeZipDecoder();
    case Packing::kPlain:
      break;
  }
  return nullptr;
}

}  // namespace

Packing Sniff(std::string_view head) {
  if (head.size() >= 4 && head[0] == '\x1f' && head[1] == '\x8b' &&
      head[2] == '\x08' && (static_cast<unsigned char>(head[3]) & 0xe0) == 0) {
    return Packing::kGzip;
  }
  if (head.size() >= 4) {
    const std::uint32_t magic = Little32(head);
    // The mask drops the low four bits, as skippable frames use the sixteen magic numbers
    // 0x184d2a50 to 0x184d2a5f.
    if (magic == 0xfd2fb528u || (magic & 0xfffffff0u) == 0x184d2a50u) {
      return Packing::kZstd;
    }
    if (magic == 0x04034b50u || magic == 0x06054b50u) return Packing::kZip;
  }
  return Packing::kPlain;
}

const char* PackingName(Packing packing) {
  switch (packing) {
    case Packing::kGzip:
      return "gzip";
    case Packing::kZstd:
      return "zstd";
    case Packing::kZip:
      return "zip";
    case Packing::kPlain:
      break;
  }
  return "plain";
}

bool CanUnpack(Packing packing) {
  // Finds out by making a decoder and dropping it: a null one means the form is not built in.
  return packing == Packing::kPlain || MakeDecoder(packing) != nullptr;
}

std::string CannotUnpack(Packing packing) {
  return std::string(PackingName(packing)) + " data: this build reads no " +
         PackingName(packing) + " input (built without its library)";
}

Unpacked::Unpacked(PassInput& packed, std::uint64_t packedSize, Packing packing)
    : m_packed(packed),
      m_sized(packed, packedSize),
      m_decoder(MakeDecoder(packing)) {}

Unpacked::~Unpacked() = default;

int Unpacked::Read(char* out, std::size_t size, std::size_t& got) {
  got = 0;
  // A fault sticks, so the decoder is not called again after damage until a Rewind succeeds.
  if (!m_fault.empty()) return kBadPacking;
  return m_decoder->Read(m_sized, out, size, got, m_fault);
}

int Unpacked::Rewind() {
  const int error = m_packed.Rewind();
  if (error != 0) return error;
  // Limit, decoder and fault are reset together, once the packed input is back at its start; if
  // that fails, they stay as they were.
  m_sized.Restart();
  m_decoder->Reset();
  m_fault.clear();
  return 0;
}

int ReadAll(ByteSource& bytes, InputBuffer& input) {
  constexpr std::size_t kBlock = std::size_t(1) << 20;
  while (true) {
    // The read needs room: with none it could only get 0 bytes, which is taken below as the end.
    if (input.Room() == 0) input.ReserveMore(kBlock);
    std::size_t got = 0;
    const int error = bytes.Read(input.End(), input.Room(), got);
    if (error != 0) return error;
    if (got == 0) return 0;
    input.Added(got);
  }
}

}  // namespace kline_io
