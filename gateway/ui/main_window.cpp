#include "gateway/ui/main_window.h"

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollBar>
#include <QSystemTrayIcon>
#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include "gateway/records/settings_file.h"
#include "gateway/ui/about_dialog.h"
#include "gateway/ui/archive_search_dialog.h"
#include "gateway/ui/dialog_settings.h"
#include "gateway/ui/dialog_settings_kiv.h"
#include "gateway/ui/dialog_units.h"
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
const char link_down_text[] = "Сервер Zolt отключен.";
const char exit_question[] =
    "Пожалуйста, подтвердите выход из программы. "
    "Передача событий распознавания автомобильных номеров в ПО Kemra (Зольт) будет "
    "остановлена.";

// What the icon's tooltip and notification say about the video servers.
QString video_down_text(const std::vector<std::string>& down) {
    if (down.empty()) return QStringLiteral("Сервер KIV отключен.");
    QStringList names;
    for (const std::string& name : down) names << QString::fromStdString(name);
    return (down.size() == 1 ? QStringLiteral("Сервер KIV отключен: ")
                             : QStringLiteral("Сервера KIV отключены: ")) +
           names.join(QStringLiteral(", "));
}

// True when a title-bar-sized strip at the top of `frame` lies on a screen,
// so that the operator can take the window there.
bool on_some_screen(const QRect& frame) {
    const QRect title(frame.left(), frame.top(), frame.width(), 24);
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect shared = screen->availableGeometry().intersected(title);
        if (shared.width() >= std::min(100, frame.width()) && shared.height() >= 12) return true;
    }
    return false;
}

}  // namespace

CKiv2ZoltDlg::CKiv2ZoltDlg(const core::ControllerFactory& factory, QWidget* parent)
    : QDialog(parent),
      ui_(std::make_unique<Ui::MainWindow>()),
      tray_menu_(std::make_unique<QMenu>()),
      tray_icon_(std::make_unique<QSystemTrayIcon>()) {
    init_resources();
    ui_->setupUi(this);
    apply_dialog_units(this);
    // The design size is the smallest; a larger window gives the events list
    // the room.
    design_size_ = size();
    setMinimumSize(design_size_);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    anchored_ = {
        {ui_->events_list_1026, {}, true, false},     {ui_->button_archive, {}, false, false},
        {ui_->button_servers_1016, {}, false, false}, {ui_->button_settings_1002, {}, false, false},
        {ui_->button_hide_1023, {}, false, false},    {ui_->button_exit_1, {}, false, true},
    };
    for (Anchored& a : anchored_) a.design = a.control->geometry();
    // No button is pressed by Enter: neither "_" (which would hide the
    // program) nor a button that took the focus.
    for (QPushButton* button : findChildren<QPushButton*>()) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }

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
    partly_connected_picture_ = partly_connected_picture();

    // The notification-area icon and its menu; shown only while the window is hidden.
    show_links();
    QAction* show_action = tray_menu_->addAction(QStringLiteral("Главное окно программы"));
    tray_menu_->addSeparator();
    QAction* exit_action = tray_menu_->addAction(QStringLiteral("Выход"));
    tray_icon_->setContextMenu(tray_menu_.get());
    connect(show_action, &QAction::triggered, this, &CKiv2ZoltDlg::show_from_tray);
    connect(exit_action, &QAction::triggered, this, &CKiv2ZoltDlg::exit_from_tray);
    connect(tray_icon_.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                // A single click brings the window back, as the notification
                // areas of this platform do; a double click does too (its
                // second click may come after the window is back: the window
                // is then given the focus again).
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
    restore_window_placement();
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
    // The list follows new lines only while the operator looks at the newest;
    // otherwise the lines on screen stay there.
    const QScrollBar* bar = list->verticalScrollBar();
    const bool following = bar->value() >= bar->maximum();
    const QModelIndex top = following ? QModelIndex() : list->indexAt(QPoint(0, 0));
    list->addItem(line);
    int removed = 0;
    for (; list->count() > max_event_lines; ++removed) delete list->takeItem(0);
    if (following) {
        list->setCurrentRow(list->count() - 1);
    } else if (top.isValid()) {
        list->scrollToItem(list->item(std::max(0, top.row() - removed)),
                           QAbstractItemView::PositionAtTop);
    }
}

void CKiv2ZoltDlg::poll_status() {
    if (session_) session_->poll_status();
}

void CKiv2ZoltDlg::show_connection_state(core::Connection connection, bool up) {
    (connection == core::Connection::video ? video_up_ : link_up_) = up;
    show_links();
}

void CKiv2ZoltDlg::show_video_servers_down(const std::vector<std::string>& down) {
    video_down_ = down;
    show_links();
}

void CKiv2ZoltDlg::show_links() {
    // The lights; alone they do not say what they stand for.
    const bool video_whole = video_up_ && video_down_.empty();
    ui_->status_kiv_1024->setPixmap(video_whole ? connected_picture_
                                    : video_up_ ? partly_connected_picture_
                                                : disconnected_picture_);
    QString kiv_tip = QStringLiteral("Сервера KIV: ");
    if (video_whole) {
        kiv_tip += QStringLiteral("подключено");
    } else if (video_up_) {
        QStringList names;
        for (const std::string& name : video_down_) names << QString::fromStdString(name);
        kiv_tip += QStringLiteral("подключены не все; отключены: ") + names.join(", ");
    } else {
        kiv_tip += QStringLiteral("нет подключения");
    }
    ui_->status_kiv_1024->setToolTip(kiv_tip);
    ui_->status_zolt_1025->setPixmap(link_up_ ? connected_picture_ : disconnected_picture_);
    ui_->status_zolt_1025->setToolTip(link_up_ ? QStringLiteral("Сервер «Зольт»: подключено")
                                               : QStringLiteral("Сервер «Зольт»: нет подключения"));

    // The icon: its own image and what is down while a connection is.
    QString tip = QString::fromUtf8(tray_tip);
    if (!link_up_) tip += '\n' + QString::fromUtf8(link_down_text);
    if (!video_whole) tip += '\n' + video_down_text(video_down_);
    tray_icon_->setIcon(link_up_ && video_whole ? notification_icon() : notification_alert_icon());
    tray_icon_->setToolTip(tip);

    // One poll may show both states and the servers: the check waits for all.
    if (!std::exchange(outage_check_queued_, true)) {
        QMetaObject::invokeMethod(this, &CKiv2ZoltDlg::check_outage, Qt::QueuedConnection);
    }
}

