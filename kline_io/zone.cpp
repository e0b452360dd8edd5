/*
 * Looks a zone name up in the date library's database and shifts UTC seconds by that zone's offset
 * at the instant; a build without KLINE_IO_HAS_TZDB compiles stubs whose lookup fails.
 */
#include "zone.h"

#if defined(KLINE_IO_HAS_TZDB)
#include <chrono>
#include <exception>

#include "date/tz.h"
#endif

namespace kline_io {

#if defined(KLINE_IO_HAS_TZDB)

bool Zone::Available() { return true; }

bool Zone::Find(const std::string& name, std::string& why) {
  try {
    // locate_zone throws for an unknown name before the assignment, so a failed lookup keeps a
    // zone found earlier.
    m_zone = date::locate_zone(name);
    return true;
  } catch (const std::exception&) {
    why = "is not a zone of the system's time-zone database";
    return false;
  }
}

std::int64_t Zone::Local(std::int64_t utc) const {
  const auto* zone = static_cast<const date::time_zone*>(m_zone);
  const date::sys_seconds instant{std::chrono::seconds{utc}};
  return zone->to_local(instant).time_since_epoch().count();
}

#else

bool Zone::Available() { return false; }

bool Zone::Find(const std::string&, std::string& why) {
  why = "needs a time-zone database, which this build has not";
  return false;
}

std::int64_t Zone::Local(std::int64_t utc) const { return utc; }

#endif

}  // namespace kline_io
