/*
 * Runs a search function on a worker thread and carries its reports back to the object's own
 * thread as queued calls. start() joins the previous worker, takes a new generation number and
 * launches the next. running_ and generation_ are touched only on the object's thread, provided
 * the public methods are called there; the atomic cancel_ is the one member both sides write.
 */
#include "gateway/ui/archive_search.h"

#include <exception>
#include <memory>

namespace kiv2zolt::ui {

ArchiveSearch::ArchiveSearch(QObject* parent, SearchFunction search, std::size_t max_hits)
    : QObject(parent), search_(std::move(search)), max_hits_(max_hits) {
    if (!search_) {
        search_ = [](const std::string& home, const records::PlateQuery& query,
                     const records::SearchCallbacks& callbacks, const std::atomic<bool>* cancel) {
            return records::search_plates(home, query, callbacks, cancel);
        };
    }
}

ArchiveSearch::~ArchiveSearch() {
    stop_thread();
}

void ArchiveSearch::start(const std::string& home, const records::PlateQuery& query) {
    stop_thread();
    // Cleared only after the old worker is joined; any sooner, that worker could miss its
    // cancellation and run on.
    cancel_ = false;
    const unsigned generation = ++generation_;
    running_ = true;
    thread_ = std::jthread([this, home, query, generation] {
        // Every report is posted to the object's thread and dropped there
        // when a newer search has started meanwhile.
        const auto post = [this, generation](auto report) {
            QMetaObject::invokeMethod(
                this,
                [this, generation, report] {
                    if (generation == generation_) report();
                },
                Qt::QueuedConnection);
        };
        records::SearchCallbacks callbacks;
        std::size_t reported = 0;
        // With a limit of 5 and 3 hits reported, a batch of 4 is cut to 2 and raises the cancel
        // flag; later batches are ignored.
        callbacks.hits = [this, &post, &reported](std::vector<records::PlateHit>&& hits) {
            if (reported >= max_hits_) return;
            if (hits.size() >= max_hits_ - reported) {
                hits.resize(max_hits_ - reported);
                cancel_ = true;
            }
            reported += hits.size();
            // The report lambda is copied on its way, so the hits travel by pointer and are moved
            // out once, on delivery.
            auto shared = std::make_shared<std::vector<records::PlateHit>>(std::move(hits));
            post([this, shared] { emit hits_found(std::move(*shared)); });
        };
        callbacks.progress = [this, &post](std::size_t done, std::size_t total) {
            post([this, done, total] {
                emit progress(static_cast<int>(done), static_cast<int>(total));
            });
        };
        records::SearchSummary summary;
        try {
            summary = search_(home, query, callbacks, &cancel_);
        } catch (const std::exception&) {
            // Out of memory or threads: what was found so far stays shown.
            summary.cancelled = true;
        }
        post([this, summary] {
            running_ = false;
            emit finished(summary);
        });
    });
}

void ArchiveSearch::cancel() {
    cancel_ = true;
}

void ArchiveSearch::abandon() {
    stop_thread();
    // Reports already queued outlive the join; the new number makes them fail the generation test.
    ++generation_;
}

void ArchiveSearch::stop_thread() {
    cancel_ = true;
    if (thread_.joinable()) thread_.join();
    running_ = false;
}

}  // namespace kiv2zolt::ui
