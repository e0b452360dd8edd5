// The forms whose library the build does not have: no decoder
// (QODUVORIZODO_NO_GZIP, _ZSTD, _ZIP say which).
#include "detail/decoder.h"

namespace kline_io {

#ifdef QODUVORIZODO_NO_GZIP
std::unique_ptr<Decoder> MakeGzipDecoder() { return nullptr; }
#endif
#ifdef QODUVORIZODO_NO_ZSTD
std::unique_ptr<Decoder> MakeZstdDecoder() { return nullptr; }
#endif
#ifdef QODUVORIZODO_NO_ZIP
std::unique_ptr<Decoder> MakeZipDecoder() { return nullptr; }
#endif

}  // namespace kline_io
