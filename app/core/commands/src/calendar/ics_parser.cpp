/*
 * Turns the text of an ICS feed into calendar events for one subscription. parse_ics reads the
 * text twice: collect_zones gathers the VTIMEZONE rules first, because an event may name a zone
 * that is defined after it, and the second pass fills a PendingEvent line by line and hands it to
 * Collection at END:VEVENT. Collection appends single events directly and lets expand_recurrence
 * append the occurrences of a series. Edited occurrences are matched with their series only after
 * the last line, so their order in the feed doesn't matter. Both passes take their lines from
 * LogicalLines, which undoes the folding.
 */
#include "app_core/commands/calendar/ics_parser.hpp"

#include <fmt/format.h>

#include <unordered_map>
#include <utility>

#include "app_core/commands/calendar/recurrence.hpp"
#include "checked.hpp"
#include "siphash/siphash.hpp"

namespace app_core::commands::calendar {
namespace {

constexpr std::int64_t DEFAULT_LENGTH_SECONDS = 1800;

// The logical lines of a feed, unfolded as they are read. Physical lines are cut at LF and lose their
// trailing CRs; each following line that begins with a space or a tab continues the line before it
// without that one character. A line without continuations is a view into the text; a folded one is
// joined in a buffer that the next call reuses, so no second copy of the feed is ever made.
class LogicalLines {
public:
    explicit LogicalLines(std::string_view text) : text_(text) {}

    // To know that a logical line has ended, the next physical line must be read; it is kept in
    // ahead_ and starts the following call. The lines "SUMMARY:Team", " mee" and " ting" come out
    // as "SUMMARY:Teammeeting", as only the one leading character is dropped. A folded result
    // points into joined_ and is valid until the next call, so callers copy what they keep.
    std::optional<std::string_view> next() {
        std::optional<std::string_view> line = ahead_ ? std::exchange(ahead_, std::nullopt) : physical();
        if (!line) return std::nullopt;
        bool folded = false;
        while (auto more = physical()) {
            if (more->empty() || (more->front() != ' ' && more->front() != '\t')) {
                ahead_ = more;
                break;
            }
            if (!folded) joined_.assign(*line);
            folded = true;
            joined_.append(more->substr(1));
        }
        std::string_view out = folded ? std::string_view(joined_) : *line;
        while (!out.empty() && out.back() == '\r') out.remove_suffix(1);
        return out;
    }

private:
    std::optional<std::string_view> physical() {
        // The comparison is > and not >= so that the empty piece after a final LF still counts as
        // a line: "A\n" gives "A" and then "". After the last piece pos_ is size + 1, which ends
        // the reading.
        if (pos_ > text_.size()) return std::nullopt;
        std::size_t end = text_.find('\n', pos_);
        if (end == std::string_view::npos) end = text_.size();
        std::string_view line = text_.substr(pos_, end - pos_);
        pos_ = end + 1;
        while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        return line;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    std::optional<std::string_view> ahead_;
    std::string joined_;
};

// Calls f with each logical line of the feed; stops when f answers false.
template <class F>
void for_each_line(std::string_view text, F&& f) {
    LogicalLines lines(text);
    while (auto line = lines.next())
        if (!f(*line)) return;
}

// Calls f with each piece of the text cut at the separator.
template <class F>
void for_each_piece(std::string_view text, char separator, F&& f) {
    // Empty pieces are passed on too: "a;;b" gives "a", "" and "b", and an empty text gives one
    // empty piece.
    for (std::size_t pos = 0; pos <= text.size();) {
        std::size_t end = text.find(separator, pos);
        if (end == std::string_view::npos) end = text.size();
        f(text.substr(pos, end - pos));
        pos = end + 1;
    }
}

std::string_view without_quotes(std::string_view text) {
    while (!text.empty() && text.front() == '"') text.remove_prefix(1);
    while (!text.empty() && text.back() == '"') text.remove_suffix(1);
    return text;
}

// "+HHMM[SS]" or "-HHMM[SS]" (no sign: east); seconds are ignored.
std::optional<std::int64_t> parse_offset(std::string_view value) {
    std::string_view v = trim_value(value);
    std::int64_t sign = 1;
    if (!v.empty() && (v.front() == '+' || v.front() == '-')) {
        sign = v.front() == '-' ? -1 : 1;
        v.remove_prefix(1);
    }
    if (v.size() < 4) return std::nullopt;
    const auto hours = read_integer(v.substr(0, 2));
    const auto minutes = read_integer(v.substr(2, 2));
    if (!hours || !minutes) return std::nullopt;
    // "+0530" gives 5 * 3600 + 30 * 60 = 19800 and "-0500" gives -18000, seconds to add to UTC to
    // get local time.
    return (*hours * 3600 + *minutes * 60) * sign;
}

// The sub-components of one VTIMEZONE as they are collected.
struct ZoneSlot {
    std::optional<std::int64_t> offset;
    std::optional<ZoneTransition> transition;
};
// A small state machine fed with each logical line. in_zone and open say where the current line
// belongs; the working values gather one STANDARD or DAYLIGHT block and move to its slot at the
// END line. When a zone holds several blocks of one kind, the last one wins.
struct ZoneCollector {
    enum class Kind { None, Standard, Daylight };

