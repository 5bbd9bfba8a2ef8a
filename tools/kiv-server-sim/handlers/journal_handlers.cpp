// The event journal. Entries are numbered from the scenario's start item.
// One entry as read by command 52 is its time (8 bytes) followed by its text;
// command 50 returns records of item number (4 bytes), time (8 bytes), text
// length (4 bytes) and text, as many whole records as the request's word 40
// allows.
#include <algorithm>
#include <cstring>

#include "client_library/transport/message_header.h"
#include "tools/kiv-server-sim/handlers/command_handlers.h"

namespace kivsim {
namespace {

const JournalConfig& Journal(Session& session) {
    return session.scenario().commands.journal;
}

template <typename T>
void Append(std::vector<unsigned char>& out, const T& value) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&value);
    out.insert(out.end(), bytes, bytes + sizeof value);
}

void Append(std::vector<unsigned char>& out, const std::string& text) {
    out.insert(out.end(), text.begin(), text.end());
}

void HandleItemCount(Session& session, const Request& request) {
    MessageHeader reply = ReplyHeader(request);
    reply.word24 = static_cast<int32_t>(Journal(session).entries.size());
    session.Reply(reply);
}

void HandleStartItem(Session& session, const Request& request) {
    MessageHeader reply = ReplyHeader(request);
    reply.word24 = Journal(session).startItem;
    session.Reply(reply);
}

// Index of the first entry at or after time (forward), or of the last entry
// at or before it; -1 when there is none.
int FindEntry(const JournalConfig& journal, double time, bool forward) {
    const auto& entries = journal.entries;
    if (forward) {
        for (size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].time >= time) return static_cast<int>(i);
        }
        return -1;
    }
    for (size_t i = entries.size(); i-- > 0;) {
        if (entries[i].time <= time) return static_cast<int>(i);
    }
    return -1;
}

void HandleFindItem(Session& session, const Request& request) {
    const JournalConfig& journal = Journal(session);
    const int found = FindEntry(journal, request.header.time, request.header.word24 != 0);
    MessageHeader reply = ReplyHeader(request);
    reply.word24 = found < 0 ? -1 : journal.startItem + found;
    session.Reply(reply);
}

// Word 24 of the request names the item; word 28 of the reply is the next.
void HandleRead(Session& session, const Request& request) {
    const JournalConfig& journal = Journal(session);
    const int64_t index = static_cast<int64_t>(request.header.word24) - journal.startItem;
    MessageHeader reply = ReplyHeader(request);
    std::vector<unsigned char> data;
    if (index >= 0 && index < static_cast<int64_t>(journal.entries.size())) {
        const JournalEntry& entry = journal.entries[static_cast<size_t>(index)];
        Append(data, entry.time);
        Append(data, entry.text);
        reply.word24 = static_cast<int32_t>(data.size());
        reply.word28 = request.header.word24 + 1;
    } else {
        reply.word28 = -1;
    }
    session.Reply(reply, {data});
}

// Word 28 is the cursor (index of the next entry); selector 1 starts at the
// first entry at or after the request's time instead.
void HandleReadEx(Session& session, const Request& request) {
    const JournalConfig& journal = Journal(session);
    int index = std::max(request.header.word28, 0);
    if (request.header.word24 == 1) {
        index = FindEntry(journal, request.header.time, true);
        if (index < 0) index = static_cast<int>(journal.entries.size());
    }
    const int64_t room = request.header.word40;
    std::vector<unsigned char> data;
    int32_t records = 0;
    for (; index < static_cast<int>(journal.entries.size()); ++index) {
        const JournalEntry& entry = journal.entries[static_cast<size_t>(index)];
        const size_t size = 16 + entry.text.size();
        if (static_cast<int64_t>(data.size() + size) > room) break;
        Append(data, journal.startItem + index);
        Append(data, entry.time);
        Append(data, static_cast<int32_t>(entry.text.size()));
        Append(data, entry.text);
        ++records;
    }
    MessageHeader reply = ReplyHeader(request);
    reply.word24 = static_cast<int32_t>(data.size());
    reply.word28 = index;
    reply.word32 = records;
    session.Reply(reply, {data});
}

void HandleEvent(Session& session, const Request& request) {
    const JournalConfig& journal = Journal(session);
    std::string text;
    if (journal.eventText) {
        text = *journal.eventText;
    } else if (!journal.entries.empty()) {
        text = journal.entries.back().text;
    }
    MessageHeader reply = ReplyHeader(request);
    reply.word24 = static_cast<int32_t>(text.size());
    reply.word28 = journal.entries.empty()
                       ? 0
                       : journal.startItem + static_cast<int32_t>(journal.entries.size()) - 1;
    session.Reply(reply, {Bytes(text)});
}

// Word 28 bins of 16-bit entry counts from time 64 to time 56; word 32 is
// the number of entries counted.
void HandleIndexDia(Session& session, const Request& request) {
    const JournalConfig& journal = Journal(session);
    constexpr int kMaxBins = 65536;
    const int bins = std::clamp(request.header.word28, 0, kMaxBins);
    const double from = request.header.time64;
    const double to = request.header.time56;
    std::vector<uint16_t> diagram(static_cast<size_t>(bins), 0);
    int32_t counted = 0;
    if (bins > 0 && to > from) {
        for (const JournalEntry& entry : journal.entries) {
            if (entry.time < from || entry.time >= to) continue;
            const auto bin = static_cast<size_t>((entry.time - from) / (to - from) * bins);
            uint16_t& value = diagram[std::min(bin, diagram.size() - 1)];
            if (value < 0xFFFF) ++value;
            ++counted;
        }
    }
    MessageHeader reply = ReplyHeader(request);
    reply.word24 = bins * 2;
    reply.word32 = counted;
    const std::span<const unsigned char> bytes(
        reinterpret_cast<const unsigned char*>(diagram.data()), diagram.size() * sizeof(uint16_t));
    session.Reply(reply, {bytes});
}

}  // namespace

void AddJournalHandlers(HandlerMap& handlers) {
    handlers[kivdll::kCmdProtocolItemCount] = HandleItemCount;
    handlers[kivdll::kCmdProtocolGetStartItem] = HandleStartItem;
    handlers[kivdll::kCmdProtocolFindItem] = HandleFindItem;
    handlers[kivdll::kCmdProtocolRead] = HandleRead;
    handlers[kivdll::kCmdProtocolReadEx] = HandleReadEx;
    handlers[kivdll::kCmdGetProtocolEvent] = HandleEvent;
    handlers[kivdll::kCmdReadIndexDia] = HandleIndexDia;
}

}  // namespace kivsim
