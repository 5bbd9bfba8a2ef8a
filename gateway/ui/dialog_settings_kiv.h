// The video-server list dialog: address, port and password of each server.
// It works on a copy; the caller's list changes only on "Сохранить", and the
// caller saves it and reconnects the servers. Passwords are never listed.
#pragma once

#include <QDialog>
#include <memory>
#include <vector>

#include "gateway/records/settings_file.h"

namespace Ui {
class DialogSettingsKIV;
}

namespace kiv2zolt::ui {

class DialogSettingsKIV : public QDialog {
    Q_OBJECT
  public:
    // The list holds at most this many servers (the settings file reads back
    // no more); further additions are refused like any other invalid one.
    static constexpr std::size_t kMaxServers = 31;

    DialogSettingsKIV(std::vector<records::KivServer>& servers, QWidget* parent = nullptr);
    ~DialogSettingsKIV() override;

    // "Добавить": nothing happens when the address, the port or the password
    // is empty, when a server with the same address and port is listed, or
    // when the list is full. Port 0 stands for 5001.
    void add_server();
    // "Удалить": removes every selected server.
    void delete_servers();
    // "Сохранить": copies the working list into the caller's list.
    void accept() override;

    const std::vector<records::KivServer>& working_servers() const { return servers_; }

  private:
    void fill_list();

    std::unique_ptr<Ui::DialogSettingsKIV> ui_;
    std::vector<records::KivServer>& target_;
    std::vector<records::KivServer> servers_;
};

}  // namespace kiv2zolt::ui
