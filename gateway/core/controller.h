// The gateway's central object. It binds the video SDK, owns the worker thread
// that asks the SDK for a recognised plate every 200 ms and makes each plate
// one PlateEvent (plate_output.h), owns the access-control link, keeps the
// channel list, answers the connection-state question of the status poll,
// and keeps the archive's retention running (archive_upkeep.h). It is what a
// gateway session runs (ControllerPort); real_controller_factory makes it for
// one.
//
// A plate goes to the outputs in one ordered list: the view, the access-control
// link (a hand-over that never waits), the archive, the picture control, then
// the outputs the program registered (ControllerOptions::outputs), which see
// the archive's picture name. So neither the disk nor another output holds up
// the gate. Adding an output is one folder with a PlateOutput and an
// OutputFactory, and its registration where the program makes its options.
//
// Threads: construction, destruction and every public operation except run()
// and poll_plate() belong to one thread (the user-interface thread or the
// console's main loop). run() and poll_plate() belong to the worker. The
// worker looks a plate's channel up and hands it to the view and the link
// under the settings lock, which apply_settings takes to change the channels
// and the link's server: no plate is routed with parts of two settings. No
// other Controller lock is held while an output is called.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gateway/core/archive_upkeep.h"
#include "gateway/core/controller_port.h"
#include "gateway/core/interface_kiv2zolt_view.h"
#include "gateway/core/plate_output.h"
#include "gateway/core/plate_outputs.h"
#include "gateway/core/sdk_binding.h"
#include "gateway/link/zolt_link.h"
#include "gateway/metrics/delivery_counts.h"
#include "gateway/records/settings_file.h"
#include "platform/file_system.h"

namespace controller {
struct ControllerReports;
}

namespace kiv2zolt::core {

// Makes the session's controller; called once, while the session is made.
// `reports` tell where the controller's outcomes and lines go.
using ControllerFactory = std::function<std::unique_ptr<ControllerPort>(
    interfaces::InterfaceKiv2ZoltView* view, PictureSurface* surface,
    const controller::ControllerReports& reports)>;

}  // namespace kiv2zolt::core

namespace controller {

// Where the controller's reports go; any may be empty.
struct ControllerReports {
    // The link's delivery outcomes (see delivery_outcome.h for the threads).
    kiv2zolt::link::DeliveryObserver delivery;
    // A plate not handed to the link, and why (worker).
    std::function<void(int camera, kiv2zolt::metrics::NotSentReason reason,
                       const std::string& utf8_plate)>
        not_handed_over;
    // An event-log line, UTF-8; `warning` when it tells of a failure or a
    // loss. The worker, the archive upkeep's thread or a registered output's.
    std::function<void(const std::string& utf8, bool warning)> event_log;
    // Every plate the SDK hands over, before anything is done with it (worker).
    std::function<void(int camera, double time)> plate;
    // Every archive write that failed (worker).
    std::function<void()> archive_write_failed;
    // At destruction: the named SDK call has not returned within the limit,
    // and the controller was destroyed without it (destroying thread).
    std::function<void(const std::string& call)> stuck;
};

struct ControllerOptions {
    // The SDK library to load; empty: libKivSdkDll.so beside the executable,
    // then the standard library search.
    std::string sdk_path;
    // The settings file, whose stale temporaries are removed at start; empty:
    // platform::settings_path(). The controller never reads it.
    std::string settings_path;
    // The folder that receives the plate archive, the home folder the
    // registered outputs are given; empty: the program folder.
    std::string archive_root;
    // What the archive writes through; null: the operating system's. Must
    // outlive the controller.
    platform::FileSystem* file_system = nullptr;
    // Further outputs of every plate, made in this order at construction and
    // given each plate after the controller's own.
    std::vector<kiv2zolt::core::OutputFactory> outputs;
    // False leaves the worker unstarted, so that the caller starts it with
    // start_worker() (once the settings are applied) or drives poll_plate().
    bool start_worker = true;
    // Called on the worker after every poll, whether a plate came or not (the
    // service's keep-alive). Must return promptly.
    std::function<void()> after_poll;
    ControllerReports reports;
};

class Controller final : public kiv2zolt::core::ControllerPort {
  public:
    static constexpr std::size_t frame_buffer_size = 12'000'000;
    static constexpr int picture_format = KIV_PICTURE_FORMAT_BGR24;
    static constexpr int default_frame_offset = -850;
    static constexpr std::chrono::milliseconds poll_period{200};
    static constexpr std::chrono::milliseconds worker_stop_limit{3000};

    // Makes the outputs (a registered factory's exception goes to the caller),
    // creates the link, loads and initialises the SDK, starts the archive's
    // upkeep, and the worker when the options ask for it. Reads no settings.
    // Throws std::system_error when a thread cannot start. `view` and
    // `surface` are not owned and may be null.
    Controller(interfaces::InterfaceKiv2ZoltView* view, kiv2zolt::core::PictureSurface* surface,
               ControllerOptions options = {});
    // Stops the archive's upkeep, stops and joins the worker, uninitialises and unloads the SDK,
    // then destroys the outputs and the link (which joins its own thread). A worker still inside
    // an SDK call after worker_stop_limit is left to it: reports.stuck is called, the worker
    // touches nothing of the controller once the call returns, and the SDK stays loaded as long as
    // the call lasts; the caller should end the process soon.
    ~Controller() override;
    Controller(const Controller&) = delete;
    Controller& operator=(const Controller&) = delete;