    ZoneTable zones;
    bool in_zone = false;
    std::optional<std::string> tzid;
    Kind open = Kind::None;
    ZoneSlot standard, daylight;
    // The working values of the open sub-component.
    std::optional<std::int64_t> offset, month;
    std::optional<std::pair<std::int64_t, int>> byday;
    std::int64_t time_of_day = 0;

    void line(std::string_view line) {
        if (line == "BEGIN:VTIMEZONE") {
            in_zone = true;
            tzid.reset();
            standard = daylight = ZoneSlot{};
            open = Kind::None;
            return;
        }
        if (!in_zone) return;
        if (line == "BEGIN:STANDARD" || line == "BEGIN:DAYLIGHT") {
            open = line == "BEGIN:STANDARD" ? Kind::Standard : Kind::Daylight;
            // Cleared at each BEGIN so that a block lacking one of these doesn't inherit it from
            // the block before.
            offset.reset(), month.reset(), byday.reset();
            time_of_day = 0;
        } else if (line == "END:STANDARD" || line == "END:DAYLIGHT") {
            if (open == Kind::None) return;
            ZoneSlot& slot = open == Kind::Standard ? standard : daylight;
            slot.offset = offset;
            slot.transition.reset();
            // A transition needs both the month and the weekday. Without it the offset alone is
            // kept, and ZoneRule::offset_at then stays with standard time.
            if (month && byday) slot.transition = ZoneTransition{*month, byday->first, byday->second, time_of_day};
            open = Kind::None;
        } else if (line == "END:VTIMEZONE") {
            // A zone without a name or a standard offset is dropped, as ZoneRule needs that offset
            // as its fallback. Of two zones with the same name, the later one replaces the
            // earlier.
            if (tzid && standard.offset)
                zones.insert_or_assign(*tzid,
                                       ZoneRule{*standard.offset, standard.transition, daylight.offset, daylight.transition});
            in_zone = false;
        } else if (auto cl = split_content_line(line)) {
            property(*cl);
        }
    }

