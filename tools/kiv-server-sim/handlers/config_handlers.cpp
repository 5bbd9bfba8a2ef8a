// Configuration: named configurations, masks and camera programs (what
// clients write is read back), the running configuration's name, camera
// names, the schedule, digital input/output parameters, set-up mode and the
// camera parameters of the current configuration.
#include <algorithm>

#include "client_library/transport/message_header.h"
#include "tools/kiv-server-sim/handlers/command_handlers.h"

namespace kivsim {
namespace {

using Items = std::map<std::string, std::string>;
using Written = std::map<std::string, std::optional<std::string>>;

// One family of named items: the scenario's and what clients changed.
struct NamedItems {
    // Shared with the other handlers, so what one command writes is found by the next.
    std::shared_ptr<CommandState> state;
    // Together the two member pointers select a family, which lets the same code serve
    // configurations, masks and programs.
    Items CommandScenario::*scenarioItems;
    Written CommandState::*writtenItems;

    // The item named by the request's first word-24 bytes, if it exists.
    std::optional<std::string> Find(Session& session, const std::string& name) const {
        {
            // Held just for the lookup among the written items; the value is copied out before the
            // lock is released.
            std::lock_guard lock(state->mutex);
            const Written& written = (*state).*writtenItems;
            // A deleted item is present here with an empty optional. Returning it at once hides
            // the scenario's item of the same name, which would otherwise reappear after a delete.
            if (const auto found = written.find(name); found != written.end()) return found->second;
        }
        const Items& items = session.scenario().commands.*scenarioItems;
        if (const auto found = items.find(name); found != items.end()) return found->second;
        return std::nullopt;
    }
    // Passing nullopt records a deletion instead of erasing the entry, because the scenario itself
    // is not changed and Find() needs the mark.
    void Set(const std::string& name, std::optional<std::string> value) const {
        std::lock_guard lock(state->mutex);
        ((*state).*writtenItems)[name] = std::move(value);
    }
};

Handler ReadItem(NamedItems items) {
    // The handler keeps its own copy of items and with it a share of the state, so it does not
    // depend on the caller's variables.
    return [items](Session& session, const Request& request) {
        const std::string name = PayloadText(request, 0, request.header.word24);
        const std::optional<std::string> data = items.Find(session, name);
        MessageHeader reply = ReplyHeader(request);
        // A missing item is answered like an empty one, with size 0 and no data.
        reply.word24 = data ? static_cast<int32_t>(data->size()) : 0;
        session.Reply(reply, {data ? Bytes(*data) : std::span<const unsigned char>{}});
    };
}

Handler WriteItem(NamedItems items) {
    return [items](Session& session, const Request& request) {
        // The length doubles as the offset of the data, and a negative value cast to size_t would
        // become a huge offset. With word 24 = 4 and word 28 = 10 the name is bytes 0..3 and the
        // data bytes 4..13.
        const int32_t nameLen = std::max(request.header.word24, 0);
        items.Set(PayloadText(request, 0, nameLen),
                  PayloadText(request, static_cast<size_t>(nameLen), request.header.word28));
        session.Reply(ReplyHeader(request));
    };
}

Handler DeleteItem(NamedItems items) {
    return [items](Session& session, const Request& request) {
        // Deleting a name that does not exist is acknowledged too and just leaves a mark.
        items.Set(PayloadText(request, 0, request.header.word24), std::nullopt);
        session.Reply(ReplyHeader(request));
    };
}

void HandleRunConfig(Session& session, const Request& request) {
    const std::string& name = session.scenario().commands.runConfig;
    MessageHeader reply = ReplyHeader(request);
    reply.word24 = static_cast<int32_t>(name.size());
    session.Reply(reply, {Bytes(name)});
}

void HandleCamName(Session& session, const Request& request) {
    const CameraConfig* camera = FindCamera(session.scenario(), request.header.camera);
    // An unknown camera number gives an empty name with size 0, not an error reply.
    const std::string name = camera != nullptr ? camera->name : std::string();
    MessageHeader reply = ReplyHeader(request);
    reply.word24 = static_cast<int32_t>(name.size());
    session.Reply(reply, {Bytes(name)});
}

void HandleDioParam(Session& session, const Request& request) {
    const auto& params = session.scenario().commands.dio;
    const auto found = std::find_if(params.begin(), params.end(), [&](const DioParam& p) {
        // The request carries A in its camera field and B in word 28, matching the two numbers of
        // a [dio A B] section.
        return p.a == request.header.camera && p.b == request.header.word28;
    });
    MessageHeader reply = ReplyHeader(request);
    std::string text;
    if (found != params.end()) {
        text = found->text;
        reply.word24 = static_cast<int32_t>(text.size());
        reply.word32 = found->value;
    }
    session.Reply(reply, {Bytes(text)});
}

// Serves both the begin and the end command of set-up mode, so the scenario's camset switch
// accepts or refuses the two alike. No mode is remembered between them.
void HandleCamSet(Session& session, const Request& request) {
    MessageHeader reply = ReplyHeader(request);
    reply.word24 = session.scenario().commands.camSetAccept ? 1 : 0;
    session.Reply(reply);
}

// Holds the handlers whose written values are not named items: one schedule for the whole server
// and a parameter block per camera. In both cases a value written by a client takes precedence
// over the scenario's.
class ScheduleAndParams {
  public:
    explicit ScheduleAndParams(std::shared_ptr<CommandState> state) : state_(std::move(state)) {}

