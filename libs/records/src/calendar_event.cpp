/*
 * Reads calendar records from JSON bytes, the template argument choosing the expected layout, and
 * hands a failure back as text. Of the three types here only the cache is also written, in compact
 * form.
 */
#include "records/calendar_event.hpp"

#include "jsonrec/jsonrec.hpp"

namespace records {

std::expected<CalendarAttendee, std::string> CalendarAttendee::deserialize(std::string_view bytes) {
    return jsonrec::read_bytes<CalendarAttendee>(bytes);
}
std::expected<CalendarEvent, std::string> CalendarEvent::deserialize(std::string_view bytes) {
    return jsonrec::read_bytes<CalendarEvent>(bytes);
}
std::expected<CalendarCache, std::string> CalendarCache::deserialize(std::string_view bytes) {
    return jsonrec::read_bytes<CalendarCache>(bytes);
}
std::expected<std::string, std::string> CalendarCache::to_json_compact() const { return jsonrec::write_compact(*this); }

}  // namespace records
