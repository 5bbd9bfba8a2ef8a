#include "gateway/ui/main_window.h"

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include "gateway/ui/about_dialog.h"
#include "gateway/ui/archive_search_dialog.h"
#include "gateway/ui/dialog_settings.h"
#include "gateway/ui/dialog_settings_kiv.h"
#include "gateway/ui/dialog_units.h"
#include "gateway/ui/narrow_text.h"
#include "gateway/ui/picture_control.h"
#include "gateway/ui/resources.h"
#include "gateway/ui/window_placement.h"
#include "platform/ole_date.h"
#include "platform/program_paths.h"
#include "ui_main_window.h"

namespace kiv2zolt::ui {

namespace {

const QColor background(250, 250, 250);
const char application_name[] = "Kiv2Zolt";
const char about_item[] = "&About Kiv2Zolt...";
const char tray_tip[] = "KIV To Zolt";
const char exit_question[] =
    "Пожалуйста, подтвердите выход из программы. "
    "Передача событий распознавания автомобильных номеров в ПО Kemra (Зольт) будет "
    "остановлена.";

}  // namespace

CKiv2ZoltDlg::CKiv2ZoltDlg(const core::ControllerFactory& factory, QWidget* parent)
    : QDialog(parent),
      ui_(std::make_unique<Ui::MainWindow>()),
      tray_menu_(std::make_unique<QMenu>()),
      tray_icon_(std::make_unique<QSystemTrayIcon>()) {
    init_resources();
    ui_->setupUi(this);
    apply_dialog_units(this);
    // A fixed size and no maximise button: only the buttons named here appear.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::MSWindowsFixedSizeDialogHint |
                   Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);

    // Light background and black text for the window and every control.
    QPalette colours = palette();
    colours.setColor(QPalette::Window, background);
    colours.setColor(QPalette::Base, background);
    colours.setColor(QPalette::WindowText, Qt::black);
    colours.setColor(QPalette::Text, Qt::black);
    setPalette(colours);
    setAutoFillBackground(true);

    setWindowIcon(program_icon());
    disconnected_picture_ = disconnected_picture();
    connected_picture_ = connected_picture();
    show_connection_state(core::Connection::video, false);
    show_connection_state(core::Connection::link, false);

    // The notification-area icon and its menu; shown only while the window is hidden.
    tray_icon_->setIcon(notification_icon());
    tray_icon_->setToolTip(QString::fromUtf8(tray_tip));
    QAction* show_action = tray_menu_->addAction(QStringLiteral("Главное окно программы"));
    tray_menu_->addSeparator();
    QAction* exit_action = tray_menu_->addAction(QStringLiteral("Выход"));
    tray_icon_->setContextMenu(tray_menu_.get());
    connect(show_action, &QAction::triggered, this, &CKiv2ZoltDlg::show_from_tray);
    connect(exit_action, &QAction::triggered, this, &CKiv2ZoltDlg::exit_from_tray);
    connect(tray_icon_.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                // A single click brings the window back, as the notification
                // areas of this platform do; a double click does too.
                if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
                    show_from_tray();
                }
            });

    connect(ui_->button_settings_1002, &QPushButton::clicked, this, &CKiv2ZoltDlg::open_settings);
    connect(ui_->button_servers_1016, &QPushButton::clicked, this,
            &CKiv2ZoltDlg::open_video_servers);
    connect(ui_->button_hide_1023, &QPushButton::clicked, this, &CKiv2ZoltDlg::hide_to_tray);
    // "Архив": the plate search over the archive.
    connect(ui_->button_archive, &QPushButton::clicked, this, &CKiv2ZoltDlg::open_archive);
    connect(ui_->button_exit_1, &QPushButton::clicked, this, [this] {
        QMetaObject::invokeMethod(
            this, [this] { close(); }, Qt::QueuedConnection);
    });

    // The session comes last, when nothing else can fail; a factory that
    // throws leaves nothing behind.
    session_ = std::make_unique<core::GatewaySession>(*this, ui_->picture_1000, factory);
    session_timer_.setSingleShot(true);
    session_timer_.setTimerType(Qt::PreciseTimer);
    connect(&session_timer_, &QTimer::timeout, this, [this] {
        if (!session_) return;
        session_->advance(core::GatewaySession::Clock::now());
        arm_session_timer();
    });
    session_->start(core::GatewaySession::Clock::now());
    arm_session_timer();
}

