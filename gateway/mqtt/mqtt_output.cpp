/*
 * Moves plate events from the caller into a memory queue, and from there, on a thread of its own,
 * into the MQTT library, which keeps them on disk until the broker acknowledges them. take() and
 * apply() just store work under mutex_ and wake run(), which does one step at a time: settings,
 * resync, extras, connecting or one plate. The library's callbacks record what happened in the
 * same shared state and leave the follow-up to run(). outstanding_ mirrors by token what the
 * library holds; comparing the two shows which plates were dropped or forgotten.
 */
#include "gateway/mqtt/mqtt_output.h"

#include <MQTTAsync.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "gateway/mqtt/event_log_texts.h"
#include "gateway/mqtt/plate_message.h"
#include "gateway/mqtt/sequence_file.h"
#include "gateway/records/jpeg_compressor.h"

namespace kiv2zolt::mqtt {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int picture_quality = 85;
constexpr int keep_alive_seconds = 20;
constexpr int connect_timeout_seconds = 10;
// How long the broker keeps the gateway's session while it is away.
constexpr unsigned session_expiry_seconds = 7 * 24 * 3600;
// Messages sent but not yet acknowledged by the broker at one time.
constexpr int max_in_flight = 100;

// Makes only the last level, so a parent must be made first; an existing path counts as success.
// On failure errno is left for the caller's message.
bool make_folder(const std::string& path) {
    return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

// Tries the sources from most to least specific: a broker's refusal (0x80 and up), the library's
// message, the older protocol's answers 1 to 5, then the library's text for its own error codes,
// which are negative. Callers that have no reason code pass 0, which selects nothing: (5, 0,
// nullptr) gives "not authorized".
std::string reason_text(int code, int reason_code, const char* message) {
    // The broker's refusal comes as the reason code, or in `code`.
    if (reason_code >= 0x80 || code >= 0x80) {
        return std::string("refused by the broker: ") +
               MQTTReasonCode_toString(
                   static_cast<MQTTReasonCodes>(reason_code >= 0x80 ? reason_code : code));
    }
    if (message != nullptr && *message != '\0') return message;
    switch (code) {
        case 1:
            return "unacceptable protocol version";
        case 2:
            return "client id rejected";
        case 3:
            return "server unavailable";
        case 4:
            return "bad user name or password";
        case 5:
            return "not authorized";
        default:
            break;
    }
    const char* text = MQTTAsync_strerror(code);
    return text != nullptr ? text : "error " + std::to_string(code);
}

// Owns an MQTTProperties list.
struct Properties {
    MQTTProperties list = MQTTProperties_initializer;
    Properties() = default;
    // Two owners of one list would free it twice.
    Properties(const Properties&) = delete;
    Properties& operator=(const Properties&) = delete;
    ~Properties() { MQTTProperties_free(&list); }
    void add_integer(MQTTPropertyCodes code, unsigned value) {
        MQTTProperty property{};
        property.identifier = code;
        // Sets the four-byte member, so this suits properties sent as four-byte integers, such as
        // the session expiry interval.
        property.value.integer4 = value;
        MQTTProperties_add(&list, &property);
    }
    void add_text(MQTTPropertyCodes code, const std::string& text) {
        MQTTProperty property{};
        property.identifier = code;
        // The length goes along, so the text needs no terminating zero. The cast is there because
        // the C struct has no const pointer.
        property.value.data = {static_cast<int>(text.size()), const_cast<char*>(text.data())};
        MQTTProperties_add(&list, &property);
    }
    void add_user(const std::string& name, const std::string& value) {
        MQTTProperty property{};
        property.identifier = MQTTPROPERTY_CODE_USER_PROPERTY;
        // A user property is a pair: the name goes in `data`, the value in `value`.
        property.value.data = {static_cast<int>(name.size()), const_cast<char*>(name.data())};
        property.value.value = {static_cast<int>(value.size()), const_cast<char*>(value.data())};
        MQTTProperties_add(&list, &property);
    }
};

}  // namespace

// `this` is the context of the library's callbacks, so the object must outlive the client. That
// holds because run() closes the client as its last step and the destructor joins the thread.
class MqttOutput::Impl {
  public:
    Impl(core::OutputContext context, MqttOutputOptions options)
        : context_(std::move(context)), options_(std::move(options)) {
        if (options_.host_name.empty()) options_.host_name = local_host_name();
        // Started in the body, when every member is initialised and host_name is filled in, since
        // the thread uses them at once.
        thread_ = std::thread([this] { run(); });
    }

    // Only asks for the stop; run() then hands over what is still in memory, and the join waits
    // for that.
    ~Impl() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

