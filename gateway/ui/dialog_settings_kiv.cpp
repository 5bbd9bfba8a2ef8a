#include "gateway/ui/dialog_settings_kiv.h"

#include <QRegularExpressionValidator>
#include <algorithm>
#include <cstdint>

#include "gateway/ui/dialog_units.h"
#include "gateway/ui/list_view.h"
#include "gateway/ui/narrow_text.h"
#include "ui_dialog_settings_kiv.h"

namespace kiv2zolt::ui {

namespace {

constexpr int32_t kDefaultPort = 5001;
constexpr int32_t kDefaultTraffic = 524288;

// The value of the leading decimal digits, 0 when there are none; saturates
// instead of overflowing.
int32_t leading_unsigned(const QString& text) {
    int64_t value = 0;
    for (QChar c : text) {
        if (c < u'0' || c > u'9') break;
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

    connect(ui_->button_add_1021, &QPushButton::clicked, this, &DialogSettingsKIV::add_server);
    connect(ui_->button_delete_1022, &QPushButton::clicked, this,
            &DialogSettingsKIV::delete_servers);
    connect(ui_->button_save_1, &QPushButton::clicked, this, &DialogSettingsKIV::accept);
    connect(ui_->button_cancel_2, &QPushButton::clicked, this, &DialogSettingsKIV::reject);
}

DialogSettingsKIV::~DialogSettingsKIV() = default;

void DialogSettingsKIV::fill_list() {
    QTableWidget* list = ui_->server_list_1018;
    list->clearSelection();
    list->setRowCount(0);
    for (const records::KivServer& server : servers_) {
        append_row(list, {from_narrow(server.host), QString::number(server.port)});
    }
}

void DialogSettingsKIV::add_server() {
    const QString address = ui_->address_1017->text();
    const QString password = ui_->password_1020->text();
    const QString port_text = ui_->port_1019->text();
    if (address.isEmpty() || password.isEmpty() || port_text.isEmpty()) return;

    records::KivServer server;
    server.host = to_narrow(address);
    server.password = to_narrow(password);
    server.traffic = kDefaultTraffic;
    server.port = leading_unsigned(port_text);
    if (server.port == 0) server.port = kDefaultPort;

    const bool listed =
        std::any_of(servers_.begin(), servers_.end(), [&server](const records::KivServer& s) {
            return s.host == server.host && s.port == server.port;
        });
    if (listed || servers_.size() >= kMaxServers) return;
    servers_.push_back(server);
    fill_list();
}

void DialogSettingsKIV::delete_servers() {
    const std::vector<int> rows = selected_rows(ui_->server_list_1018, servers_.size());
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        servers_.erase(servers_.begin() + *it);
    }
    fill_list();
}

void DialogSettingsKIV::accept() {
    target_ = servers_;
    QDialog::accept();
}

}  // namespace kiv2zolt::ui