void CKiv2ZoltDlg::arm_session_timer() {
    const auto deadline = session_ ? session_->next_deadline() : std::nullopt;
    if (!deadline) return;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        *deadline - core::GatewaySession::Clock::now());
    session_timer_.start(static_cast<int>(std::max<long long>(left.count(), 0)));
}

CKiv2ZoltDlg::~CKiv2ZoltDlg() {
    shutdown();
}

// ---- hand-overs from other threads ----

void CKiv2ZoltDlg::show_plate(int camera, double time, std::string utf8_plate) {
    {
        std::lock_guard<std::mutex> lock(view_mutex_);
        latest_plate_.camera = camera;
        latest_plate_.time = time;
        latest_plate_.plate = std::move(utf8_plate);
    }
    QMetaObject::invokeMethod(this, &CKiv2ZoltDlg::handle_plate_update, Qt::QueuedConnection);
}

void CKiv2ZoltDlg::show_message(const std::string& utf8_text) {
    {
        std::lock_guard<std::mutex> lock(view_mutex_);
        message_queue_.push_back(utf8_text);
    }
    QMetaObject::invokeMethod(this, &CKiv2ZoltDlg::handle_plate_update, Qt::QueuedConnection);
}

void CKiv2ZoltDlg::log_utf8(std::string_view text) {
    // The line is stamped now, on the caller's thread, and carried to the
    // window's thread by value; queued calls keep their order.
    const QString line = QString::fromStdString(core::event_log_line(platform::local_now(), text));
    QMetaObject::invokeMethod(
        this, [this, line] { add_log_line(line); }, Qt::QueuedConnection);
}

// ---- handlers on the window's thread ----

void CKiv2ZoltDlg::handle_plate_update() {
    std::vector<std::string> messages;
    LatestPlate plate;
    {
        std::lock_guard<std::mutex> lock(view_mutex_);
        messages.swap(message_queue_);
        plate = latest_plate_;
    }
    // Texts for the operator go to the events list, in the order they came.
    // Added at once, not queued again: the link's lines queued meanwhile come
    // after them and after the plate's line.
    for (const std::string& message : messages) {
        add_log_line(QString::fromStdString(core::event_log_line(platform::local_now(), message)));
    }

    const auto display = core::plate_display(plate.camera, plate.time, plate.plate);
    if (!display) return;
    ui_->plate_text_1005->setText(QString::fromStdString(display->caption));
    add_log_line(
        QString::fromStdString(core::event_log_line(platform::local_now(), display->list_line)));
}

void CKiv2ZoltDlg::add_log_line(const QString& line) {
    QListWidget* list = ui_->events_list_1026;
    list->addItem(line);
    if (list->count() > 0) list->setCurrentRow(list->count() - 1);
    if (list->count() > max_event_lines) list->clear();
}

void CKiv2ZoltDlg::poll_status() {
    if (session_) session_->poll_status();
}

void CKiv2ZoltDlg::show_connection_state(core::Connection connection, bool up) {
    const bool video = connection == core::Connection::video;
    QLabel* indicator = video ? ui_->status_kiv_1024 : ui_->status_zolt_1025;
    indicator->setPixmap(up ? connected_picture_ : disconnected_picture_);
    // The light alone does not say what it stands for.
    const QString peer = video ? QStringLiteral("Сервера KIV") : QStringLiteral("Сервер «Зольт»");
    indicator->setToolTip(
        peer + (up ? QStringLiteral(": подключено") : QStringLiteral(": нет подключения")));
}

void CKiv2ZoltDlg::reload_settings() {
    if (session_) session_->reload_settings();
}

// ---- the two settings dialogs ----

void CKiv2ZoltDlg::open_settings() {
    if (!session_) return;
    core::ProgramSettings settings = session_->load_program_settings();
    DialogSettings dialog(settings.servers, settings.channels, settings.switches, this);
    if (dialog.exec() != QDialog::Accepted) return;
    if (const platform::Status saved = session_->save_program_settings(settings); !saved.ok()) {
        report_save_failure(saved);
    }
}

void CKiv2ZoltDlg::open_video_servers() {
    if (!session_) return;
    std::vector<records::KivServer> servers = session_->load_video_servers();
    DialogSettingsKIV dialog(servers, this);
    if (dialog.exec() != QDialog::Accepted) return;
    if (const platform::Status saved = session_->save_video_servers(servers); !saved.ok()) {
        report_save_failure(saved);
    }
}