    void ReadSchedule(Session& session, const Request& request) const {
        // Works on a copy, so the lock need not be held while the reply is sent.
        ScheduleConfig schedule = session.scenario().commands.schedule;
        {
            std::lock_guard lock(state_->mutex);
            // A written schedule replaces the scenario's as a whole; blocks and texts of the two
            // are not mixed.
            if (state_->schedule) schedule = *state_->schedule;
        }
        MessageHeader reply = ReplyHeader(request);
        // Blocks take the first three words and texts the last three: at i = 1 block2 goes to word
        // 28 and text2 to word 40. The payload below must follow the same order, since the sizes
        // are what divides it.
        int32_t* const sizes[6] = {&reply.word24, &reply.word28, &reply.word32,
                                   &reply.word36, &reply.word40, &reply.word44};
        for (size_t i = 0; i < 3; ++i) {
            *sizes[i] = static_cast<int32_t>(schedule.blocks[i].size());
            *sizes[i + 3] = static_cast<int32_t>(schedule.texts[i].size());
        }
        session.Reply(
            reply, {Bytes(schedule.blocks[0]), Bytes(schedule.blocks[1]), Bytes(schedule.blocks[2]),
                    Bytes(schedule.texts[0]), Bytes(schedule.texts[1]), Bytes(schedule.texts[2])});
    }

    void WriteSchedule(Session& session, const Request& request) const {
        const MessageHeader& h = request.header;
        // The same word order as in ReadSchedule(), so a schedule written by a client reads back
        // with its parts in place.
        const int32_t sizes[6] = {h.word24, h.word28, h.word32, h.word36, h.word40, h.word44};
        ScheduleConfig schedule;
        size_t offset = 0;
        for (size_t i = 0; i < 6; ++i) {
            std::string part = PayloadText(request, offset, sizes[i]);
            // Advances by the bytes actually taken, not by the announced size. Sizes 10, 5 and 3
            // put the first three parts at offsets 0, 10 and 15.
            offset += part.size();
            (i < 3 ? schedule.blocks[i] : schedule.texts[i - 3]) = std::move(part);
        }
        {
            std::lock_guard lock(state_->mutex);
            state_->schedule = std::move(schedule);
        }
        session.Reply(ReplyHeader(request));
    }

    void WriteParams(Session& session, const Request& request) const {
        {
            std::lock_guard lock(state_->mutex);
            // Stored under the request's camera number without looking the camera up, so a block
            // for a camera outside the scenario can be read back as well.
            state_->params[request.header.camera] = PayloadText(request, 0, request.header.word24);
        }
        session.Reply(ReplyHeader(request));
    }

    // The whole block is announced; the client takes what fits its room.
    void ReadParams(Session& session, const Request& request) const {
        const CameraConfig* camera = FindCamera(session.scenario(), request.header.camera);
        std::string params = camera != nullptr ? camera->commands.params : std::string();
        {
            std::lock_guard lock(state_->mutex);
            const auto found = state_->params.find(request.header.camera);
            // Copied under the lock, as another write could replace the stored string while the
            // reply is being built.
            if (found != state_->params.end()) params = found->second;
        }
        MessageHeader reply = ReplyHeader(request);
        reply.word24 = static_cast<int32_t>(params.size());
        session.Reply(reply, {Bytes(params)});
    }

  private:
    std::shared_ptr<CommandState> state_;
};

}  // namespace

void AddConfigHandlers(HandlerMap& handlers, std::shared_ptr<CommandState> state) {
    // Each family copies the shared pointer, so all three use the same state and mutex.
    const NamedItems configs{state, &CommandScenario::configs, &CommandState::configs};
    const NamedItems masks{state, &CommandScenario::masks, &CommandState::masks};
    const NamedItems programs{state, &CommandScenario::programs, &CommandState::programs};
    handlers[kivdll::kCmdReadConfig] = ReadItem(configs);
    handlers[kivdll::kCmdWriteConfig] = WriteItem(configs);
    handlers[kivdll::kCmdDeleteConfig] = DeleteItem(configs);
    // Masks and programs get read and write handlers only; configurations alone have a delete
    // command here.
    handlers[kivdll::kCmdReadMask] = ReadItem(masks);
    handlers[kivdll::kCmdWriteMask] = WriteItem(masks);
    handlers[kivdll::kCmdReadCamProgram] = ReadItem(programs);
    handlers[kivdll::kCmdWriteCamProgram] = WriteItem(programs);
    handlers[kivdll::kCmdGetRunConfig] = HandleRunConfig;
    handlers[kivdll::kCmdReadCamName] = HandleCamName;
    handlers[kivdll::kCmdReadDioParam] = HandleDioParam;
    handlers[kivdll::kCmdBeginCamSet] = HandleCamSet;
    handlers[kivdll::kCmdEndCamSet] = HandleCamSet;
    // The state is moved away here, so this has to stay after the three families have taken their
    // copies.
    auto other = std::make_shared<ScheduleAndParams>(std::move(state));
    // Each lambda shares ownership of the object, which keeps it alive as long as one of these
    // handlers exists.
    handlers[kivdll::kCmdReadSchedule] = [other](Session& s, const Request& r) {
        other->ReadSchedule(s, r);
    };
    handlers[kivdll::kCmdWriteSchedule] = [other](Session& s, const Request& r) {
        other->WriteSchedule(s, r);
    };
    handlers[kivdll::kCmdWriteCamParam] = [other](Session& s, const Request& r) {
        other->WriteParams(s, r);
    };
    handlers[kivdll::kCmdReadCamCurrentParam] = [other](Session& s, const Request& r) {
        other->ReadParams(s, r);
    };
}

}  // namespace kivsim
