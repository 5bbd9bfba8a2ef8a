// A Mosquitto broker of the test's own on 127.0.0.1 at a free port, with its
// configuration, persistence and log in the test's folder; and a subscriber
// that records what the broker delivers. Throws std::runtime_error when the
// broker cannot be started.
#pragma once

#include <MQTTAsync.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "tests/support/loopback_listener.h"
#include "tests/support/wait_until.h"

namespace test_support {

// Writes a configuration file, runs mosquitto with it as a child process and lets a test stop and
// start it again on the same port and folder, so that kept sessions and messages survive a
// restart. MqttSubscriber below connects to that port, subscribes on every connection and gathers
// what arrives. The library calls it back on its own thread, so its results are shared under a
// mutex and handed out as copies. The broker has to be running before a subscriber is made,
// because that constructor waits for the subscription.
class MosquittoBroker {
  public:
    // `folder` ends in '/'; `extra` is added to the listener's configuration
    // (TLS, password file).
    MosquittoBroker(std::string folder, std::string extra = "allow_anonymous true\n")
        : folder_(std::move(folder)) {
        // The socket is only used to find a free port and is closed at once so that the broker can
        // bind it. The number stays the same for the object's life, which lets clients reconnect
        // after a restart.
        const int fd = listen_on_loopback(1, port_);
        ::close(fd);
        std::ofstream conf(folder_ + "mosquitto.conf");
        conf << "per_listener_settings false\n"
             << "persistence true\npersistence_location " << folder_ << "\n"
             << "log_dest file " << folder_ << "mosquitto.log\nlog_type all\n";
        // Started as root, mosquitto switches to an unprivileged user by default, which might not
        // be able to write to the test's folder.
        if (::geteuid() == 0) conf << "user root\n";
        conf << "listener " << port_ << " 127.0.0.1\n" << extra;
        // Closing flushes the file, which has to be complete before the broker reads it.
        conf.close();
        start();
    }

    int port() const { return port_; }

    // Runs from the constructor and may be called again after stop(). While a broker is still
    // running, the new one could not bind the port.
    void start() {
        platform::ChildOptions options;
        options.arguments = {"/usr/sbin/mosquitto", "-c", folder_ + "mosquitto.conf"};
        options.end_with_parent = true;
        auto child = platform::ChildProcess::start(options);
        if (!child.ok()) throw std::runtime_error(child.status().reason());
        process_ = std::move(*child);
        // A started process is not yet a listening one, so the port is probed until a connection
        // succeeds. On a timeout the broker's log goes into the exception, since it usually holds
        // the cause.
        if (!wait_until([&] { return accepts(); }, std::chrono::seconds(20))) {
            throw std::runtime_error("mosquitto did not start: " + log_text());
        }
    }

    // The broker's log so far.
    std::string log_text() const {
        std::ifstream in(folder_ + "mosquitto.log");
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    // A clean stop: the broker saves its sessions and messages.
    void stop() {
        // Without a process there is nothing to do, so a second stop() is harmless.
        if (!process_) return;
        // SIGTERM lets mosquitto write its persistence file before it exits; the wait gives it
        // time for that before the process object is dropped.
        process_->signal(SIGTERM);
        process_->wait_for_exit(std::chrono::seconds(20));
        process_.reset();
    }

    // Waits until the log holds `text` at least `times` times.
    bool wait_for_log(const std::string& text, std::size_t times,
                      std::chrono::milliseconds limit) const {
        return wait_until(
            [&] {
                // The log is read and counted from its beginning on each try, so earlier matches
                // count too. A caller waiting for a new entry has to ask for one more than are
                // already there.
                const std::string log = log_text();
                std::size_t count = 0;
                for (auto at = log.find(text); at != std::string::npos;
                     at = log.find(text, at + 1)) {
                    ++count;
                }
                return count >= times;
            },
            limit);
    }

  private:
    // Only opens and closes a TCP connection, without any MQTT exchange, so it shows that the port
    // is listening and nothing more.
    bool accepts() const {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port_));
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return ok;
    }

    std::string folder_;
    int port_ = 0;
    std::unique_ptr<platform::ChildProcess> process_;
};

struct Received {
    std::string topic;
    std::string payload;
    // A name may occur more than once in an MQTT 5 message; this map then keeps the last value.
    std::map<std::string, std::string> user_properties;
    std::string content_type;
    bool retained = false;
};