    void property(const ContentLine& cl) {
        if (cl.name == "TZID") {
            // Only a TZID outside the STANDARD and DAYLIGHT blocks names the zone.
            if (open == Kind::None) tzid = std::string(cl.value);
            return;
        }
        if (open == Kind::None) return;
        if (cl.name == "TZOFFSETTO") {
            offset = parse_offset(cl.value);
        } else if (cl.name == "RRULE") {
            // "FREQ=YEARLY;BYMONTH=3;BYDAY=2SU" leaves month 3 and byday {2, 0}, the second Sunday
            // of March; the other parts are ignored.
            for_each_piece(cl.value, ';', [&](std::string_view part) {
                if (part.starts_with("BYMONTH=")) month = read_integer(part.substr(8));
                if (part.starts_with("BYDAY=")) byday = parse_byday(part.substr(6));
            });
        } else if (cl.name == "DTSTART" && cl.value.size() >= 15 && cl.value[8] == 'T') {
            auto part = [&](std::size_t at) { return read_integer(cl.value.substr(at, 2)).value_or(0); };
            // Only the time of day counts here, the date is left unused: "19701101T020000" gives
            // 7200. The size check above keeps the last pair, at 13 and 14, within the value.
            time_of_day = part(9) * 3600 + part(11) * 60 + part(13);
        }
    }
};

// The VEVENT being collected.
struct PendingEvent {
    std::optional<std::int64_t> start, end;
    std::vector<std::int64_t> exdates;
    std::vector<records::CalendarAttendee> attendees;
    std::optional<std::string> uid;
    std::optional<std::string> summary, location, description;
    // The raw DTSTART and its parameters are kept beside the parsed start because
    // expand_recurrence takes them as text.
    std::optional<std::string> dtstart_value, dtstart_params, rrule;
    // An edited occurrence: the planned start it replaces.
    std::optional<std::int64_t> recurrence_id;
    // Components nested in the event (VALARM and the like), whose lines are not the event's own.
    std::vector<std::string> nested;
};

records::CalendarAttendee read_attendee(const ContentLine& cl) {
    records::CalendarAttendee a;
    if (cl.value.starts_with("mailto:")) a.email = std::string(cl.value.substr(7));
    for_each_piece(cl.params, ';', [&](std::string_view param) {
        if (param.starts_with("CN=")) a.display_name = std::string(without_quotes(param.substr(3)));
    });
    return a;
}

// EXDATE and ATTENDEE add to their lists when repeated; for the other properties the last line
// wins. Values are copied into strings because cl only views a line that the next read may
// overwrite.
void read_property(PendingEvent& ev, const ContentLine& cl, const ZoneTable& zones) {
    const std::string_view name = cl.name;
    if (name == "UID") {
        ev.uid = std::string(cl.value);
    } else if (name == "DTSTART") {
        // start and dtstart_value are set together, which lets complete() dereference
        // dtstart_value once it has seen a start. A date that can't be read leaves start empty,
        // and the event is dropped there.
        ev.start = parse_ics_datetime(cl.value, cl.params, zones);
        ev.dtstart_value = std::string(cl.value);
        ev.dtstart_params = std::string(cl.params);
    } else if (name == "DTEND") {
        ev.end = parse_ics_datetime(cl.value, cl.params, zones);
    } else if (name == "RRULE") {
        ev.rrule = std::string(cl.value);
    } else if (name == "EXDATE") {
        for_each_piece(cl.value, ',', [&](std::string_view piece) {
            if (auto t = parse_ics_datetime(trim_value(piece), cl.params, zones)) ev.exdates.push_back(*t);
        });
    } else if (name == "SUMMARY") {
        ev.summary = unescape_text(cl.value);
    } else if (name == "LOCATION") {
        ev.location = unescape_text(cl.value);
    } else if (name == "DESCRIPTION") {
        ev.description = unescape_text(cl.value);
    } else if (name == "ATTENDEE") {
        ev.attendees.push_back(read_attendee(cl));
    } else if (name == "RECURRENCE-ID") {
        ev.recurrence_id = parse_ics_datetime(cl.value, cl.params, zones);
    }
}

// A line of an open event. A component nested in it (VALARM and the like) is skipped up to its END
// line, so that an alarm's DESCRIPTION, SUMMARY or ATTENDEE never stands for the event's own.
void read_line(PendingEvent& ev, std::string_view line, const ZoneTable& zones) {
    if (line.starts_with("BEGIN:")) {
        ev.nested.emplace_back(line.substr(6));
    } else if (!ev.nested.empty()) {
        if (!line.starts_with("END:")) return;
        // Searched from the innermost outwards. Closing an outer component also closes those still
        // open inside it, so one missing END line doesn't swallow the rest of the event; an END
        // that matches nothing is ignored.
        for (std::size_t i = ev.nested.size(); i-- > 0;)
            if (ev.nested[i] == line.substr(4)) {
                ev.nested.resize(i);
                break;
            }
    } else if (auto cl = split_content_line(line)) {
        read_property(ev, *cl, zones);
    }
}

// Where the events of one feed go, with what the edited occurrences need once the feed is read.
struct Collection {
    // The subscription and the zones are only referenced, so both must outlive the collection.
    const records::CalendarSubscription& subscription;
    const ZoneTable& zones;
    std::int64_t now, horizon;
    ParsedFeed feed;
    std::vector<std::pair<std::size_t, std::size_t>> series;  // index ranges of expanded occurrences
    std::vector<std::pair<std::size_t, std::int64_t>> edits;  // index of an edited occurrence, its planned start

