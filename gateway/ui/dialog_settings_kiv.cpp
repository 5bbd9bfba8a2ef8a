/*
 * Edits a working copy of the video server list and assigns it to the caller's list when accept
 * gets through. The fields are turned into a server by typed_server, and listed finds its entry by
 * address and port; adding, deleting and the check for unsaved input all rely on this pair. Table
 * rows follow the order of servers_, so a row number is also an index into it. Selecting a row
 * loads address and port but empties the password, which fields_hold_unadded reads as no change.
 */
#include "gateway/ui/dialog_settings_kiv.h"

#include <QMessageBox>
#include <QRegularExpressionValidator>
#include <algorithm>
#include <cstdint>

#include "gateway/ui/dialog_units.h"
#include "gateway/ui/list_view.h"
#include "ui_dialog_settings_kiv.h"

namespace kiv2zolt::ui {

namespace {

constexpr int32_t kDefaultPort = 5001;
// Given to a newly added server; a listed server that gets a new password keeps its own traffic
// value.
constexpr int32_t kDefaultTraffic = 524288;

// The value of the leading decimal digits, 0 when there are none; saturates
// instead of overflowing.
int32_t leading_unsigned(const QString& text) {
    int64_t value = 0;
    for (QChar c : text) {
        if (c < u'0' || c > u'9') break;
        // Clamping at each digit keeps the product far below the 64-bit limit however long the
        // text is. "3000000000" ends as 2147483647, and "12a5" stops at the letter with 12.
        value = std::min<int64_t>(value * 10 + (c.unicode() - u'0'), INT32_MAX);
    }
    return static_cast<int32_t>(value);
}

}  // namespace

DialogSettingsKIV::DialogSettingsKIV(std::vector<records::KivServer>& servers, QWidget* parent)
    : QDialog(parent),
      ui_(std::make_unique<Ui::DialogSettingsKIV>()),
      target_(servers),
      servers_(servers) {
    ui_->setupUi(this);
    apply_dialog_units(this);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::MSWindowsFixedSizeDialogHint |
                   Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    ui_->port_1019->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), this));

    setup_report_view(ui_->server_list_1018,
                      {{QStringLiteral("Адрес"), 160}, {QStringLiteral("Порт"), 70}});
    fill_list();

    connect(ui_->button_add_1021, &QPushButton::clicked, this, [this] { add_server(); });
    connect(ui_->server_list_1018, &QTableWidget::itemSelectionChanged, this,
            &DialogSettingsKIV::take_selected_row);
    route_list_keys(
        this, {ui_->address_1017, ui_->port_1019, ui_->password_1020}, [this] { add_server(); },
        ui_->server_list_1018, [this] { delete_servers(); });
    connect(ui_->button_delete_1022, &QPushButton::clicked, this,
            &DialogSettingsKIV::delete_servers);
    connect(ui_->button_save_1, &QPushButton::clicked, this, &DialogSettingsKIV::accept);
    connect(ui_->button_cancel_2, &QPushButton::clicked, this, &DialogSettingsKIV::reject);
}

// Defined where Ui::DialogSettingsKIV is complete, as unique_ptr needs that to delete it.
DialogSettingsKIV::~DialogSettingsKIV() = default;

// Clearing the selection can call take_selected_row, which returns on an empty selection, so the
// typed address and password survive a rebuild.
void DialogSettingsKIV::fill_list() {
    QTableWidget* list = ui_->server_list_1018;
    list->clearSelection();
    list->setRowCount(0);
    for (const records::KivServer& server : servers_) {
        append_row(list, {QString::fromStdString(server.host), QString::number(server.port)});
    }
}

records::KivServer DialogSettingsKIV::typed_server() const {
    records::KivServer server;
    server.host = ui_->address_1017->text().toStdString();
    server.password = ui_->password_1020->text().toStdString();
    server.traffic = kDefaultTraffic;
    server.port = leading_unsigned(ui_->port_1019->text());
    // Covers an empty port as well as a typed 0, so an address without a port is looked up as port
    // 5001.
    if (server.port == 0) server.port = kDefaultPort;
    return server;
}

// The host is compared as exact text, so two spellings of the same address are two servers. The
// password plays no part in the match.
std::vector<records::KivServer>::iterator DialogSettingsKIV::listed(
    const records::KivServer& server) {
    return std::find_if(servers_.begin(), servers_.end(), [&server](const records::KivServer& s) {
        return s.host == server.host && s.port == server.port;
    });
}

