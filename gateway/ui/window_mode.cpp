/*
 * Checks whether a display can be reached, and runs the windowed program from start to exit code.
 * Signals arrive through a descriptor watched by Qt's event loop, so their handling runs on the
 * window's thread, also while a message box is open. The window pointer tells the handler whether
 * there is a window to end or reload; the operator's exit and a stop signal both leave through the
 * window's finished signal.
 */
#include "gateway/ui/window_mode.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdlib>
#include <exception>
#include <string>
#include <utility>

#include "gateway/core/gateway_start.h"
#include "gateway/ui/main_window.h"
#include "gateway/ui/qt_translations.h"
#include "gateway/ui/resources.h"
#include "platform/diagnostics.h"
#include "platform/file_descriptor.h"

namespace kiv2zolt::ui {

namespace {

const QString application_name = QStringLiteral("Kiv2Zolt");

void show_message(const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, application_name, text, QMessageBox::Ok);
    box.exec();
}

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    // A std::string must not be built from null, so an unset variable reads the same as an empty
    // one.
    return value != nullptr ? value : "";
}

bool x_display_opens() {
    // With null arguments xcb takes the display from $DISPLAY. xcb_connect() returns an object
    // even on failure, so the error is asked for separately and the object is released either way.
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const bool opened = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return opened;
}

// The path must not be empty, since front() is read; display_problem() checks that first. A
// relative name such as wayland-0 is looked up below $XDG_RUNTIME_DIR.
bool wayland_display_opens(std::string path) {
    if (path.front() != '/') path = environment("XDG_RUNTIME_DIR") + "/" + path;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path that fills the whole array is refused too: at least one zero byte from the
    // initialisation must remain as terminator.
    if (path.size() >= sizeof address.sun_path) return false;
    path.copy(address.sun_path, path.size());
    const platform::FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    return fd.get() >= 0 &&
           ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

}  // namespace

std::string display_problem() {
    const std::string platform = environment("QT_QPA_PLATFORM");
    const bool wayland_asked = platform.starts_with("wayland");
    // Another platform, such as offscreen, is accepted without a probe.
    if (!platform.empty() && !wayland_asked && !platform.starts_with("xcb")) return {};
    const std::string x_display = environment("DISPLAY");
    const std::string wayland_display = environment("WAYLAND_DISPLAY");
    // With $DISPLAY set and Wayland not asked for, the X result is final: a failure is reported
    // even if $WAYLAND_DISPLAY is set.
    if (!wayland_asked && !x_display.empty()) {
        if (x_display_opens()) return {};
        return "the display " + x_display + " cannot be opened";
    }
    // Reached without a platform choice only when $DISPLAY is empty. With xcb chosen, Wayland is
    // not tried and the answer is that no display is set.
    if ((wayland_asked || platform.empty()) && !wayland_display.empty()) {
        if (wayland_display_opens(wayland_display)) return {};
        return "the display " + wayland_display + " cannot be opened";
    }
    return "no display is set";
}

int run_window_mode(const core::GatewayOptions& options, int& argc, char** argv) {
    // Before the application object and the session start their threads.
    const auto started = core::GatewayStart::begin(options);
    if (!started.ok()) {
        platform::diagnostics().say_error(started.status().reason());
        return 1;
    }
    platform::SignalChannel* const signal_channel = &(*started)->signal_channel();

    QApplication app(argc, argv);
    QApplication::setApplicationName(application_name);
    // Hiding to the notification area closes no window; the program ends when
    // the main window ends.
    QApplication::setQuitOnLastWindowClosed(false);
    install_qt_translations();
    init_resources();
    QApplication::setWindowIcon(program_icon());

    // A stop signal ends the program in order and without asking: the main
    // window stores its placement and the session's threads are joined;
    // before the window exists, whatever is shown just ends. SIGHUP reads the
    // settings again. A service manager that started the window (a user
    // unit with Type=notify) hears of each step.
    const platform::ServiceNotifier& notifier = (*started)->notifier();
    // Shared by the signal handler and the normal end, so that a stop signal followed by the
    // return from exec() reports stopping once.
    bool stopping_told = false;
    const auto tell_stopping = [&notifier, &stopping_told] {
        if (!std::exchange(stopping_told, true)) notifier.stopping();
    };
    // Null whenever no usable window exists. The handler captures it by reference and so sees each
    // later change.
    CKiv2ZoltDlg* window = nullptr;
    const QSocketNotifier signal_notifier(signal_channel->fd(), QSocketNotifier::Read);
    QObject::connect(&signal_notifier, &QSocketNotifier::activated, &app,
                     [signal_channel, &window, &notifier, &tell_stopping] {
                         switch (signal_channel->take()) {
                             case platform::SignalChannel::Request::stop:
                                 tell_stopping();
                                 if (window != nullptr) {
                                     // done() bypasses the confirmation in reject(); its finished
                                     // signal then quits the event loop.
                                     window->done(QDialog::Rejected);
                                 } else {
                                     QCoreApplication::exit(1);
                                 }
                                 break;
                             case platform::SignalChannel::Request::reload:
                                 // Without a window the request is taken and dropped, and no
                                 // reloading is announced.
                                 if (window == nullptr) break;
                                 notifier.reloading();
                                 window->reload_settings();
                                 notifier.ready();
                                 break;
                             case platform::SignalChannel::Request::none:
                                 break;
                         }
                     });

    // Taken only now because the refusal is shown in a message box, which needs the application
    // object.
    if (const platform::Status locked = (*started)->take_instance_lock(); !locked.ok()) {
        // The duplicate start's reason is duplicate_start_text.
        platform::diagnostics().say_error(locked.reason());
        show_message(QString::fromStdString(locked.reason()));
        return 1;
    }

    try {
        CKiv2ZoltDlg main_window((*started)->controller_factory());
        window = &main_window;
        // With quitting on the last closed window switched off, this connection is what ends
        // exec() when the window finishes.
        QObject::connect(&main_window, &QDialog::finished, &app, &QCoreApplication::quit);
        main_window.show();
        // Ready once the event loop runs with the window shown.
        QTimer::singleShot(0, &main_window, [&notifier] { notifier.ready(); });
        QApplication::exec();
        tell_stopping();  // also when the operator ended the program
        // Cleared while main_window still exists, so the handler holds no pointer to it during or
        // after its destruction.
        window = nullptr;
    } catch (const std::exception& error) {
        // Unwinding has already destroyed the window, and the message box below runs an event loop
        // in which a signal may arrive.
        window = nullptr;
        platform::diagnostics().say_error(std::string("cannot start: ") + error.what());
        QMessageBox::critical(nullptr, application_name,
                              QStringLiteral("Программа не может быть запущена: %1")
                                  .arg(QString::fromLocal8Bit(error.what())));
        return 1;
    }
    return 0;
}

}  // namespace kiv2zolt::ui
