// The video-server list dialog: address, port and password of each server.
// It works on a copy; the caller's list changes only on "Сохранить", and the
// caller saves it and reconnects the servers. Passwords are never listed nor
// put back into the password field.
//
// Enter in the address, port or password field adds the server; selecting a
// row puts its address and port into the fields (to give it a new password);
// Delete removes the selected rows.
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

    // "Добавить": the server of the fields joins the list; port 0 stands for
    // 5001. A server with the same address and port that is listed takes the
    // new password. Refused, with the reason shown, when the address, the
    // port or the password is empty, when the listed server has that password
    // already, or when the list is full. False when refused.
    bool add_server();
    // "Удалить": removes every selected server.
    void delete_servers();
    // "Сохранить": copies the working list into the caller's list. A server
    // typed into the fields but not added is asked about first.
    void accept() override;

    const std::vector<records::KivServer>& working_servers() const { return servers_; }

  private:
    void fill_list();
    // The fields as a server (port 0 made 5001), and the listed server with
    // its address and port, if any.
    records::KivServer typed_server() const;
    std::vector<records::KivServer>::iterator listed(const records::KivServer& server);
    // True when the fields hold something "Добавить" would still add.
    bool fields_hold_unadded();
    void take_selected_row();

    std::unique_ptr<Ui::DialogSettingsKIV> ui_;
    std::vector<records::KivServer>& target_;
    std::vector<records::KivServer> servers_;
};

}  // namespace kiv2zolt::ui