    // Costs the caller a short lock and a copy, never a wait for the disk or the broker.
    void take(const core::PlateEvent& event) {
        {
            std::lock_guard lock(mutex_);
            // A plate that comes while the output is off is neither kept nor counted as dropped.
            if (!enabled_) return;
            events_.push_back(event);
            // With a limit of 1000, the 1001st waiting event pushes out the first and counts as
            // one drop.
            if (static_cast<int>(events_.size()) > memory_limit_) {
                // The thread cannot keep up with the disk: the oldest go.
                events_.pop_front();
                note_dropped_locked(1);
            }
        }
        wake_.notify_all();
    }

    // Settings not yet picked up are replaced, so only the latest are applied. enabled_ changes
    // here at once, so plates taken before the client is open already wait in events_;
    // reconfigure() turns it off again if the settings cannot be used.
    void apply(const records::MqttSettings& settings) {
        {
            std::lock_guard lock(mutex_);
            pending_settings_ = settings;
            enabled_ = !settings.broker.empty();
        }
        wake_.notify_all();
    }

    Counts counts() const {
        std::lock_guard lock(mutex_);
        // Waiting plates are those in memory plus those with the library: 3 and 7 give 10. Extras
        // are not in the figure.
        return Counts{connected_, published_, events_.size() + plates_outstanding_, dropped_};
    }

    bool enabled() const {
        std::lock_guard lock(mutex_);
        return enabled_;
    }

  private:
    // Only plates are counted and sent again; an extra is a status, a last copy or a picture, and
    // may vanish without a trace in the counts.
    enum class Kind { plate, extra };
    struct Message {
        Kind kind = Kind::plate;
        // A number rising with each send, by which resync() restores the order; the map itself is
        // sorted by token.
        std::uint64_t order = 0;
        std::string topic;
        std::string payload;  // kept for plates, to send again
        // True for messages left by an earlier run: only their tokens are known, so they cannot be
        // sent again.
        bool restored = false;
    };

    void log(const std::string& text, bool warning) const {
        if (context_.event_log) context_.event_log(text, warning);
    }

    // ---- the output's thread ----

    void run() {
        // mutex_ is held between steps and released during each, because the steps call the
        // library and take the lock themselves. The order of the branches is their priority.
        // stopping_ comes last, so steps that are ready are still done before the loop ends.
        std::unique_lock lock(mutex_);
        for (;;) {
            const auto due = next_connect_;
            const auto ready = [&] {
                return stopping_ || pending_settings_ || resync_ ||
                       (extras_due_ && room_for_extras_locked()) ||
                       (client_ != nullptr && due && Clock::now() >= *due) ||
                       (client_ != nullptr && !events_.empty() && may_send_locked());
            };
            if (due) {
                wake_.wait_until(lock, *due, ready);
            } else {
                wake_.wait(lock, ready);
            }
            if (pending_settings_) {
                // Taken out before unlocking, so settings that arrive during reconfigure() are
                // kept for the next turn.
                records::MqttSettings settings = std::move(*pending_settings_);
                pending_settings_.reset();
                lock.unlock();
                reconfigure(settings);
                lock.lock();
            } else if (resync_) {
                // Cleared before the work: a reconnect during resync() sets it again and gets a
                // pass of its own.
                resync_ = false;
                lock.unlock();
                resync();
                lock.lock();
            } else if (extras_due_ && room_for_extras_locked()) {
                extras_due_ = false;
                lock.unlock();
                send_extras();
                lock.lock();
            } else if (client_ != nullptr && next_connect_ && Clock::now() >= *next_connect_) {
                next_connect_.reset();
                lock.unlock();
                connect();
                lock.lock();
            } else if (client_ != nullptr && !events_.empty() && may_send_locked()) {
                // Moved out under the lock, since take() may remove the front while publish()
                // runs.
                core::PlateEvent event = std::move(events_.front());
                events_.pop_front();
                lock.unlock();
                publish(event);
                lock.lock();
            } else if (stopping_) {
                break;
            }
        }
        // close_client() locks mutex_ itself, and a std::mutex cannot be locked twice by one
        // thread.
        lock.unlock();
        close_client(true);
    }

    // While connected, a full queue holds new plates back until the broker
    // has taken some; while away, the library drops the oldest.
    // The library's limit counts every message it holds, so nothing is handed
    // to it while connected that would make it drop a plate.
    bool may_send_locked() const {
        // With a limit of 1000 and 1000 messages outstanding, extras included, plates stay in
        // events_ until on_delivered() removes an entry and wakes the thread.
        return !connected_ || static_cast<int>(outstanding_.size()) < settings_.queue_limit;
    }