bool DialogSettingsKIV::add_server() {
    const auto refuse = [this](QWidget* field, const QString& reason) {
        show_add_refusal(this, field, reason);
        return false;
    };
    if (ui_->address_1017->text().isEmpty()) {
        return refuse(ui_->address_1017, QStringLiteral("Введите адрес сервера."));
    }
    if (ui_->port_1019->text().isEmpty()) {
        return refuse(ui_->port_1019, QStringLiteral("Введите порт сервера."));
    }
    if (ui_->password_1020->text().isEmpty()) {
        return refuse(ui_->password_1020, QStringLiteral("Введите пароль сервера."));
    }
    const records::KivServer server = typed_server();
    const QString name =
        QStringLiteral("%1:%2").arg(QString::fromStdString(server.host)).arg(server.port);
    if (const auto it = listed(server); it != servers_.end()) {
        // An entry marked password_unreadable accepts the typed password even if the text is
        // equal, because the mark has to be cleared.
        if (it->password == server.password && !it->password_unreadable) {
            return refuse(ui_->address_1017,
                          QStringLiteral("Сервер %1 уже есть в списке с этим паролем.").arg(name));
        }
        // A new password for a listed server.
        it->password = server.password;
        it->password_unreadable = false;
        fill_list();
        return true;
    }
    // Reached only for a server not yet listed, so passwords can still be changed in a full list.
    if (servers_.size() >= kMaxServers) {
        return refuse(
            ui_->address_1017,
            QStringLiteral("В списке уже %1 серверов, больше сохранить нельзя.").arg(kMaxServers));
    }
    servers_.push_back(server);
    fill_list();
    return true;
}

// A password without an address counts as unfinished input, a port alone does not. For a listed
// server, an empty password means nothing to add, which is the state after selecting a row; a
// different password means a change.
bool DialogSettingsKIV::fields_hold_unadded() {
    const bool address = !ui_->address_1017->text().isEmpty();
    const bool password = !ui_->password_1020->text().isEmpty();
    if (!address) return password;
    const records::KivServer server = typed_server();
    const auto it = listed(server);
    if (it == servers_.end()) return true;
    return password && it->password != server.password;
}

void DialogSettingsKIV::take_selected_row() {
    const std::vector<int> rows = selected_rows(ui_->server_list_1018, servers_.size());
    if (rows.size() != 1) return;
    const records::KivServer& server = servers_[rows.front()];
    ui_->address_1017->setText(QString::fromStdString(server.host));
    ui_->port_1019->setText(QString::number(server.port));
    // Also keeps the password typed for one server from being applied to the next one selected.
    ui_->password_1020->clear();
}

void DialogSettingsKIV::delete_servers() {
    const std::vector<int> rows = selected_rows(ui_->server_list_1018, servers_.size());
    // Fields that show a deleted server are emptied: saving would otherwise
    // ask about adding it back.
    const auto shown = listed(typed_server());
    // Taken before the erases, which invalidate the iterator; -1 means the fields match no listed
    // server.
    const auto shown_row = shown == servers_.end() ? -1 : shown - servers_.begin();
    const bool shown_deleted = std::find(rows.begin(), rows.end(), shown_row) != rows.end();
    // Erasing from the end keeps the remaining row numbers valid: with rows 0 and 2, removing 2
    // leaves 0 in place.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        servers_.erase(servers_.begin() + *it);
    }
    if (shown_deleted) {
        // With address and password both empty, fields_hold_unadded returns false whatever the
        // port field still shows.
        ui_->address_1017->clear();
        ui_->password_1020->clear();
    }
    fill_list();
}

void DialogSettingsKIV::accept() {
    if (fields_hold_unadded()) {
        const records::KivServer server = typed_server();
        const QString row = QStringLiteral("Сервер %1:%2")
                                .arg(QString::fromStdString(server.host))
                                .arg(server.port);
        switch (ask_unadded_row(this, row)) {
            case QMessageBox::Yes:
                // Add may still refuse, for instance when the password is empty; the dialog then
                // stays open and the caller's list is unchanged.
                if (!add_server()) return;
                break;
            // The typed server is dropped, and the rest of the working list is saved.
            case QMessageBox::No:
                break;
            default:
                return;
        }
    }
    target_ = servers_;
    QDialog::accept();
}

}  // namespace kiv2zolt::ui
