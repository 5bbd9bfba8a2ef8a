// The gateway's main window. It owns the controller, shows the state of the
// two connections, the last recognised plate (picture and text) and the
// events list, opens the two settings dialogs, hides to the notification area
// and ends the program after a confirmation.
//
// Threads: the controller's worker hands plates over with show_plate and the
// access-control link's thread hands log lines over with log_line. Both copy
// their data under a short lock (the view lock or the log lock, never both)
// and queue one invocation per hand-over to the window's thread; neither ever
// waits for that thread. Everything else runs on the window's thread.
#pragma once

#include <QDialog>
#include <QPixmap>
#include <QTimer>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gateway/core/event_log_text.h"
#include "gateway/core/interface_kiv2zolt_view.h"
#include "gateway/records/log_entry.h"
#include "gateway/ui/controller_port.h"

namespace Ui {
class MainWindow;
}
class QListWidget;
class QMenu;
class QSystemTrayIcon;
class PictureControl;

class CKiv2ZoltDlg : public QDialog, public interfaces::InterfaceKiv2ZoltView, public EventLogSink {
    Q_OBJECT
  public:
    // The events list is emptied when a line would make it longer than this.
    static constexpr int kMaxEventLines = 1000;
    static constexpr int kVideoConnectDelayMs = 100;
    static constexpr int kStatusPollPeriodMs = 1200;

    // Registers the window as the event log's sink, creates the controller
    // through `factory`, applies the settings and starts the two timers.
    explicit CKiv2ZoltDlg(ControllerFactory factory, QWidget* parent = nullptr);
    // Ends the window as done() does if that has not happened yet, then
    // unregisters the sink.
    ~CKiv2ZoltDlg() override;

    // The view (any thread).
    void show_plate(int camera, double time, std::string plate) override;
    void show_message(const std::string& text) override;

    // The event log (any thread): stamp + " - " + text, queued for the list.
    void log_line(const std::string& narrow_text) override;
    void log_line_wide(const QString& text);

    // The 1200 ms status poll: asks the controller for the two connection
    // states and updates the pictures and the events list on a change.
    void poll_status();

    // "Настройки" and "Сервера KIV": load, edit, save, apply.
    void open_settings();
    void open_video_servers();
    // "Архив": the plate search over the archive below the program folder.
    void open_archive();

    // "_": hides the window to the notification area, or minimises it where
    // there is none.
    void hide_to_tray();
    // Double click on the icon, or "Главное окно программы".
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
    bool has_controller() const { return controller_ != nullptr; }

  protected:
    void closeEvent(QCloseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

  private:
    struct LatestPlate {
        int camera = 0;
        double time = 0.0;
        std::string plate;
    };

    void handle_plate_update();
    void handle_log_update();
    void queue_log_line(QString line);
    void log_line_utf8(const std::string& utf8_text);
    void shutdown();
    void save_window_placement();
    bool confirm_exit();
    void show_about();
    void report_save_failure();

    std::unique_ptr<Ui::MainWindow> ui_;

    std::mutex view_mutex_;  // latest_plate_, message_queue_
    LatestPlate latest_plate_;
    std::vector<std::string> message_queue_;

    std::unique_ptr<QMenu> tray_menu_;
    std::unique_ptr<QSystemTrayIcon> tray_icon_;  // after its menu: destroyed first
    QPixmap connected_picture_;
    QPixmap disconnected_picture_;

    std::mutex log_mutex_;  // log_queue_
    std::deque<QString> log_queue_;

    gateway_text::StatusPoll status_poll_;
    QTimer video_connect_timer_;
    QTimer status_timer_;

    ControllerFactory factory_;
    std::unique_ptr<ControllerPort> controller_;
    bool ended_ = false;
};
