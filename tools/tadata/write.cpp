#include "write.h"

#include <charconv>

namespace tadata {
namespace {

char* AppendInt(DUVoriZodo::TALong value, char separator, char* out) {
  out = std::to_chars(out, out + 11, value).ptr;
  *out++ = separator;
  return out;
}

}  // namespace

char* FormatBarLine(DUVoriZodo::TALong nDate, DUVoriZodo::TALong nTime,
                    DUVoriZodo::TALong nOpen, DUVoriZodo::TALong nHigh,
                    DUVoriZodo::TALong nLow, DUVoriZodo::TALong nClose,
                    double dVolume, char* out) {
  out = AppendInt(nDate, ',', out);
  out = AppendInt(nTime, ',', out);
  out = AppendInt(nOpen, ',', out);
  out = AppendInt(nHigh, ',', out);
  out = AppendInt(nLow, ',', out);
  out = AppendInt(nClose, ',', out);
  out = std::to_chars(out, out + 24, dVolume).ptr;
  *out++ = '\n';
  return out;
}

}  // namespace tadata
