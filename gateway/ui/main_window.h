// The gateway's main window: a view over a GatewaySession, which it owns. It
// shows the state of the two connections, the last recognised plate (picture
// and text) and the events list, opens the two settings dialogs, hides to the
// notification area and ends the program after a confirmation. It opens where
// it was closed (the "Window" section of the settings file) and may be made
// larger than its design size; the events list takes the room.
//
// While the window is hidden the notification-area icon tells whether a
// connection is down (another image, the down connections in its tooltip) and
// the start of each outage comes as a desktop notification.
//
// Threads: the controller's worker hands plates over with show_plate (into the
// one latest-plate slot under the view lock, then one queued invocation per
// hand-over that shows whatever the slot holds); log lines from any thread are
// queued to the window's thread as values, in order. No hand-over ever waits
// for the window's thread. Everything else runs on the window's thread.
#pragma once

#include <QDialog>
#include <QPixmap>
#include <QPoint>
#include <QTimer>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "gateway/core/gateway_session.h"

namespace Ui {
class MainWindow;
}
class QListWidget;
class QMenu;
class QSystemTrayIcon;

namespace kiv2zolt::ui {

class PictureControl;

class CKiv2ZoltDlg : public QDialog, public core::SessionView {
    Q_OBJECT
  public:
    // The events list keeps the newest this many lines; older ones leave one
    // by one as new ones come.
    static constexpr int max_event_lines = 1000;

    // Starts the session with a controller made by `factory` (which may
    // throw; then nothing is left registered): the settings are applied and
    // the session's timers run on the window's event loop.
    explicit CKiv2ZoltDlg(const core::ControllerFactory& factory, QWidget* parent = nullptr);
    // Ends the window as done() does if that has not happened yet.
    ~CKiv2ZoltDlg() override;

    // The view (any thread).
    void show_plate(int camera, double time, std::string utf8_plate) override;
    void show_message(const std::string& utf8_text) override;

    // The event log (any thread): stamp + " - " + text, queued for the list.
    void log_utf8(std::string_view text) override;
    void show_connection_state(core::Connection connection, bool up) override;
    void show_video_servers_down(const std::vector<std::string>& down) override;

    // The status poll of the session, now.
    void poll_status();
    // SIGHUP: the settings file is read again and applied.
    void reload_settings();

    // "Настройки" and "Сервера KIV": load, edit, save, apply.
    void open_settings();
    void open_video_servers();
    // "Архив": the plate search over the archive below the program folder.
    void open_archive();

    // "_": hides the window to the notification area, or minimises it where
    // there is none.
    void hide_to_tray();
    // A click on the icon, or "Главное окно программы": the window comes
    // back shown, not minimised, where it stood when it was hidden.
    void show_from_tray();
    // "Выход" of the icon's menu.
    void exit_from_tray();

    // Escape, the close box and "Выход" come here: the program ends only when
    // the operator confirms.
    void reject() override;
    // Ends the window: stops the status poll, stores the window placement and
    // destroys the controller (which stops its threads). Idempotent.
    void done(int result) override;

    // For the owner and for tests.
    QSystemTrayIcon* tray_icon() const { return tray_icon_.get(); }
    QMenu* tray_menu() const { return tray_menu_.get(); }
    bool has_controller() const { return session_ && session_->running(); }

  signals:
    // A desktop notification was shown through the icon: an outage began
    // while the window was hidden. `text` is the notification's text.
    void outage_notified(const QString& text);

  protected:
    void closeEvent(QCloseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    struct LatestPlate {
        int camera = 0;
        double time = 0.0;
        std::string plate;
    };

    void handle_plate_update();
    void add_log_line(const QString& line);
    void arm_session_timer();
    void shutdown();
    void save_window_placement();
    void restore_window_placement();
    // Once the window manager's frame is known: the whole window takes the
    // size it was stored with.
    void apply_stored_frame_size();
    // The lights, the icon and its tooltip after a change of the connections;
    // the check for a new outage runs once the whole poll has been shown.
    void show_links();
    void check_outage();
    bool confirm_exit();
    void show_about();
    void report_save_failure(const platform::Status& why);

    std::unique_ptr<Ui::MainWindow> ui_;

    std::mutex view_mutex_;  // latest_plate_, message_queue_
    LatestPlate latest_plate_;
    std::vector<std::string> message_queue_;

    std::unique_ptr<QMenu> tray_menu_;
    std::unique_ptr<QSystemTrayIcon> tray_icon_;  // after its menu: destroyed first
    QPixmap connected_picture_;
    QPixmap disconnected_picture_;
    QPixmap partly_connected_picture_;

    // The connections as the status poll last showed them.
    bool video_up_ = false;
    bool link_up_ = false;
    std::vector<std::string> video_down_;  // "host:port"
    // Outages already told about; both start down and are never told at start.
    bool video_outage_ = true;
    bool link_outage_ = true;
    bool outage_check_queued_ = false;

    // The controls that move or grow with the window, with their place at the
    // design size.
    struct Anchored {
        QWidget* control;
        QRect design;
        bool grows;  // else moves with the right edge (and the bottom when `down`)
        bool down;
    };
    std::vector<Anchored> anchored_;
    QSize design_size_;
    std::optional<QSize> stored_frame_size_;  // to apply once the frame is known

    QString last_export_folder_;       // where "Архив" last wrote a CSV file
    std::optional<QPoint> hidden_at_;  // the frame's place when "_" hid the window

    QTimer session_timer_;  // fires at the session's next deadline
    std::unique_ptr<core::GatewaySession> session_;
    bool ended_ = false;
};

}  // namespace kiv2zolt::ui
