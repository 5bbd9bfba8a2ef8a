#include "gateway/ui/window_mode.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QSocketNotifier>
#include <exception>

#include "gateway/ui/controller_port.h"
#include "gateway/ui/main_window.h"
#include "gateway/ui/qt_translations.h"
#include "gateway/ui/resources.h"
#include "platform/single_instance.h"

namespace {

// SIGINT and SIGTERM, blocked in this thread and in every thread started
// while the object lives, arrive as readable data on a descriptor that the
// event loop watches. The old mask comes back with the object's end.
class StopSignals {
  public:
    StopSignals() {
        sigemptyset(&set_);
        sigaddset(&set_, SIGINT);
        sigaddset(&set_, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &set_, &previous_);
        fd_ = signalfd(-1, &set_, SFD_CLOEXEC | SFD_NONBLOCK);
    }
    ~StopSignals() {
        if (fd_ >= 0) close(fd_);
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    int fd() const { return fd_; }
    void drain() const {
        signalfd_siginfo info;
        while (read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        }
    }

  private:
    sigset_t set_;
    sigset_t previous_;
    int fd_ = -1;
};

}  // namespace

int run_window_mode(const GatewayOptions& options, int& argc, char** argv) {
    // Before the application object and the controller start their threads.
    const StopSignals stop_signals;

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kiv2Zolt"));
    // Hiding to the notification area closes no window; the program ends when
    // the main window ends.
    QApplication::setQuitOnLastWindowClosed(false);
    kiv_ui::install_qt_translations();
    kiv_ui::init_resources();
    QApplication::setWindowIcon(kiv_ui::program_icon());

    // A stop signal ends the program in order and without asking: the main
    // window stores its placement and the controller's threads are joined;
    // before the window exists, whatever is shown just ends.
    CKiv2ZoltDlg* window = nullptr;
    std::unique_ptr<QSocketNotifier> stop_notifier;
    if (stop_signals.fd() >= 0) {
        stop_notifier = std::make_unique<QSocketNotifier>(stop_signals.fd(), QSocketNotifier::Read);
        QObject::connect(stop_notifier.get(), &QSocketNotifier::activated, &app,
                         [&stop_signals, &window] {
                             stop_signals.drain();
                             if (window != nullptr) {
                                 window->done(QDialog::Rejected);
                             } else {
                                 QCoreApplication::exit(1);
                             }
                         });
    }

    const auto instance = platform::SingleInstanceLock::acquire();
    if (!instance) {
        QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Kiv2Zolt"),
                        QStringLiteral("Обнаружен повторный запуск программы Kiv2Zolt."),
                        QMessageBox::Ok);
        box.exec();
        return 1;
    }

    controller::ControllerOptions controller_options;
    controller_options.sdk_path =
        !options.sdk.empty() ? options.sdk : (options.demo ? simulated_sdk_path() : "");
    try {
        CKiv2ZoltDlg main_window(real_controller_factory(controller_options));
        window = &main_window;
        QObject::connect(&main_window, &QDialog::finished, &app, &QCoreApplication::quit);
        main_window.show();
        QApplication::exec();
        window = nullptr;
    } catch (const std::exception& error) {
        window = nullptr;
        QMessageBox::critical(nullptr, QStringLiteral("Kiv2Zolt"),
                              QStringLiteral("Программа не может быть запущена: %1")
                                  .arg(QString::fromLocal8Bit(error.what())));
        return 1;
    }
    return 0;
}