    // Room for a plate's last copy and picture besides the plate itself.
    bool room_for_extras_locked() const {
        // With a limit of 1000 this holds up to 997 outstanding: the two extras make 999, which
        // still leaves a place for the next plate.
        return client_ != nullptr && connected_ &&
               static_cast<int>(outstanding_.size()) + 2 < settings_.queue_limit;
    }

    // Leaves the output either off, with events_ emptied, or with an open client and a connection
    // attempt under way. The old client is closed under the old settings_, which are replaced only
    // afterwards.
    void reconfigure(const records::MqttSettings& settings) {
        if (settings.broker.empty()) {
            // Logged only if the output was running, so a gateway started without a broker writes
            // no line. enabled_ is already false from apply().
            if (client_ != nullptr) log(std::string(texts::output_off), false);
            close_client(true);
            std::lock_guard lock(mutex_);
            events_.clear();
            return;
        }
        auto resolved = resolve_broker_settings(settings, options_.host_name);
        if (!resolved.ok()) {
            close_client(true);
            log(texts::output_off_because(resolved.status().reason()), true);
            std::lock_guard lock(mutex_);
            enabled_ = false;
            events_.clear();
            return;
        }
        // When the connection itself is unchanged, only the picture setting is taken over and
        // neither the link nor the queue is disturbed.
        if (client_ != nullptr && resolved->same_connection(settings_)) {
            settings_.pictures = resolved->pictures;
            return;
        }
        if (settings.password_unreadable) {
            close_client(true);
            log(std::string(texts::unreadable_password), true);
            std::lock_guard lock(mutex_);
            enabled_ = false;
            events_.clear();
            return;
        }
        // Must precede the assignment below: closing still publishes "offline" under the old topic
        // prefix.
        close_client(false);
        settings_ = *resolved;
        {
            std::lock_guard lock(mutex_);
            // A copy of the limit under mutex_, for take() to compare with on its caller's thread.
            memory_limit_ = settings_.queue_limit;
        }
        if (!open_client()) {
            std::lock_guard lock(mutex_);
            enabled_ = false;
            events_.clear();
            return;
        }
        connect();
    }

    // Prepares the folders, the sequence file and the client, but does not connect. On failure it
    // has logged the reason and client_ stays null. On success outstanding_ lists what the library
    // restored from disk.
    bool open_client() {
        const std::string folder = context_.home_folder + "/mqtt";
        const std::string queue = folder + "/queue";
        if (!make_folder(folder) || !make_folder(queue)) {
            log(texts::cannot_make_queue_folder(queue, std::strerror(errno)), true);
            return false;
        }
        auto sequence = SequenceFile::open(folder + "/sequence");
        if (!sequence.ok()) {
            log(texts::output_off_because(sequence.status().reason()), true);
            return false;
        }
        sequence_.emplace(std::move(*sequence));

        MQTTAsync_createOptions create = MQTTAsync_createOptions_initializer5;
        create.sendWhileDisconnected = 1;
        // Lets the library accept plates before the first successful connection; otherwise it
        // would buffer them only after one.
        create.allowDisconnectedSendAtAnyTime = 1;
        create.maxBufferedMessages = settings_.queue_limit;
        // At the limit the library deletes its oldest message instead of refusing the new one. It
        // does not report this; count_dropped_by_library_locked() finds out by comparing tokens.
        create.deleteOldestMessages = 1;
        // Loads the queue folder's messages while the client is created, so the token list read
        // below shows what the last run left.
        create.restoreMessages = 1;
        create.persistQoS0 = 0;
        MQTTAsync client = nullptr;
        const int created = MQTTAsync_createWithOptions(
            &client, settings_.server_uri.c_str(), settings_.client_id.c_str(),
            MQTTCLIENT_PERSISTENCE_DEFAULT, const_cast<char*>(queue.c_str()), &create);
        if (created != MQTTASYNC_SUCCESS) {
            log(texts::cannot_open_queue(queue, reason_text(created, 0, nullptr)), true);
            return false;
        }
        MQTTAsync_setCallbacks(client, this, &Impl::on_connection_lost, &Impl::on_message,
                               &Impl::on_delivered);
        MQTTAsync_setConnected(client, this, &Impl::on_connected);
        const std::set<int> pending = pending_tokens(client);
        const std::size_t restored = pending.size();
        {
            std::lock_guard lock(mutex_);
            client_ = client;
            connected_ = false;
            failure_.clear();
            retry_interval_ = std::chrono::seconds(1);
            outstanding_.clear();
            plates_outstanding_ = 0;
            for (const int token : pending) {
                // Only the token is known here, so the topic and payload stay empty and the kind
                // keeps its default, plate.
                Message message;
                message.order = ++order_;
                message.restored = true;
                outstanding_[token] = std::move(message);
                ++plates_outstanding_;
            }
        }
        if (restored > 0) {
            log(texts::restored(restored), false);
        }
        return true;
    }