    void complete(PendingEvent& ev) {
        if (!ev.uid || !ev.start) return;
        records::CalendarEvent out;
        // The id has to be computed before the next line moves the uid away.
        out.id = event_id(subscription.id, *ev.uid);
        out.uid = std::move(*ev.uid);
        out.subscription_id = subscription.id;
        out.subscription_name = subscription.name;
        out.subscription_color = subscription.color_hex;
        out.subscription_tag_id = subscription.tag_id;
        out.title = ev.summary ? std::move(*ev.summary) : "(no title)";
        out.start_unix_seconds = *ev.start;
        // An event without a readable end lasts half an hour. If adding that would overflow, it
        // ends when it starts.
        const auto fallback_end = checked::add(*ev.start, DEFAULT_LENGTH_SECONDS);
        out.end_unix_seconds = ev.end ? *ev.end : fallback_end.value_or(*ev.start);
        out.attendees = std::move(ev.attendees);
        out.location = std::move(ev.location);
        out.description = std::move(ev.description);
        if (!ev.rrule) {
            // The index is that of the event just added, so it may be noted only when append
            // accepted it.
            if (feed.append(std::move(out)) && ev.recurrence_id) edits.emplace_back(feed.events.size() - 1, *ev.recurrence_id);
            return;
        }
        // expand_recurrence appends to the same feed, so the series is whatever lies between the
        // two sizes, possibly nothing.
        const std::size_t first = feed.events.size();
        expand_recurrence(out, *ev.dtstart_value, ev.dtstart_params.value_or(""), *ev.rrule, ev.exdates, zones, now, horizon, feed);
        series.emplace_back(first, feed.events.size());
    }

