// What became of one plate event handed to the access-control link, as a value.
// The link says nothing to the operator itself; its owner counts the outcomes
// and words them.
#pragma once

#include <functional>
#include <string>

namespace kiv2zolt::link {

struct DeliveryOutcome {
    enum class Kind {
        queued,     // taken into the backlog; one of the three below follows
        sent,       // written to the server
        not_sent,   // every attempt failed, or no attempt could be made
        dropped,    // refused at once: the backlog held its limit
        abandoned,  // still waiting (or under way) when the link was destroyed
    };
    Kind kind = Kind::queued;
    std::string line;  // the command line (narrow, no CR LF); empty for abandoned
    int camera = 0;    // as given with the event; 0 for abandoned
    int attempts = 0;  // connection attempts made; 0 when none could be made
    // Why it was not sent (plain English), e.g. "no access-control server".
    std::string reason;
    long long count = 1;  // events this outcome stands for (abandoned: all of them)
};

// Receives outcomes on the thread that settles them: queued and dropped on the
// caller of send_plate_event, sent and not_sent on the link thread, abandoned
// on the thread destroying the link. Must return promptly and must not call
// back into the link.
using DeliveryObserver = std::function<void(const DeliveryOutcome&)>;

}  // namespace kiv2zolt::link