    // Starts an attempt and returns; the outcome comes through on_connected() or
    // on_connect_failed(). An attempt that cannot even start is handled like a failed one.
    void connect() {
        MQTTAsync_connectOptions options = MQTTAsync_connectOptions_initializer5;
        options.keepAliveInterval = keep_alive_seconds;
        // Asks the broker to continue an existing session, so that messages in flight can be
        // completed after a break.
        options.cleanstart = 0;
        options.maxInflight = max_in_flight;
        options.connectTimeout = connect_timeout_seconds;
        // After a lost connection the library reconnects by itself; attempts reported to
        // on_connect_failed() are repeated by run().
        options.automaticReconnect = 1;
        options.minRetryInterval = 1;
        options.maxRetryInterval =
            std::max(1, static_cast<int>(options_.max_retry_interval.count()));
        const std::string status_topic = settings_.topic_prefix + "/status";
        // The broker publishes this will if the gateway vanishes without a proper disconnect. A
        // normal disconnect discards it, which is why close_client() sends "offline" itself.
        MQTTAsync_willOptions will = MQTTAsync_willOptions_initializer;
        will.topicName = status_topic.c_str();
        will.payload.data = "offline";
        // The length of "offline"; it must change together with the text.
        will.payload.len = 7;
        will.retained = 1;
        will.qos = 1;
        options.will = &will;
        if (!settings_.user_name.empty()) options.username = settings_.user_name.c_str();
        if (!settings_.user_pass.empty()) options.password = settings_.user_pass.c_str();
        MQTTAsync_SSLOptions ssl = MQTTAsync_SSLOptions_initializer;
        // The same certificate rules as in check_broker(). A change belongs in both, or the check
        // would test something other than what the output does.
        if (settings_.tls) {
            ssl.enableServerCertAuth = 1;
            ssl.verify = 1;
            if (!settings_.ca_file.empty()) {
                ssl.trustStore = settings_.ca_file.c_str();
            } else {
                ssl.CApath = "/etc/ssl/certs";
            }
            options.ssl = &ssl;
        }
        Properties properties;
        // A version 5 session ends with its connection unless an expiry is given; this keeps it
        // for 604800 seconds.
        properties.add_integer(MQTTPROPERTY_CODE_SESSION_EXPIRY_INTERVAL, session_expiry_seconds);
        options.connectProperties = &properties.list;
        // Success has no callback here: on_connected(), registered in open_client(), also covers
        // the library's own reconnects.
        options.onFailure5 = &Impl::on_connect_failed;
        options.context = this;
        const int started = MQTTAsync_connect(client_, &options);
        if (started != MQTTASYNC_SUCCESS) {
            connect_failed(reason_text(started, 0, nullptr));
        }
    }

    // Runs on the library's thread for a failed attempt and on the output's thread when connect()
    // could not start one.
    void connect_failed(const std::string& reason) {
        {
            std::lock_guard lock(mutex_);
            if (client_ == nullptr || closing_) return;
            // The same reason again is not logged, so a long outage gives one line and not one for
            // every attempt.
            if (reason != failure_) {
                failure_ = reason;
                log(texts::unreachable(settings_.server_uri, reason), true);
            }
            // The wait doubles up to the maximum: with 60 s it goes 1, 2, 4, 8, 16, 32, 60.
            // on_connected() sets it back to 1.
            next_connect_ = Clock::now() + retry_interval_;
            retry_interval_ =
                std::min<std::chrono::seconds>(retry_interval_ * 2, options_.max_retry_interval);
        }
        wake_.notify_all();
    }

