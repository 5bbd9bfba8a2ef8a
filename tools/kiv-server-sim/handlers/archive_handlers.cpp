// Archives of the four kinds. Each connection plays back on its own: a find
// positions it at a frame, and every read delivers the frame it offers and
// moves on in the read's direction. The reply's time is the time of the
// frame offered next (99999.0 reading forwards, 0.0 backwards, when there is
// none), so a client can merge several servers by that time.
#include <algorithm>

#include "client_library/transport/message_header.h"
#include "tools/kiv-server-sim/handlers/command_handlers.h"
#include "tools/kiv-server-sim/handlers/patterns.h"

namespace kivsim {
namespace {

constexpr double kFarFuture = 99999.0;
constexpr double kFarPast = 0.0;
// Stands for "no frame" both as a search result and as a stored cursor.
constexpr int kNone = -1;

using kivdll::ArchiveCommand;

// Frames of the cameras a read's mask selects (all when the mask is empty).
// The mask holds one byte per camera from the server's first camera.
struct MaskFilter {
    // Refers to the request's payload without copying it, so the filter must not outlive the
    // request.
    const std::vector<unsigned char>& mask;
    int32_t firstCamera;

    bool Selects(const ArchiveFrame& frame) const {
        if (mask.empty()) return true;
        // Widened before subtracting so that extreme camera numbers cannot overflow. With
        // firstCamera 5 and mask {0, 1}, camera 6 is selected; 5 is masked out and 7 lies past the
        // mask.
        const int64_t at = static_cast<int64_t>(frame.camera) - firstCamera;
        return at >= 0 && at < static_cast<int64_t>(mask.size()) && mask[at] != 0;
    }
};

// The first selected frame from index in steps of step (+1 or -1), or kNone.
int NextSelected(const std::vector<ArchiveFrame>& frames, int index, int step,
                 const MaskFilter& filter) {
    // The index is checked before use, so a caller may pass one step past either end, as Read does
    // with index + step.
    for (; index >= 0 && index < static_cast<int>(frames.size()); index += step) {
        if (filter.Selects(frames[static_cast<size_t>(index)])) return index;
    }
    return kNone;
}

// Serves one archive kind. The object itself never changes: the playback position lives in
// CommandState under connection and kind, so connections and kinds do not disturb each other. A
// read delivers frames only after a Find has set that position.
class ArchiveHandlers {
  public:
    ArchiveHandlers(int kind, std::shared_ptr<CommandState> state)
        : kind_(kind), state_(std::move(state)) {}

    // Reports the scenario's flag and leaves the cursor alone; the other commands do not consult
    // the flag.
    void Open(Session& session, const Request& request) const {
        MessageHeader reply = ReplyHeader(request);
        reply.word24 = Archive(session).open ? 1 : 0;
        session.Reply(reply);
    }

    void Info(Session& session, const Request& request) const {
        const auto& frames = Archive(session).frames;
        MessageHeader reply = ReplyHeader(request);
        // An empty archive answers with a range whose start lies after its end.
        reply.time56 = frames.empty() ? kFarFuture : frames.front().time;
        reply.time64 = frames.empty() ? kFarPast : frames.back().time;
        session.Reply(reply);
    }

    // The binary searches need frames in ascending order of time. Forwards finds the first frame
    // at or after the time, backwards the last one at or before it. With times 10, 20, 30, a
    // search for 25 gives index 2 forwards and 1 backwards.
    void Find(Session& session, const Request& request) const {
        const auto& frames = Archive(session).frames;
        const bool forward = request.header.word28 != 0;
        const double time = request.header.time;
        int index = kNone;
        if (forward) {
            const auto at = std::lower_bound(
                frames.begin(), frames.end(), time,
                [](const ArchiveFrame& frame, double t) { return frame.time < t; });
            if (at != frames.end()) index = static_cast<int>(at - frames.begin());
        } else {
            const auto past = std::upper_bound(
                frames.begin(), frames.end(), time,
                [](double t, const ArchiveFrame& frame) { return t < frame.time; });
            // upper_bound points just past the wanted frame, hence the - 1; at begin() every frame
            // is later than the time.
            if (past != frames.begin()) index = static_cast<int>(past - frames.begin()) - 1;
        }
        // Stored even when nothing was found, so a failed find ends the playback instead of
        // leaving the old position.
        SetCursor(request.connection, index);
        MessageHeader reply = ReplyHeader(request);
        if (index == kNone) {
            reply.word24 = -1;
            reply.time = forward ? kFarFuture : kFarPast;
        } else {
            // Frames left in the search direction, the found one included: for index 2 of 3 it is
            // 1 forwards, for index 1 it is 2 backwards. No mask applies here, so frames of all
            // cameras count.
            reply.word24 = forward ? static_cast<int32_t>(frames.size()) - index : index + 1;
            reply.time = frames[static_cast<size_t>(index)].time;
        }
        session.Reply(reply);
    }