// Subscribes to `filter` with QoS 1 and a session the broker keeps, and
// reconnects by itself.
class MqttSubscriber {
  public:
    // Returns once the broker has confirmed the subscription, so messages published afterwards are
    // not missed. The client id names the session at the broker: the same id picks up an earlier
    // session, and two subscribers at the same time need different ids, or one would push the
    // other off.
    MqttSubscriber(int port, std::string filter, std::string client_id = "test-subscriber")
        : filter_(std::move(filter)) {
        const std::string uri = "tcp://127.0.0.1:" + std::to_string(port);
        MQTTAsync_createOptions create = MQTTAsync_createOptions_initializer5;
        if (MQTTAsync_createWithOptions(&client_, uri.c_str(), client_id.c_str(),
                                        MQTTCLIENT_PERSISTENCE_NONE, nullptr,
                                        &create) != MQTTASYNC_SUCCESS) {
            throw std::runtime_error("cannot make the subscriber");
        }
        // The callbacks are set before connecting so that neither the first connection nor a
        // message kept for this session is missed.
        MQTTAsync_setCallbacks(client_, this, nullptr, &MqttSubscriber::arrived, nullptr);
        MQTTAsync_setConnected(client_, this, &MqttSubscriber::connected);
        MQTTAsync_connectOptions options = MQTTAsync_connectOptions_initializer5;
        // Keeping the session takes both this and the expiry below. In MQTT 5 a session without an
        // expiry interval ends with its connection; 3600 seconds let the broker hold QoS 1
        // messages for an hour.
        options.cleanstart = 0;
        options.automaticReconnect = 1;
        options.minRetryInterval = 1;
        options.maxRetryInterval = 1;
        MQTTProperties properties = MQTTProperties_initializer;
        MQTTProperty expiry{};
        expiry.identifier = MQTTPROPERTY_CODE_SESSION_EXPIRY_INTERVAL;
        expiry.value.integer4 = 3600;
        MQTTProperties_add(&properties, &expiry);
        options.connectProperties = &properties;
        MQTTAsync_connect(client_, &options);
        // MQTTAsync_connect takes its own copy of the properties, so the list can be freed while
        // the connection is still being made.
        MQTTProperties_free(&properties);
        if (!wait_until([&] { return subscribed(); }, std::chrono::seconds(20))) {
            throw std::runtime_error("the subscriber did not subscribe");
        }
    }
    ~MqttSubscriber() {
        MQTTAsync_disconnectOptions options = MQTTAsync_disconnectOptions_initializer5;
        MQTTAsync_disconnect(client_, &options);
        // Runs before the members are destroyed, so the client is gone before the mutex and the
        // message list that its callbacks use.
        MQTTAsync_destroy(&client_);
    }

    std::vector<Received> messages() const {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    std::vector<Received> on(const std::string& topic) const {
        std::vector<Received> found;
        // Works on one copy taken under the lock, so the order of arrival is kept and new messages
        // cannot disturb the loop. The topic has to be equal; wildcards are not applied.
        for (const Received& message : messages()) {
            if (message.topic == topic) found.push_back(message);
        }
        return found;
    }
    bool subscribed() const {
        std::lock_guard lock(mutex_);
        return subscribed_;
    }

  private:
    // Called after each successful connection, automatic reconnects included, so the subscription
    // is made again even if the broker has lost the session.
    static void connected(void* context, char*) {
        auto* self = static_cast<MqttSubscriber*>(context);
        MQTTAsync_responseOptions options = MQTTAsync_responseOptions_initializer;
        options.context = self;
        options.onSuccess5 = [](void* context, MQTTAsync_successData5*) {
            auto* self = static_cast<MqttSubscriber*>(context);
            std::lock_guard lock(self->mutex_);
            // Set when the broker has answered the subscription and not cleared on a disconnect,
            // so it means subscribed at least once.
            self->subscribed_ = true;
        };
        MQTTAsync_subscribe(self->client_, self->filter_.c_str(), 1, &options);
    }
    static int arrived(void* context, char* topic, int length, MQTTAsync_message* message) {
        auto* self = static_cast<MqttSubscriber*>(context);
        Received received;
        // The library passes length 0 for an ordinary terminated topic and a real length only if
        // the topic contains a null character.
        received.topic = length > 0 ? std::string(topic, length) : std::string(topic);
        received.payload.assign(static_cast<const char*>(message->payload), message->payloadlen);
        received.retained = message->retained != 0;
        for (int i = 0; i < message->properties.count; ++i) {
            const MQTTProperty& property = message->properties.array[i];
            if (property.identifier == MQTTPROPERTY_CODE_USER_PROPERTY) {
                received.user_properties[std::string(property.value.data.data,
                                                     property.value.data.len)] =
                    std::string(property.value.value.data, property.value.value.len);
            } else if (property.identifier == MQTTPROPERTY_CODE_CONTENT_TYPE) {
                received.content_type.assign(property.value.data.data, property.value.data.len);
            }
        }
        {
            std::lock_guard lock(self->mutex_);
            self->messages_.push_back(std::move(received));
        }
        // Returning 1 tells the library that the message has been dealt with, which makes this
        // callback responsible for freeing both the message and the topic. With 0 the library
        // would deliver it again.
        MQTTAsync_freeMessage(&message);
        MQTTAsync_free(topic);
        return 1;
    }

    std::string filter_;
    MQTTAsync client_ = nullptr;
    mutable std::mutex mutex_;
    bool subscribed_ = false;
    std::vector<Received> messages_;
};

}  // namespace test_support
