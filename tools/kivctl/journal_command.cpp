// kivctl journal HOST --last N: prints the last N entries of the server's
// journal and its latest event text. Entries are the server's bytes; they
// are printed with non-printable bytes as \xNN.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/kivctl/commands.h"
#include "tools/kivctl/servers.h"

namespace kivctl {
namespace {

constexpr int kEntryRoom = 65536;

std::string Escaped(const unsigned char* data, size_t size) {
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        const unsigned char c = data[i];
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            text += static_cast<char>(c);
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", c);
            text += escape;
        }
    }
    return text;
}

}  // namespace

int RunJournal(const Arguments& args) {
    if (args.positional.size() != 1) return Fail("usage: kivctl journal HOST[:PORT] --last N");
    const int last = args.last.value_or(10);
    const auto address = ParseAddress(args.positional[0], args.port);
    if (!address) return Fail("bad server address '" + args.positional[0] + "'");
    ServerSet set({*address}, args);
    if (!set.AllReady()) return 1;
    const int slot = set.servers().front().slot;

    const int count = KivClient_ProtocolItemCount(slot);
    const int start = KivClient_ProtocolGetStartItem(slot);
    if (count < 0 || (count > 0 && start < 0)) return Fail("the server did not report its journal");
    std::printf("%d entries from number %d\n", count, start);
    std::vector<unsigned char> entry(kEntryRoom);
    for (int item = start + std::max(count - last, 0); item < start + count; ++item) {
        std::fill(entry.begin(), entry.end(), 0);
        int asked = item;
        if (KivClient_ProtocolRead(slot, &asked, entry.data(), kEntryRoom) < 0) {
            std::printf("%d: (not readable)\n", item);
            continue;
        }
        // The length is not reported; trailing zero bytes are left out.
        size_t size = entry.size();
        while (size > 0 && entry[size - 1] == 0) --size;
        std::printf("%d: %s\n", item, Escaped(entry.data(), size).c_str());
    }
    char text[512] = {};
    const int newest = KivClient_GetProtocolEvent(slot, text);
    if (newest >= 0) std::printf("latest event %d: %s\n", newest, text);
    return 0;
}

}  // namespace kivctl