// ---- the plate search ----

void CKiv2ZoltDlg::open_archive() {
    ArchiveSearchDialog dialog(platform::program_folder(), this);
    dialog.set_export_folder(last_export_folder_);
    dialog.exec();
    last_export_folder_ = dialog.export_folder();
}

void CKiv2ZoltDlg::report_save_failure(const platform::Status& why) {
    // The controller still applies what the file now holds; the operator must
    // know that it is not what was entered.
    QMessageBox box(QMessageBox::Warning, QString::fromUtf8(application_name),
                    QStringLiteral("Не удалось полностью сохранить настройки в файл %1.")
                        .arg(from_narrow(session_->settings_path())),
                    QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("save_failure_box"));
    box.setInformativeText(QString::fromStdString(why.reason()));  // e.g. a symbolic link refused
    box.exec();
}

// ---- notification area ----

void CKiv2ZoltDlg::hide_to_tray() {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        // Without a notification area a hidden window could not be reached again.
        showMinimized();
        return;
    }
    // Where the window stands now, so that it comes back there: a window
    // manager may place a window that is mapped again elsewhere.
    hidden_at_ = pos();
    hide();
    tray_icon_->show();
}

void CKiv2ZoltDlg::show_from_tray() {
    // A window minimised before it was hidden (by the program where there was
    // no notification area, or by the window manager) would otherwise be
    // mapped again still minimised.
    setWindowState(windowState() & ~Qt::WindowMinimized);
    if (hidden_at_) move(*std::exchange(hidden_at_, std::nullopt));
    show();
    raise();
    activateWindow();
    tray_icon_->hide();
}

void CKiv2ZoltDlg::exit_from_tray() {
    tray_icon_->hide();
    QMetaObject::invokeMethod(
        this, [this] { close(); }, Qt::QueuedConnection);
}

// ---- ending the program ----

void CKiv2ZoltDlg::closeEvent(QCloseEvent* event) {
    // Also when hidden (exit from the icon's menu): the confirmation decides.
    event->ignore();
    reject();
}

void CKiv2ZoltDlg::reject() {
    if (ended_) return;
    const bool confirmed = confirm_exit();
    // A stop signal may have ended the window while the question was open.
    if (ended_) return;
    if (confirmed) {
        QDialog::reject();
        return;
    }
    // Declined while hidden: the icon comes back, so the program stays reachable.
    if (!isVisible() && QSystemTrayIcon::isSystemTrayAvailable()) tray_icon_->show();
}

bool CKiv2ZoltDlg::confirm_exit() {
    QMessageBox box(QMessageBox::Warning, QString::fromUtf8(application_name),
                    QString::fromUtf8(exit_question), QMessageBox::Yes | QMessageBox::No,
                    isVisible() ? this : nullptr);
    box.setObjectName(QStringLiteral("exit_confirmation"));
    box.setDefaultButton(QMessageBox::Yes);
    return box.exec() == QMessageBox::Yes;
}

void CKiv2ZoltDlg::done(int result) {
    if (ended_) return;  // the window ends once
    shutdown();
    QDialog::done(result);
}

void CKiv2ZoltDlg::shutdown() {
    if (ended_) return;
    ended_ = true;
    session_timer_.stop();
    tray_icon_->hide();
    save_window_placement();
    // Stops the worker and the link; nothing hands data over afterwards.
    if (session_) session_->stop();
}

void CKiv2ZoltDlg::save_window_placement() {
    const QRect frame = frameGeometry();
    WindowFrame window{frame.x(), frame.y(), frame.width(), frame.height(), isMaximized()};
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    const QRect desktop = screen ? screen->geometry() : QRect();
    if (!session_) return;
    // The program ends either way; a placement that cannot be stored only
    // means the next start uses the default.
    [[maybe_unused]] const platform::Status stored = session_->save_window_placement(
        compute_window_placement(window, desktop.width(), desktop.height()));
}

// ---- about box ----

void CKiv2ZoltDlg::contextMenuEvent(QContextMenuEvent* event) {
    // The window manager's system menu cannot be extended here, so the about
    // item lives in the window's own context menu.
    QMenu menu(this);
    QAction* about = menu.addAction(QString::fromUtf8(about_item));
    if (menu.exec(event->globalPos()) == about) show_about();
}

void CKiv2ZoltDlg::show_about() {
    CAboutDlg about(this);
    about.exec();
}

}  // namespace kiv2zolt::ui
