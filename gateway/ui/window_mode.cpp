#include "gateway/ui/window_mode.h"

#include <QApplication>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QTimer>
#include <exception>
#include <memory>
#include <utility>

#include "gateway/core/controller.h"
#include "gateway/core/instance_lock.h"
#include "gateway/ui/main_window.h"
#include "gateway/ui/qt_translations.h"
#include "gateway/ui/resources.h"
#include "platform/program_paths.h"
#include "platform/service_notifier.h"
#include "platform/signal_channel.h"

namespace kiv2zolt::ui {

namespace {

const QString application_name = QStringLiteral("Kiv2Zolt");

void show_message(const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, application_name, text, QMessageBox::Ok);
    box.exec();
}

}  // namespace

int run_window_mode(const core::GatewayOptions& options, int& argc, char** argv) {
    // Before the application object and the session start their threads.
    auto opened_signals = platform::SignalChannel::open();
    const std::unique_ptr<platform::SignalChannel> signal_channel =
        opened_signals.ok() ? std::move(*opened_signals) : nullptr;

    QApplication app(argc, argv);
    QApplication::setApplicationName(application_name);
    // Hiding to the notification area closes no window; the program ends when
    // the main window ends.
    QApplication::setQuitOnLastWindowClosed(false);
    install_qt_translations();
    init_resources();
    QApplication::setWindowIcon(program_icon());
    if (!signal_channel) {
        // The signals keep their default actions: they end the program
        // unordered, but they do end it.
        qWarning("Kiv2Zolt: cannot take the stop signals: %s",
                 opened_signals.status().reason().c_str());
    }

    // A stop signal ends the program in order and without asking: the main
    // window stores its placement and the session's threads are joined;
    // before the window exists, whatever is shown just ends. SIGHUP reads the
    // settings again. A service manager that started the window (a user
    // unit with Type=notify) hears of each step.
    const platform::ServiceNotifier notifier;
    bool stopping_told = false;
    const auto tell_stopping = [&notifier, &stopping_told] {
        if (!std::exchange(stopping_told, true)) notifier.stopping();
    };
    CKiv2ZoltDlg* window = nullptr;
    std::unique_ptr<QSocketNotifier> signal_notifier;
    if (signal_channel) {
        signal_notifier =
            std::make_unique<QSocketNotifier>(signal_channel->fd(), QSocketNotifier::Read);
        QObject::connect(signal_notifier.get(), &QSocketNotifier::activated, &app,
                         [&signal_channel, &window, &notifier, &tell_stopping] {
                             switch (signal_channel->take()) {
                                 case platform::SignalChannel::Request::stop:
                                     tell_stopping();
                                     if (window != nullptr) {
                                         window->done(QDialog::Rejected);
                                     } else {
                                         QCoreApplication::exit(1);
                                     }
                                     break;
                                 case platform::SignalChannel::Request::reload:
                                     if (window == nullptr) break;
                                     notifier.reloading();
                                     window->reload_settings();
                                     notifier.ready();
                                     break;
                                 case platform::SignalChannel::Request::none:
                                     break;
                             }
                         });
    }

    const auto instance = core::InstanceLock::acquire(platform::program_folder());
    if (!instance.ok()) {
        // The duplicate start's reason is duplicate_start_text.
        show_message(QString::fromStdString(instance.status().reason()));
        return 1;
    }

    controller::ControllerOptions controller_options;
    controller_options.sdk_path = options.sdk;
    try {
        CKiv2ZoltDlg main_window(controller::real_controller_factory(controller_options));
        window = &main_window;
        QObject::connect(&main_window, &QDialog::finished, &app, &QCoreApplication::quit);
        main_window.show();
        // Ready once the event loop runs with the window shown.
        QTimer::singleShot(0, &main_window, [&notifier] { notifier.ready(); });
        QApplication::exec();
        tell_stopping();  // also when the operator ended the program
        window = nullptr;
    } catch (const std::exception& error) {
        window = nullptr;
        QMessageBox::critical(nullptr, application_name,
                              QStringLiteral("Программа не может быть запущена: %1")
                                  .arg(QString::fromLocal8Bit(error.what())));
        return 1;
    }
    return 0;
}

}  // namespace kiv2zolt::ui