    void Close(Session& session, const Request& request) const {
        SetCursor(request.connection, kNone);
        session.Reply(ReplyHeader(request));
    }

    // Parts are cut to the room the request announces (words 40 and 44)
    // when that room is positive.
    void Read(Session& session, const Request& request, int step) const {
        const auto& frames = Archive(session).frames;
        const MaskFilter filter{request.payload, session.scenario().server.firstCamera};
        const double bound = step > 0 ? kFarFuture : kFarPast;
        // Reading and storing the cursor take the lock separately, so this relies on the requests
        // of one connection being handled one after another.
        const int cursor = Cursor(request.connection);
        // The stored frame may belong to a camera this mask leaves out, after a Find or a read
        // with another mask, so the search starts again at the cursor itself.
        const int index = cursor == kNone ? kNone : NextSelected(frames, cursor, step, filter);
        MessageHeader reply = ReplyHeader(request);
        if (index == kNone) {
            // From here on reads in both directions find nothing until a new Find; turning round
            // at the end does not bring the last frame back.
            SetCursor(request.connection, kNone);
            reply.time = bound;
            session.Reply(reply);
            return;
        }
        const ArchiveFrame& frame = frames[static_cast<size_t>(index)];
        // The cursor moves to the frame after the delivered one. Without a mask, reading frame 1
        // forwards stores 2, so a backward read that follows delivers frame 2 before frame 1.
        const int next = NextSelected(frames, index + step, step, filter);
        SetCursor(request.connection, next);
        const auto cut = [](int32_t size, int32_t room) {
            return room > 0 ? std::min(size, room) : size;
        };
        const int32_t size1 = cut(frame.size1, request.header.word40);
        const int32_t size2 = cut(frame.size2, request.header.word44);
        reply.word24 = 1;
        reply.word32 = frame.camera;
        reply.word36 = index;
        reply.word40 = size1;
        reply.word44 = size2;
        reply.time = next == kNone ? bound : frames[static_cast<size_t>(next)].time;
        // Part 2 (word 44) travels first.
        std::vector<unsigned char> parts;
        // The seeds depend only on the frame's index and the header word of the part, not on the
        // connection or the read direction.
        AppendPattern(parts, PatternSeed(index, 44), static_cast<size_t>(size2));
        AppendPattern(parts, PatternSeed(index, 40), static_cast<size_t>(size1));
        session.Reply(reply, {parts});
    }

  private:
    const ArchiveConfig& Archive(Session& session) const {
        // kind_ is used as an index without a check; AddArchiveHandlers creates only kinds 0 to 3.
        return session.scenario().commands.archives[static_cast<size_t>(kind_)];
    }
    int Cursor(int connection) const {
        std::lock_guard lock(state_->mutex);
        // Looked up with find so that asking adds no entry; a connection that has not searched yet
        // reads as kNone.
        const auto found = state_->archiveCursors.find({connection, kind_});
        return found == state_->archiveCursors.end() ? kNone : found->second;
    }
    void SetCursor(int connection, int index) const {
        std::lock_guard lock(state_->mutex);
        // Creates the entry on first use. Close stores kNone here too, so entries are not removed.
        state_->archiveCursors[{connection, kind_}] = index;
    }

    int kind_;
    std::shared_ptr<CommandState> state_;
};

}  // namespace

// Registers six commands for each of the four kinds, replacing handlers already under those
// numbers. The lambdas share ownership of the kind's object, and through it of the state, so both
// live as long as some copy of a handler does.
void AddArchiveHandlers(HandlerMap& handlers, std::shared_ptr<CommandState> state) {
    using kivdll::kArchClose, kivdll::kArchFind, kivdll::kArchInfo, kivdll::kArchOpen,
        kivdll::kArchReadNext, kivdll::kArchReadPrev;
    for (int kind = 0; kind < 4; ++kind) {
        auto archive = std::make_shared<ArchiveHandlers>(kind, state);
        handlers[ArchiveCommand(kind, kArchOpen)] = [archive](Session& s, const Request& r) {
            archive->Open(s, r);
        };
        handlers[ArchiveCommand(kind, kArchInfo)] = [archive](Session& s, const Request& r) {
            archive->Info(s, r);
        };
        handlers[ArchiveCommand(kind, kArchFind)] = [archive](Session& s, const Request& r) {
            archive->Find(s, r);
        };
        handlers[ArchiveCommand(kind, kArchClose)] = [archive](Session& s, const Request& r) {
            archive->Close(s, r);
        };
        handlers[ArchiveCommand(kind, kArchReadNext)] = [archive](Session& s, const Request& r) {
            archive->Read(s, r, +1);
        };
        handlers[ArchiveCommand(kind, kArchReadPrev)] = [archive](Session& s, const Request& r) {
            archive->Read(s, r, -1);
        };
    }
}

}  // namespace kivsim