    // An edited occurrence takes the place and the id of the planned occurrence it moves; one that
    // matches none stays as it is.
    void apply_edits() {
        if (edits.empty()) return;
        // The uid is a view into feed.events, so no event may be moved and no uid changed while
        // the map is still searched. Rewriting an id is fine, as it isn't part of the key.
        struct Key {
            std::string_view uid;
            std::int64_t start;
            bool operator==(const Key&) const = default;
        };
        struct KeyHash {
            std::size_t operator()(const Key& k) const {
                return std::hash<std::string_view>{}(k.uid) ^ (std::hash<std::int64_t>{}(k.start) * 0x9E3779B97F4A7C15ULL);
            }
        };
        std::unordered_map<Key, std::vector<std::size_t>, KeyHash> waiting;  // edits by what they replace, in feed order
        for (auto [index, planned] : edits) waiting[Key{feed.events[index].uid, planned}].push_back(index);
        std::vector<bool> replaced(feed.events.size(), false);
        for (auto [begin, end] : series) {
            for (std::size_t i = begin; i < end; ++i) {
                const auto& occurrence = feed.events[i];
                auto it = waiting.find(Key{occurrence.uid, occurrence.start_unix_seconds});
                if (it == waiting.end() || it->second.empty()) continue;
                // Each planned occurrence uses up one edit, the earliest in the feed. If two edits
                // name the same planned start and only one occurrence has it, the second edit
                // keeps its own id and stays as a separate event.
                feed.events[it->second.front()].id = occurrence.id;
                it->second.erase(it->second.begin());
                replaced[i] = true;
            }
        }
        // Closes the gaps in place and keeps the order. kept never passes i, so nothing unread is
        // overwritten, and the check skips moving an event onto itself.
        std::size_t kept = 0;
        for (std::size_t i = 0; i < feed.events.size(); ++i)
            if (!replaced[i]) {
                if (kept != i) feed.events[kept] = std::move(feed.events[i]);
                ++kept;
            }
        feed.events.resize(kept);
    }
};

}  // namespace

// The flag is set only when an event beyond the limit is offered, so a feed with exactly
// MAX_FEED_EVENTS events isn't marked here. parse_ics stops reading once it is set.
bool ParsedFeed::append(records::CalendarEvent event) {
    if (events.size() >= MAX_FEED_EVENTS) {
        truncated = true;
        return false;
    }
    events.push_back(std::move(event));
    return true;
}

// Cuts at the first colon, and the part before it at its first semicolon:
// "DTSTART;TZID=Europe/Paris:20240101T090000" gives DTSTART, "TZID=Europe/Paris" and the time.
// Later colons stay in the value. All three are views into the line.
std::optional<ContentLine> split_content_line(std::string_view line) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view head = line.substr(0, colon);
    const std::size_t semicolon = head.find(';');
    if (semicolon == std::string_view::npos) return ContentLine{head, {}, line.substr(colon + 1)};
    return ContentLine{head.substr(0, semicolon), head.substr(semicolon + 1), line.substr(colon + 1)};
}

std::string unfold_lines(std::string_view text) {
    std::string out;
    // The result is at most one byte longer than the text, for the LF added to a last line that
    // had none, so the buffer never grows.
    out.reserve(text.size() + 1);
    for_each_line(text, [&](std::string_view line) {
        out.append(line).push_back('\n');
        return true;
    });
    return out;
}

ZoneTable collect_zones(std::string_view text) {
    ZoneCollector collector;
    for_each_line(text, [&](std::string_view line) {
        collector.line(line);
        return true;
    });
    return std::move(collector.zones);
}

std::string unescape_text(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept.
        if (value[i] != '\\' || i + 1 == value.size()) {
            out.push_back(value[i]);
            continue;
        }
        const char next = value[++i];
        switch (next) {
            case ',': case ';': case '\\': out.push_back(next); break;
            case 'n': case 'N': out.push_back('\n'); break;
            // An unknown escape keeps its backslash, so "\x" stays as it was.
            default: out.push_back('\\'), out.push_back(next);
        }
    }
    return out;
}

std::string event_id(std::string_view subscription_id, std::string_view key) {
    std::string message;
    message.reserve(subscription_id.size() + key.size() + 2);
    // 0xFF never occurs in UTF-8, so the border between the parts is unambiguous: "ab" with "c"
    // and "a" with "bc" give different messages.
    message.append(subscription_id).push_back('\xFF');
    message.append(key).push_back('\xFF');
    return fmt::format("{:016x}", siphash::siphash13(message));
}

ParsedFeed parse_ics(std::string_view text, const records::CalendarSubscription& subscription, std::int64_t now_unix_seconds,
                     std::int64_t horizon_unix_seconds) {
    const ZoneTable zones = collect_zones(text);
    Collection collection{subscription, zones, now_unix_seconds, horizon_unix_seconds, {}, {}, {}};
    std::optional<PendingEvent> open;
    for_each_line(text, [&](std::string_view line) {
        if (line == "BEGIN:VEVENT") {
            // A BEGIN:VEVENT while another is open discards the unfinished one, and an event still
            // open when the text ends is never completed.
            open.emplace();
        } else if (line == "END:VEVENT") {
            if (open) collection.complete(*open);
            open.reset();
        } else if (open) {
            read_line(*open, line, zones);
        }
        return !collection.feed.truncated;
    });
    collection.apply_edits();
    return std::move(collection.feed);
}

}  // namespace app_core::commands::calendar
