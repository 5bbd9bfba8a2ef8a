#include "client_library/connections/server_table.h"

#include "client_library/connections/open_connection_thread.h"

namespace kivdll {
namespace {

// How long unloading waits for the connection threads of all records.
constexpr std::chrono::milliseconds kUnloadWait{30000};

}  // namespace

TServerTable::~TServerTable() {
    const auto deadline = std::chrono::steady_clock::now() + kUnloadWait;
    for (int index = 0; index < kServerSlots; ++index) {
        std::unique_ptr<TServerDM>& record = records_[static_cast<size_t>(index)];
        if (!record) continue;
        slots_[static_cast<size_t>(index)] = nullptr;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (StopConnectionThreads(*record, std::max(left, std::chrono::milliseconds(0)))) {
            record.reset();
            continue;
        }
        // A thread is still running (a name lookup that does not return):
        // it keeps using the record, so the record and the thread objects
        // are left to it.
        std::lock_guard lock(record->control.mutex);
        for (auto& thread : record->control.threads) {
            thread->Detach();
            (void)thread.release();
        }
        record->control.threads.clear();
        (void)record.release();
    }
}

TServerDM* TServerTable::At(int index) const {
    if (index < 0 || index >= kServerSlots) return nullptr;
    return slots_[static_cast<size_t>(index)].load();
}

TServerDM& TServerTable::Obtain(int index) {
    auto& record = records_[static_cast<size_t>(index)];
    if (!record) {
        record = std::make_unique<TServerDM>();
        slots_[static_cast<size_t>(index)] = record.get();
    }
    return *record;
}

}  // namespace kivdll
