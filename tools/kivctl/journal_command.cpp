// kivctl journal HOST --last N: prints the last N entries of the server's
// journal and its latest event text. An entry is its time (a date number,
// 8 bytes) followed by its text in the narrow code page.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/kivctl/commands.h"
#include "tools/kivctl/display.h"
#include "tools/kivctl/servers.h"
#include "tools/kivctl/supervisor.h"

namespace kivctl {
namespace {

// Size of the buffer handed to KivClient_GetProtocolEvent, which is passed no length; strnlen
// below stops at the same bound.
constexpr int kEventRoom = 512;

// "01.05.2024 10:00:00  Door opened"; an entry too short to hold a time is
// shown as its bytes.
std::string EntryText(const unsigned char* data, size_t size) {
    // Exactly 8 bytes is a valid entry: a time with an empty text.
    if (size < sizeof(double)) {
        return ServerText(std::string_view(reinterpret_cast<const char*>(data), size));
    }
    double time = 0.0;
    // Copied instead of read through a cast pointer, since the bytes need not be aligned for a
    // double.
    std::memcpy(&time, data, sizeof time);
    return FormatTime(time) + "  " +
           ServerText(std::string_view(reinterpret_cast<const char*>(data) + sizeof time,
                                       size - sizeof time));
}

// {"number":6,"time":"2023-03-15T14:24:00","date":45000.6,"text":"..."};
// an entry too short to hold a time has time and date null.
std::string EntryJson(int number, const unsigned char* data, size_t size) {
    std::string json = "{\"number\":" + std::to_string(number);
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (size < sizeof(double)) {
        json += ",\"time\":null,\"date\":null";
    } else {
        double time = 0.0;
        std::memcpy(&time, data, sizeof time);
        json += ",\"time\":" + JsonTime(time) + ",\"date\":" + JsonNumber(time);
        // Drops the 8 time bytes only here, so that a short entry keeps its bytes as the text.
        text.remove_prefix(sizeof time);
    }
    return json + ",\"text\":" + JsonServerText(text) + "}";
}

}  // namespace

int RunJournal(const Arguments& args, Supervisor& supervisor) {
    // A second address is a usage error, so the set has one server and front() below is enough.
    const auto addresses = AddressesFrom(args, "journal", 0, 1);
    if (!addresses) return kExitUsage;
    const int last = args.last.value_or(10);
    ServerSet set(*addresses, args, supervisor);
    if (!set.AllReady()) return set.connectTimedOut() ? kExitTimeout : kExitFailure;
    const int slot = set.servers().front().slot;
    const std::string at = addresses->front().text();

    supervisor.Doing("waiting for the journal of " + at);
    const int count = KivClient_ProtocolItemCount(slot);
    // The start is asked for only when there are entries; 0 stands in for an empty journal and
    // also lets a negative count reach the failure below.
    const int start = count > 0 ? KivClient_ProtocolGetStartItem(slot) : 0;
    // Checked before the first printf, so a failure here leaves no half-written JSON object on
    // standard output.
    if (count < 0 || start < 0) return Fail(at + " did not report its journal");
    if (args.json) {
        std::printf("{\"server\":%s,\"count\":%d,\"start\":%d,\"entries\":[",
                    JsonString(at).c_str(), count, start);
    } else if (count == 0) {
        std::printf("0 entries\n");
    } else {
        std::printf("%d entries from number %d\n", count, start);
    }
    // With start 6, count 25 and last 10 the loop runs from 21 to 30. When last exceeds count, the
    // 0 keeps it from going back before start.
    const int first = start + std::max(count - last, 0);
    for (int item = first; item < start + count; ++item) {
        // Tied to the position, not to whether the entry was readable, so the commas stay right
        // when the first entry cannot be read.
        const char* separator = item == first ? "" : ",";
        const auto entry = ReadJournalEntry(slot, item);
        if (!entry) {
            if (args.json) {
                std::printf("%s{\"number\":%d,\"readable\":false}", separator, item);
            } else {
                std::printf("%d: (not readable)\n", item);
            }
            // One unreadable entry is reported in its place and the rest still follow.
            continue;
        }
        if (args.json) {
            std::printf("%s%s", separator, EntryJson(item, entry->data(), entry->size()).c_str());
        } else {
            std::printf("%d: %s\n", item, EntryText(entry->data(), entry->size()).c_str());
        }
    }
    char text[kEventRoom] = {};
    const int newest = KivClient_GetProtocolEvent(slot, text);
    // Bounded by the buffer, so a text that fills it needs no terminating zero.
    const std::string_view event(text, strnlen(text, sizeof text));
    if (args.json) {
        std::printf("]");
        if (newest >= 0) {
            std::printf(",\"latest_event\":{\"number\":%d,\"text\":%s}", newest,
                        JsonServerText(event).c_str());
        } else {
            // JSON keeps the key with null, while the plain output leaves the line out.
            std::printf(",\"latest_event\":null");
        }
        std::printf("}\n");
    } else if (newest >= 0) {
        std::printf("latest event %d: %s\n", newest, ServerText(event).c_str());
    }
    // Unreadable entries or a missing latest event do not change the exit status.
    return kExitOk;
}

}  // namespace kivctl