    // One message to the library; false when it refused it.
    bool send(Kind kind, const std::string& topic, const std::string& payload, bool retained,
              const Properties* properties = nullptr) {
        MQTTAsync_message message = MQTTAsync_message_initializer;
        message.payload = const_cast<char*>(payload.data());
        message.payloadlen = static_cast<int>(payload.size());
        // With QoS 1 the broker acknowledges each message, which is what leads to on_delivered();
        // the price is that a message may arrive twice.
        message.qos = 1;
        message.retained = retained ? 1 : 0;
        // Copies only the struct; the list behind it still belongs to the caller's Properties.
        if (properties != nullptr) message.properties = properties->list;
        MQTTAsync_responseOptions response = MQTTAsync_responseOptions_initializer;
        response.onFailure5 = &Impl::on_publish_failed;
        response.context = this;
        // The library calls back holding its own locks: it is never called
        // with mutex_ held.
        const int sent = MQTTAsync_sendMessage(client_, topic.c_str(), &message, &response);
        bool connected = true;
        {
            std::lock_guard lock(mutex_);
            connected = connected_;
        }
        std::set<int> pending;
        // Listed after the send, so the new token is in it and cannot be mistaken for a dropped
        // one. While connected a missing token may simply mean delivered, so no list is made.
        if (sent == MQTTASYNC_SUCCESS && !connected) pending = pending_tokens(client_);
        std::lock_guard lock(mutex_);
        if (sent != MQTTASYNC_SUCCESS) {
            // A refused plate is logged and counted; a refused extra is passed over.
            if (kind == Kind::plate) {
                log(texts::refused_by_library(topic, reason_text(sent, 0, nullptr)), true);
                note_dropped_locked(1);
            }
            return false;
        }
        Message entry;
        entry.kind = kind;
        entry.order = ++order_;
        entry.topic = topic;
        if (kind == Kind::plate) {
            entry.payload = payload;
            ++plates_outstanding_;
        }
        // An acknowledgement can arrive before this lock is taken; on_delivered() then finds no
        // entry and leaves the token in finished_early_. Clearing the whole set is right because
        // send() runs on one thread, one message at a time, and a token left behind could later
        // match a new message.
        const bool done = finished_early_.count(response.token) != 0;
        finished_early_.clear();
        if (done) {
            // Acknowledged before it was entered here.
            if (kind == Kind::plate) {
                --plates_outstanding_;
                ++published_;
            }
            return true;
        }
        outstanding_[response.token] = std::move(entry);
        if (!connected) count_dropped_by_library_locked(pending);
        return true;
    }

    // While the broker is away nothing is delivered, so a plate the library
    // no longer holds (`pending` lists what it holds) was dropped to keep the
    // queue limit.
    void count_dropped_by_library_locked(const std::set<int>& pending) {
        std::uint64_t dropped = 0;
        // With the library full at 1000, one more send makes it delete the oldest: one token in
        // outstanding_ is then absent from `pending`, which counts as one drop.
        forget_unheld_locked(pending, [&](Message&&) { ++dropped; });
        if (dropped > 0) note_dropped_locked(dropped);
    }

    // Forgets the messages the library no longer holds (`pending` lists what
    // it holds), handing each plate among them to `plate`.
    template <typename PlateHandler>
    void forget_unheld_locked(const std::set<int>& pending, PlateHandler&& plate) {
        // Extras are erased without a call. `plate` runs with mutex_ held, so it must not call
        // send(), which locks it; resync() therefore collects first and sends later.
        for (auto it = outstanding_.begin(); it != outstanding_.end();) {
            if (pending.count(it->first) != 0) {
                ++it;
                continue;
            }
            if (it->second.kind == Kind::plate) {
                --plates_outstanding_;
                plate(std::move(it->second));
            }
            it = outstanding_.erase(it);
        }
    }

    // An episode runs from the first drop to the next resync(). 250 drops in it give one "queue
    // full" line at the start and one line with the number 250 at the end. The caller holds
    // mutex_.
    void note_dropped_locked(std::uint64_t count) {
        if (dropped_in_episode_ == 0) {
            log(texts::queue_full(settings_.queue_limit), true);
        }
        dropped_ += count;
        dropped_in_episode_ += count;
    }

    static std::set<int> pending_tokens(MQTTAsync client) {
        std::set<int> pending;
        MQTTAsync_token* tokens = nullptr;
        if (MQTTAsync_getPendingTokens(client, &tokens) == MQTTASYNC_SUCCESS && tokens) {
            // The library ends the array with -1, which is not a token.
            for (std::size_t i = 0; tokens[i] != -1; ++i) pending.insert(tokens[i]);
        }
        MQTTAsync_free(tokens);
        return pending;
    }

