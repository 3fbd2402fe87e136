// The registry's entries of the calendar, chats, contacts and voiceprints.
#include "registry_ops.hpp"

#include "records/calendar_event.hpp"
#include "records/calendar_subscription.hpp"
#include "records/chat.hpp"
#include "records/contacts.hpp"
#include "records/voiceprint.hpp"

namespace records::registry_detail {

// Keys here repeat the C++ type names. This group runs after the transcripts and requests, and
// emplace keeps an existing entry, so a key already used by those groups would leave the new type
// silently unregistered.
void add_library(Table& table) {
    table.emplace("CalendarEvent", ops<CalendarEvent>());
    table.emplace("CalendarAttendee", ops<CalendarAttendee>());
    table.emplace("CalendarCache", ops<CalendarCache>());
    table.emplace("CallChat", ops<CallChat>());
    table.emplace("ChatMsg", ops<ChatMsg>());
    table.emplace("Contact", ops<Contact>());
    table.emplace("ContactsFile", ops<ContactsFile>());
    table.emplace("Voiceprint", ops<Voiceprint>());
    table.emplace("CalendarSubscription", ops<CalendarSubscription>());
}

}  // namespace records::registry_detail