    // Starts the worker unless it runs. Throws std::system_error when the
    // thread cannot start.
    void start_worker();
    void start() override { start_worker(); }

    // Takes the channel list and the first access-control server under the
    // settings lock, gives every output the snapshot, and the archive's
    // retention its rules. Without a usable server
    // (GatewayConfig::usable_zolt_server) the link is given none and sends
    // nothing. Works with or without the SDK.
    void apply_settings(const kiv2zolt::records::GatewayConfig& config) override;

    // Registers the video servers with the SDK again: disconnect, delete all,
    // add each, connect, enable plate detection. Nothing without the SDK; no
    // result is checked.
    void connect_video_servers(const std::vector<kiv2zolt::records::KivServer>& servers) override;

    // Video servers found connected by the last query_connection_states. Any thread.
    int video_servers_connected() const override { return video_connected_.load(); }
    // Events waiting in the link's backlog. Any thread.
    int backlog_depth() const override { return link_.backlog_depth(); }
    // Bytes free to the gateway in the archive's folder once it exists, else
    // in the folder it will be made in. Any thread.
    std::optional<std::uint64_t> archive_free_bytes() const override;
    // Every output's metrics lines, in the outputs' order. Any thread.
    std::string outputs_metrics_text() const override;

    // False when the states are not available (no SDK, or a server's state
    // query failed); the outputs are then untouched. Otherwise video_up tells
    // whether at least one video server is connected and link_up whether the
    // access-control link is logged in.
    bool query_connection_states(bool& video_up, bool& link_up) override;
    std::vector<std::string> video_servers_down() const override { return servers_down_; }

    // Draws the last plate picture again, unless the worker is drawing.
    void redraw_picture();

    // The worker's loop: poll_plate() every 200 ms until destruction.
    void run();
    // One SDK plate request and, when a plate came, its outputs.
    void poll_plate();

    // True when the SDK library loaded with all its entry points.
    bool sdk_ready() const { return shared_->sdk.ready(); }
    // Why the SDK is not ready (empty when it is).
    const std::string& sdk_error() const { return sdk_loaded_.reason(); }
    std::string sdk_problem() const override { return sdk_ready() ? std::string() : sdk_error(); }

  private:
    // What the worker uses across an SDK call: it is shared with the worker,
    // so that a worker left in a call outlives the controller safely.
    struct WorkerShared {
        SdkBinding sdk;
        std::vector<unsigned char> frame;  // the SDK's picture buffer; worker only
        // Held by the worker from the return of the SDK call to the end of the
        // plate's outputs; `abandoned` is set under it.
        std::mutex gate;
        bool abandoned = false;
        std::mutex done_mutex;
        std::condition_variable done_signal;
        bool done = false;
    };

    // poll_plate on the shared state; false when the controller was given
    // up on during the SDK call (then nothing of it may be touched).
    bool poll_once(WorkerShared& shared);
    bool sleep_until_next_poll();
    // The plate's event, its picture not yet attached.
    kiv2zolt::core::PlateEvent make_event(int camera, double time, std::string_view plate) const;
    // Hands the event to every output in order; `picture` (null when none)
    // is filled and attached once the link has the plate.
    void hand_out(kiv2zolt::core::PlateEvent& event,
                  std::shared_ptr<kiv2zolt::core::PlatePicture> picture);
    // Says once per cause on standard error why a plate's time or picture
    // cannot be archived or shown.
    void check_archivable(double time, bool picture_present, int width, int height, int data_size);

    const ControllerReports reports_;
    const std::function<void()> after_poll_;
    const std::shared_ptr<WorkerShared> shared_ = std::make_shared<WorkerShared>();
    platform::Status sdk_loaded_;  // what loading the SDK came to; set once
    // Guards channels_ and the link's configuration against the worker's
    // lookup and hand-over.
    std::mutex settings_mutex_;
    std::vector<kiv2zolt::records::AvtoChannelData> channels_;
    const int frame_offset_ = default_frame_offset;
    std::atomic<int> video_connected_{0};
    // The SDK's number and "host:port" of each server registered by
    // connect_video_servers, and those found down by the last state query.
    std::vector<std::pair<int, std::string>> server_names_;
    std::vector<std::string> servers_down_;
    std::thread worker_;
    std::atomic<bool> stop_{false};
    std::mutex stop_mutex_;  // lets the destructor cut the worker's sleep short
    std::condition_variable stop_signal_;
    kiv2zolt::link::ZoltLink link_;
    // Every output in the order a plate visits them; set at construction. The
    // first settled_outputs_ take a plate under settings_mutex_.
    std::vector<std::unique_ptr<kiv2zolt::core::PlateOutput>> outputs_;
    std::size_t settled_outputs_ = 0;
    kiv2zolt::core::ArchiveOutput* archive_output_ = nullptr;
    kiv2zolt::core::PictureOutput* picture_output_ = nullptr;
    // Archive retention; stopped first at destruction.
    std::optional<kiv2zolt::core::ArchiveUpkeep> upkeep_;
};

// A factory of real controllers with the given options; their worker starts
// with start(), whatever options.start_worker says.
kiv2zolt::core::ControllerFactory real_controller_factory(ControllerOptions options);

}  // namespace controller