void CKiv2ZoltDlg::check_outage() {
    outage_check_queued_ = false;
    const bool video_outage = !(video_up_ && video_down_.empty());
    QStringList begun;
    if (link_outage_ != !link_up_ && !link_up_) begun << QString::fromUtf8(link_down_text);
    if (video_outage_ != video_outage && video_outage) begun << video_down_text(video_down_);
    link_outage_ = !link_up_;
    video_outage_ = video_outage;
    // The window's own lights and lines tell it while it is shown.
    if (begun.isEmpty() || !tray_icon_->isVisible()) return;
    const QString text = begun.join('\n');
    tray_icon_->showMessage(QString::fromUtf8(tray_tip), text, QSystemTrayIcon::Warning);
    emit outage_notified(text);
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
    fit_on_screen(&dialog);
    dialog.set_export_folder(last_export_folder_);
    dialog.exec();
    last_export_folder_ = dialog.export_folder();
}

void CKiv2ZoltDlg::report_save_failure(const platform::Status& why) {
    // The controller still applies what the file now holds; the operator must
    // know that it is not what was entered.
    QMessageBox box(QMessageBox::Warning, QString::fromUtf8(application_name),
                    QStringLiteral("Не удалось полностью сохранить настройки в файл %1.")
                        .arg(QString::fromStdString(session_->settings_path())),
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
    // Enter right after Escape must not end the delivery.
    box.setDefaultButton(QMessageBox::No);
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
    // A maximised or minimised window is stored with its normal place, so
    // that it comes back there; the frame's margins as the window manager
    // draws them.
    const QRect normal = normalGeometry().isValid() ? normalGeometry() : geometry();
    const QRect frame = frameGeometry();
    const QMargins margins(geometry().left() - frame.left(), geometry().top() - frame.top(),
                           frame.right() - geometry().right(),
                           frame.bottom() - geometry().bottom());
    const QRect whole = isMaximized() || isMinimized() ? normal.marginsAdded(margins) : frame;
    WindowFrame window{whole.x(), whole.y(), whole.width(), whole.height(), isMaximized()};
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    const QRect desktop = screen ? screen->geometry() : QRect();
    if (!session_) return;
    // The program ends either way; a placement that cannot be stored only
    // means the next start uses the default.
    [[maybe_unused]] const platform::Status stored = session_->save_window_placement(
        compute_window_placement(window, desktop.width(), desktop.height()));
}

void CKiv2ZoltDlg::restore_window_placement() {
    records::SettingsFile file;
    file.open(session_ ? session_->settings_path() : platform::settings_path());
    if (!file.section_exists("Window")) return;  // first start: the window manager places it
    QRect frame(file.read_int("Window", "xpos"), file.read_int("Window", "ypos"),
                file.read_int("Window", "xsize"), file.read_int("Window", "ysize"));
    const bool maximized = file.read_int("Window", "maximized") != 0;
    if (frame.width() <= 0 || frame.height() <= 0) {
        if (maximized) setWindowState(windowState() | Qt::WindowMaximized);
        return;
    }
    // A place no screen shows any more (a screen taken away, a smaller
    // resolution) is moved onto the main screen.
    if (!on_some_screen(frame)) {
        const QScreen* screen = QGuiApplication::primaryScreen();
        if (screen == nullptr) return;
        const QRect room = screen->availableGeometry();
        frame.setSize(frame.size().boundedTo(room.size()));
        frame.moveLeft(std::clamp(frame.left(), room.left(), room.right() + 1 - frame.width()));
        frame.moveTop(std::clamp(frame.top(), room.top(), room.bottom() + 1 - frame.height()));
    }
    // The frame's margins are known only once the window manager has framed
    // the window: the client area takes the whole size now and gives the
    // margins back then.
    move(frame.topLeft());
    resize(frame.size().expandedTo(minimumSize()));
    stored_frame_size_ = frame.size();
    if (maximized) setWindowState(windowState() | Qt::WindowMaximized);
}

void CKiv2ZoltDlg::apply_stored_frame_size() {
    if (!stored_frame_size_ || !isVisible() || isMaximized()) return;
    const QSize margins = frameGeometry().size() - size();
    if (margins.isEmpty()) return;  // not framed yet
    resize((*std::exchange(stored_frame_size_, std::nullopt) - margins).expandedTo(minimumSize()));
}

void CKiv2ZoltDlg::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    const int dx = std::max(0, width() - design_size_.width());
    const int dy = std::max(0, height() - design_size_.height());
    for (const Anchored& a : anchored_) {
        a.control->setGeometry(a.grows ? a.design.adjusted(0, 0, dx, dy)
                                       : a.design.translated(dx, a.down ? dy : 0));
    }
    apply_stored_frame_size();
}

void CKiv2ZoltDlg::moveEvent(QMoveEvent* event) {
    QDialog::moveEvent(event);
    apply_stored_frame_size();
}

void CKiv2ZoltDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    apply_stored_frame_size();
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