    // The sequence number comes first, since the message carries it: without one the plate is not
    // sent and counts as dropped. The plate itself goes out before its last copy and picture,
    // which are sent only if there is room.
    void publish(const core::PlateEvent& event) {
        auto sequence = sequence_->next();
        if (!sequence.ok()) {
            std::lock_guard lock(mutex_);
            log(texts::not_published(event.text, sequence.status().reason()), true);
            note_dropped_locked(1);
            return;
        }
        const std::string json = plate_json(event, *sequence, settings_.client_id);
        const std::string& prefix = settings_.topic_prefix;
        send(Kind::plate, camera_topic(prefix, "plates", event.camera), json, false);
        // Kept whether or not the copy can go out now, as send_extras() reads it later.
        newest_[event.camera] = json;
        {
            std::lock_guard lock(mutex_);
            // While the broker is away the flag stays false, because resync() sets it after the
            // next connect. The picture of this plate is not made up for later.
            if (!room_for_extras_locked()) {
                // The last copy follows when there is room again.
                extras_due_ = connected_;
                return;
            }
        }
        send(Kind::extra, camera_topic(prefix, "last", event.camera), json, true);
        // The pixels take three bytes each, so 1920 by 1080 needs 6220800 bytes; a shorter buffer
        // would be read past its end. The width is widened first, so the product does not overflow
        // an int.
        if (settings_.pictures && event.picture && event.picture->width > 0 &&
            event.picture->height > 0 &&
            event.picture->bgr.size() >=
                static_cast<std::size_t>(event.picture->width) * event.picture->height * 3) {
            const core::PlatePicture& picture = *event.picture;
            std::string jpeg(records::JpegCompressor::buffer_size(picture.width, picture.height),
                             '\0');
            // Goes in as the room available and comes back as the bytes written, to which the
            // string is then cut. If compression fails, only the picture is left out.
            unsigned long size = jpeg.size();
            if (jpeg_.compress(picture.bgr.data(), picture.width, picture.height,
                               reinterpret_cast<unsigned char*>(jpeg.data()), size,
                               picture_quality) == 0) {
                jpeg.resize(size);
                Properties properties;
                const std::string content_type = "image/jpeg";
                const std::string number = std::to_string(*sequence);
                properties.add_text(MQTTPROPERTY_CODE_CONTENT_TYPE, content_type);
                // The same number as in the plate's JSON, so a receiver can match picture and
                // plate.
                properties.add_user("sequence", number);
                send(Kind::extra, camera_topic(prefix, "pictures", event.camera), jpeg, false,
                     &properties);
            }
        }
    }

