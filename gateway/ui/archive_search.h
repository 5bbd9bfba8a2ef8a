// Runs one plate search over the archive on a thread of its own and reports
// through signals, which arrive on the thread the object lives on: the hits
// day by day in time order, the progress in days, and the end with its
// summary. At most `max_hits` hits are reported: the search ends when it has
// found them, so that the reports waiting for the window stay bounded.
// cancel() ends a running search early; destroying the object cancels and
// waits for the thread.
#pragma once

#include <QObject>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "gateway/records/plate_search.h"

namespace kiv2zolt::ui {

class ArchiveSearch : public QObject {
    Q_OBJECT
  public:
    // The search that runs on the thread; records::search_plates when empty.
    using SearchFunction = std::function<records::SearchSummary(
        const std::string& home, const records::PlateQuery& query,
        const records::SearchCallbacks& callbacks, const std::atomic<bool>* cancel)>;

    explicit ArchiveSearch(QObject* parent = nullptr, SearchFunction search = {},
                           std::size_t max_hits = SIZE_MAX);
    ~ArchiveSearch() override;

    // Starts a search of `home`'s archive; a search still running is
    // cancelled and waited for first (its remaining signals are dropped).
    void start(const std::string& home, const records::PlateQuery& query);
    void cancel();
    // Cancels a running search, waits for its thread and drops every report
    // it has not delivered yet, "finished" included.
    void abandon();
    bool running() const { return running_; }

  signals:
    void hits_found(std::vector<kiv2zolt::records::PlateHit> hits);
    void progress(int done, int total);
    void finished(kiv2zolt::records::SearchSummary summary);

  private:
    void stop_thread();

    SearchFunction search_;
    std::size_t max_hits_;
    std::atomic<bool> cancel_{false};
    std::jthread thread_;
    bool running_ = false;
    // Tells the signals of one search from those of the next.
    unsigned generation_ = 0;
};

}  // namespace kiv2zolt::ui

Q_DECLARE_METATYPE(std::vector<kiv2zolt::records::PlateHit>)
Q_DECLARE_METATYPE(kiv2zolt::records::SearchSummary)
