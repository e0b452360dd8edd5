// Local dates and times in a named time zone, from the system's time-zone
// database (/usr/share/zoneinfo through the date library). A build without
// the database (the Windows one) finds no zone.
#ifndef KLINE_IO_ZONE_H_
#define KLINE_IO_ZONE_H_

#include <cstdint>
#include <string>

namespace kline_io {

class Zone {
 public:
  // Whether this build has a time-zone database.
  static bool Available();
  // Looks up `name` ("Europe/Berlin", "UTC"); false with the words that
  // follow the name in a message, for an unknown name or a build without
  // the database.
  bool Find(const std::string& name, std::string& why);
  bool Found() const { return m_zone != nullptr; }
  // The zone's local seconds from 1970 at the UTC instant `utc` (seconds
  // from 1970). Precondition: Found(). Safe on several threads at once.
  std::int64_t Local(std::int64_t utc) const;

 private:
  const void* m_zone = nullptr;
};

}  // namespace kline_io

#endif  // KLINE_IO_ZONE_H_