    // After a (re)connect: the plates a broker that lost the session made the
    // library forget go again; "online" and the last copies follow.
    void resync() {
        if (client_ == nullptr) return;
        std::vector<std::pair<std::uint64_t, Message>> again;
        // Listed before locking, as it calls the library.
        const std::set<int> pending = pending_tokens(client_);
        {
            std::lock_guard lock(mutex_);
            std::uint64_t lost = 0;
            forget_unheld_locked(pending, [&](Message&& message) {
                // There is no payload to send again for these, so they count as lost.
                if (message.restored) {
                    ++lost;
                } else {
                    again.emplace_back(message.order, std::move(message));
                }
            });
            if (lost > 0) {
                log(texts::forgotten_by_broker(lost), true);
                // Added directly: note_dropped_locked() would report a full queue and begin an
                // episode.
                dropped_ += lost;
            }
            if (dropped_in_episode_ > 0) {
                log(texts::dropped_while_away(dropped_in_episode_), true);
                // Ends the episode, so the next drop is logged again.
                dropped_in_episode_ = 0;
            }
        }
        // The entries come in token order, which need not be the order in which the plates were
        // taken.
        std::sort(again.begin(), again.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        // Sent after the lock is released, because send() takes it. Each gets a new token and a
        // new order number.
        for (const auto& [order, message] : again) {
            send(Kind::plate, message.topic, message.payload, false);
        }
        std::lock_guard lock(mutex_);
        extras_due_ = true;
    }

    // "online" and the newest plate of each camera, once the queue has room.
    void send_extras() {
        // Retained, so the broker gives it to later subscribers and it replaces the "offline" left
        // by the will or the last close.
        send(Kind::extra, settings_.topic_prefix + "/status", "online", true);
        for (const auto& [camera, json] : newest_) {
            send(Kind::extra, camera_topic(settings_.topic_prefix, "last", camera), json, true);
        }
    }

    // Says "offline" and closes the connection; the library keeps what waits
    // on disk. `drain` first hands it the plates still in memory (at the end
    // of a run; on a reconnect they wait for the new connection instead).
    void close_client(bool drain) {
        // Events in memory stay where they are; callers that turn the output off clear them
        // afterwards.
        if (client_ == nullptr) return;
        while (drain) {
            std::optional<core::PlateEvent> event;
            {
                std::lock_guard lock(mutex_);
                // The loop ends here; each event is taken under the lock and published without it.
                if (events_.empty()) break;
                event = std::move(events_.front());
                events_.pop_front();
            }
            publish(*event);
        }
        bool connected = false;
        {
            std::lock_guard lock(mutex_);
            connected = connected_;
            // Set before disconnecting, so the callbacks neither log the expected loss nor plan
            // another attempt.
            closing_ = true;
        }
        if (connected) {
            send(Kind::extra, settings_.topic_prefix + "/status", "offline", true);
            MQTTAsync_disconnectOptions options = MQTTAsync_disconnectOptions_initializer5;
            options.timeout = static_cast<int>(options_.stop_timeout.count());
            options.onSuccess5 = &Impl::on_disconnected;
            options.onFailure5 = &Impl::on_disconnect_failed;
            options.context = this;
            {
                std::lock_guard lock(mutex_);
                // Reset before the call: the callback may come before MQTTAsync_disconnect()
                // returns, and a later reset would erase its answer.
                disconnected_ = false;
            }
            // If the disconnect did not start, no callback would come, so there is no wait.
            if (MQTTAsync_disconnect(client_, &options) == MQTTASYNC_SUCCESS) {
                std::unique_lock lock(mutex_);
                // Waits a second longer than the time given to the library, then goes on without
                // an answer.
                wake_.wait_for(lock, options_.stop_timeout + std::chrono::seconds(1),
                               [&] { return disconnected_; });
            }
        }
        // The library sets the handle it is given to null, so it gets a copy; client_ itself
        // changes only under mutex_.
        MQTTAsync client = client_;
        MQTTAsync_destroy(&client);
        std::lock_guard lock(mutex_);
        client_ = nullptr;
        closing_ = false;
        connected_ = false;
        next_connect_.reset();
        // The map and its plate count are reset together. What is still on disk comes back through
        // open_client() as restored messages.
        outstanding_.clear();
        plates_outstanding_ = 0;
        resync_ = false;
        extras_due_ = false;
    }

    // ---- the library's callbacks (its threads) ----

    static void on_connected(void* context, char* /*cause*/) {
        // Only marks the work: sending from here would call the library from its own callback, so
        // resync() does it on the output's thread.
        auto* self = static_cast<Impl*>(context);
        {
            std::lock_guard lock(self->mutex_);
            self->connected_ = true;
            self->resync_ = true;
            self->next_connect_.reset();
            self->retry_interval_ = std::chrono::seconds(1);
            // A first connection without trouble is not logged; one after a failure, and every
            // later one, is.
            if (!self->failure_.empty() || self->was_connected_) {
                self->log(texts::connected(self->settings_.server_uri), false);
            }
            self->failure_.clear();
            self->was_connected_ = true;
        }
        self->wake_.notify_all();
    }

    static void on_connection_lost(void* context, char* /*cause*/) {
        auto* self = static_cast<Impl*>(context);
        {
            std::lock_guard lock(self->mutex_);
            self->connected_ = false;
            if (!self->closing_) {
                // A non-empty reason makes the next failure with a different reason show up in the
                // log.
                self->failure_ = "connection lost";
                self->log(texts::lost(self->settings_.server_uri), true);
            }
        }
        self->wake_.notify_all();
    }

    // The library requires a handler for incoming messages. It must free both the message and the
    // topic, and 1 says that the message was taken; 0 would have it delivered again.
    static int on_message(void* /*context*/, char* topic, int /*length*/,
                          MQTTAsync_message* message) {
        MQTTAsync_freeMessage(&message);
        MQTTAsync_free(topic);
        return 1;
    }

    static void on_delivered(void* context, MQTTAsync_token token) {
        auto* self = static_cast<Impl*>(context);
        {
            std::lock_guard lock(self->mutex_);
            const auto it = self->outstanding_.find(token);
            if (it == self->outstanding_.end()) {
                // send() has not entered this token yet. It looks here when it does and counts the
                // plate as published then.
                self->finished_early_.insert(token);
                return;
            }
            if (it->second.kind == Kind::plate) {
                --self->plates_outstanding_;
                ++self->published_;
            }
            self->outstanding_.erase(it);
        }
        // An entry less may make room for a plate or for the extras run() is waiting to send.
        self->wake_.notify_all();
    }

    static void on_publish_failed(void* context, MQTTAsync_failureData5* data) {
        auto* self = static_cast<Impl*>(context);
        // Neither case is a refusal by the broker; the entry stays for on_delivered(), resync() or
        // close_client() to settle.
        if (data == nullptr || data->code == MQTTASYNC_OPERATION_INCOMPLETE) return;
        {
            std::lock_guard lock(self->mutex_);
            const auto it = self->outstanding_.find(data->token);
            if (it == self->outstanding_.end()) return;
            if (it->second.kind == Kind::plate) {
                --self->plates_outstanding_;
                self->log(
                    texts::refused_by_broker(
                        it->second.topic, reason_text(data->code, data->reasonCode, data->message)),
                    true);
                // Counted without opening an episode, because the queue was not full.
                ++self->dropped_;
            }
            self->outstanding_.erase(it);
        }
        self->wake_.notify_all();
    }

    static void on_connect_failed(void* context, MQTTAsync_failureData5* data) {
        auto* self = static_cast<Impl*>(context);
        self->connect_failed(data == nullptr
                                 ? std::string("unknown error")
                                 : reason_text(data->code, data->reasonCode, data->message));
    }

    static void on_disconnected(void* context, MQTTAsync_successData5* /*data*/) {
        auto* self = static_cast<Impl*>(context);
        {
            std::lock_guard lock(self->mutex_);
            self->disconnected_ = true;
        }
        self->wake_.notify_all();
    }

    // A failed disconnect ends the wait in close_client() just as a successful one does.
    static void on_disconnect_failed(void* context, MQTTAsync_failureData5* /*data*/) {
        on_disconnected(context, nullptr);
    }

    core::OutputContext context_;
    MqttOutputOptions options_;

    mutable std::mutex mutex_;
    // Both run() and close_client() wait on it, each with its own predicate, on the output's
    // thread.
    std::condition_variable wake_;
    // Under mutex_.
    std::deque<core::PlateEvent> events_;
    bool enabled_ = false;
    bool stopping_ = false;
    int memory_limit_ = records::MqttSettings::default_queue_limit;
    std::optional<records::MqttSettings> pending_settings_;
    bool connected_ = false;
    bool was_connected_ = false;
    bool resync_ = false;
    bool extras_due_ = false;
    bool closing_ = false;
    bool disconnected_ = false;
    std::optional<Clock::time_point> next_connect_;
    std::chrono::seconds retry_interval_{1};
    // The last failure logged; empty while there is none. It decides whether a new failure or a
    // new connection is worth a line.
    std::string failure_;
    // By the library's token: what was handed over and is not yet acknowledged, refused or found
    // missing.
    std::map<int, Message> outstanding_;
    // Tokens acknowledged before send() entered them in outstanding_.
    std::set<int> finished_early_;
    std::uint64_t order_ = 0;
    // Must equal the number of plate entries in outstanding_, so whatever adds or removes one
    // adjusts it under the same lock.
    std::uint64_t plates_outstanding_ = 0;
    std::uint64_t published_ = 0;
    std::uint64_t dropped_ = 0;
    std::uint64_t dropped_in_episode_ = 0;
    // The client handle is set and cleared on the thread, read by callbacks
    // under mutex_.
    MQTTAsync client_ = nullptr;

    // The thread's own.
    BrokerSettings settings_;
    // Empty until open_client() has opened the file, which it does before any plate is published.
    std::optional<SequenceFile> sequence_;
    // The latest JSON by camera. It survives reconnects and changes of settings, but not a
    // restart.
    std::map<int, std::string> newest_;
    records::JpegCompressor jpeg_;
    std::thread thread_;
};

MqttOutput::MqttOutput(core::OutputContext context, MqttOutputOptions options)
    : impl_(std::make_unique<Impl>(std::move(context), std::move(options))) {}

MqttOutput::~MqttOutput() = default;

void MqttOutput::take(const core::PlateEvent& event) {
    impl_->take(event);
}

void MqttOutput::apply_settings(const records::GatewayConfig& config) {
    impl_->apply(config.mqtt);
}

MqttOutput::Counts MqttOutput::counts() const {
    return impl_->counts();
}

std::string MqttOutput::metrics_text() const {
    // While the output is off its families are absent, not zero.
    if (!impl_->enabled()) return {};
    // One copy taken under one lock, so the four values belong to the same moment.
    const Counts now = counts();
    std::string text;
    const auto metric = [&](const char* name, const char* type, const char* help,
                            std::uint64_t value) {
        text += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type +
                "\n" + name + " " + std::to_string(value) + "\n";
    };
    metric("kiv2zolt_mqtt_connected", "gauge",
           "Whether the MQTT broker is connected (1) or not (0).", now.connected ? 1 : 0);
    metric("kiv2zolt_mqtt_plates_published_total", "counter",
           "Plates the MQTT broker has acknowledged.", now.published);
    metric("kiv2zolt_mqtt_plates_waiting", "gauge",
           "Plates waiting to be acknowledged by the MQTT broker.", now.waiting);
    metric("kiv2zolt_mqtt_plates_dropped_total", "counter",
           "Plates dropped before the MQTT broker took them (queue limit, refusals).", now.dropped);
    return text;
}

// The new output is off and its thread idle until apply_settings() brings a broker.
std::unique_ptr<core::PlateOutput> make_mqtt_output(const core::OutputContext& context) {
    return std::make_unique<MqttOutput>(context);
}

}  // namespace kiv2zolt::mqtt
