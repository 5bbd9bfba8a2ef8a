/*
 * Makes one login attempt and turns the library's asynchronous answer into a returned status.
 * check_broker() resolves the settings, creates a client that stores nothing, starts the
 * connection and sleeps on an Outcome, which on_success() or on_failure() fills from the library's
 * thread. The client is destroyed on every path after its creation, before the Outcome it points
 * to goes out of scope.
 */
#include "gateway/mqtt/broker_check.h"

#include <MQTTAsync.h>

#include <condition_variable>
#include <mutex>
#include <optional>

#include "gateway/mqtt/plate_message.h"

namespace kiv2zolt::mqtt {

namespace {

// Carries one result from a library callback to the waiting caller. `status` is empty until there
// is an answer and is read and written under `mutex`.
struct Outcome {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<platform::Status> status;

    void finish(platform::Status result) {
        {
            std::lock_guard lock(mutex);
            // The first result stands; a later one is ignored.
            if (!status) status = std::move(result);
        }
        done.notify_all();
    }
};

void on_success(void* context, MQTTAsync_successData5* /*data*/) {
    static_cast<Outcome*>(context)->finish(platform::Status::success());
}

// Picks the most telling reason in turn: a version 5 reason code (0x80 and up are failures), the
// older answers 1 to 5, the library's message, then its text for the code. The first two mean that
// the broker answered, hence `refused`; the rest stay `unavailable`.
void on_failure(void* context, MQTTAsync_failureData5* data) {
    std::string reason = "unknown error";
    auto code = platform::StatusCode::unavailable;
    if (data != nullptr) {
        // The broker's refusal comes as the reason code, or in `code`.
        const int refusal = data->reasonCode >= 0x80 ? data->reasonCode : data->code;
        if (refusal >= 0x80) {
            reason = MQTTReasonCode_toString(static_cast<MQTTReasonCodes>(refusal));
            code = platform::StatusCode::refused;
        } else if (data->code >= 1 && data->code <= 5) {
            // The broker's answer in the older protocol's terms.
            static const char* const answers[] = {"unacceptable protocol version",
                                                  "client id rejected", "server unavailable",
                                                  "bad user name or password", "not authorized"};
            // Answers count from 1 and the array from 0: code 4 gives answers[3], "bad user name
            // or password".
            reason = answers[data->code - 1];
            code = platform::StatusCode::refused;
        } else if (data->message != nullptr && *data->message != '\0') {
            reason = data->message;
        } else if (const char* text = MQTTAsync_strerror(data->code)) {
            reason = text;
        }
    }
    static_cast<Outcome*>(context)->finish(platform::Status::failure(code, reason));
}

}  // namespace

platform::StatusOr<std::string> check_broker(const records::MqttSettings& settings,
                                             std::chrono::milliseconds timeout) {
    auto resolved = resolve_broker_settings(settings, local_host_name());
    if (!resolved.ok()) return resolved.status();
    // Tested before a client exists, so a login without the password is not even tried.
    if (settings.password_unreadable) {
        return platform::Status::failure(platform::StatusCode::refused,
                                         "the password cannot be read with this user's key");
    }
    const std::string client_id = resolved->client_id + "-check";
    // The version 5 initializers go together with the onSuccess5 and onFailure5 callbacks below.
    MQTTAsync_createOptions create = MQTTAsync_createOptions_initializer5;
    MQTTAsync client = nullptr;
    if (const int created =
            MQTTAsync_createWithOptions(&client, resolved->server_uri.c_str(), client_id.c_str(),
                                        MQTTCLIENT_PERSISTENCE_NONE, nullptr, &create);
        created != MQTTASYNC_SUCCESS) {
        return platform::Status::failure(
            platform::StatusCode::invalid_argument,
            std::string("cannot make a client: ") + MQTTAsync_strerror(created));
    }
    Outcome outcome;
    MQTTAsync_connectOptions options = MQTTAsync_connectOptions_initializer5;
    // The library counts whole seconds: 5500 ms becomes 5, and anything below 1000 ms is raised
    // from 0 to 1.
    options.connectTimeout = std::max(1, static_cast<int>(timeout.count() / 1000));
    if (!resolved->user_name.empty()) options.username = resolved->user_name.c_str();
    if (!resolved->user_pass.empty()) options.password = resolved->user_pass.c_str();
    MQTTAsync_SSLOptions ssl = MQTTAsync_SSLOptions_initializer;
    if (resolved->tls) {
        ssl.enableServerCertAuth = 1;
        ssl.verify = 1;
        // A CA file in the settings takes the place of the system's certificate folder; the two
        // are not combined.
        if (!resolved->ca_file.empty()) {
            ssl.trustStore = resolved->ca_file.c_str();
        } else {
            ssl.CApath = "/etc/ssl/certs";
        }
        options.ssl = &ssl;
    }
    options.onSuccess5 = on_success;
    options.onFailure5 = on_failure;
    options.context = &outcome;
    platform::Status status;
    if (const int started = MQTTAsync_connect(client, &options); started != MQTTASYNC_SUCCESS) {
        status = platform::Status::failure(platform::StatusCode::unavailable,
                                           MQTTAsync_strerror(started));
    } else {
        std::unique_lock lock(outcome.mutex);
        // The predicate is tested before sleeping, so an answer that came before the lock was
        // taken is not missed.
        if (!outcome.done.wait_for(lock, timeout, [&] { return outcome.status.has_value(); })) {
            status = platform::Status::failure(
                platform::StatusCode::timed_out,
                "no answer within " + std::to_string(timeout.count() / 1000) + " s");
        } else {
            status = *outcome.status;
        }
    }
    if (status.ok()) {
        MQTTAsync_disconnectOptions disconnect = MQTTAsync_disconnectOptions_initializer5;
        disconnect.timeout = 1000;
        MQTTAsync_disconnect(client, &disconnect);
    }
    // Needed after a timeout too: the library still has the address of `outcome`, a local of this
    // function.
    MQTTAsync_destroy(&client);
    if (!status.ok()) return status;
    return settings.broker + " as " + client_id;
}

}  // namespace kiv2zolt::mqtt
