#include "gateway/ui/dialog_settings.h"

#include <QButtonGroup>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QRegularExpressionValidator>
#include <algorithm>

#include "gateway/ui/dialog_units.h"
#include "gateway/ui/list_view.h"
#include "gateway/ui/narrow_text.h"
#include "ui_dialog_settings.h"

namespace kiv2zolt::ui {

namespace {

constexpr int kNewChannelFrameOffset = -1000;

QString direction_text(int direction) {
    if (direction == 1) return QStringLiteral("Выезд");
    if (direction == 2) return QStringLiteral("Въезд");
    return QString();
}

}  // namespace

DialogSettings::DialogSettings(std::vector<records::ZoltServer>& servers,
                               std::vector<records::AvtoChannelData>& channels,
                               records::AdditionalSettings& switches, QWidget* parent)
    : QDialog(parent),
      ui_(std::make_unique<Ui::DialogSettings>()),
      direction_group_(new QButtonGroup(this)),
      servers_target_(servers),
      channels_target_(channels),
      switches_target_(switches),
      servers_(servers),
      channels_(channels),
      switches_(switches) {
    ui_->setupUi(this);
    apply_dialog_units(this);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::MSWindowsFixedSizeDialogHint |
                   Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);

    auto* digits =
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), this);
    ui_->port_1005->setValidator(digits);
    ui_->camera_1009->setValidator(digits);
    direction_group_->addButton(ui_->direction_exit_1011, 0);
    direction_group_->addButton(ui_->direction_entry_1012, 1);

    if (!servers_.empty()) {
        const records::ZoltServer& first = servers_.front();
        ui_->address_1004->setText(from_narrow(first.host));
        ui_->port_1005->setText(QString::number(first.port));
        ui_->operator_1006->setText(from_narrow(first.user_name));
        ui_->password_1007->setText(from_narrow(first.user_pass));
    }
    ui_->save_text_1027->setChecked(switches_.save_plate_text);
    ui_->save_images_1028->setChecked(switches_.save_plate_images);
    ui_->keep_days_1029->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,5}")), this));
    ui_->min_free_mb_1030->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,7}")), this));
    ui_->keep_days_1029->setText(QString::number(switches_.keep_days));
    ui_->min_free_mb_1030->setText(QString::number(switches_.min_free_mb));

    setup_report_view(ui_->channel_list_1008, {{QStringLiteral("Камера KIV"), 80},
                                               {QStringLiteral("ID в \"Зольт\""), 90},
                                               {QStringLiteral("Въезд/выезд"), 80}});
    fill_channel_list();
    if (!channels_.empty()) select_camera(channels_.front().camera);

    connect(ui_->button_add_1015, &QPushButton::clicked, this, &DialogSettings::add_channel);
    connect(ui_->button_delete_1016, &QPushButton::clicked, this, &DialogSettings::delete_channels);
    connect(ui_->button_save_1, &QPushButton::clicked, this, &DialogSettings::accept);
    connect(ui_->button_cancel_2, &QPushButton::clicked, this, &DialogSettings::reject);
}

DialogSettings::~DialogSettings() = default;

int DialogSettings::direction_index() const {
    return direction_group_->checkedId();
}

void DialogSettings::set_direction_index(int index) {
    if (QAbstractButton* button = direction_group_->button(index)) {
        button->setChecked(true);
        return;
    }
    // No valid direction: neither button is checked.
    direction_group_->setExclusive(false);
    ui_->direction_exit_1011->setChecked(false);
    ui_->direction_entry_1012->setChecked(false);
    direction_group_->setExclusive(true);
}

void DialogSettings::fill_channel_list() {
    QTableWidget* list = ui_->channel_list_1008;
    list->clearSelection();
    list->setRowCount(0);
    for (const records::AvtoChannelData& channel : channels_) {
        append_row(list,
                   {QString::number(channel.camera), from_narrow(channel.point_id),
                    direction_text(channel.direction)},
                   channel.camera);
    }
}

void DialogSettings::select_camera(int camera) {
    const int row = find_row_by_data(ui_->channel_list_1008, camera);
    if (row < 0) return;
    select_row(ui_->channel_list_1008, row);
    const auto it =
        std::find_if(channels_.begin(), channels_.end(),
                     [camera](const records::AvtoChannelData& c) { return c.camera == camera; });
    if (it == channels_.end()) return;
    ui_->camera_1009->setText(QString::number(it->camera));
    ui_->point_1010->setText(from_narrow(it->point_id));
    set_direction_index(it->direction - 1);
}

void DialogSettings::add_channel() {
    bool ok = false;
    const int camera = ui_->camera_1009->text().toInt(&ok);
    if (!ok || camera == 0) return;
    const std::string point_id = to_narrow(ui_->point_1010->text());
    if (point_id.empty()) return;
    const bool listed =
        std::any_of(channels_.begin(), channels_.end(),
                    [camera](const records::AvtoChannelData& c) { return c.camera == camera; });
    if (listed || channels_.size() >= kMaxChannels) return;

    records::AvtoChannelData channel;
    channel.camera = camera;
    channel.point_id = point_id;
    channel.direction = direction_index() + 1;
    channel.frame_offset = kNewChannelFrameOffset;
    channels_.push_back(channel);
    fill_channel_list();
    select_camera(camera);
}

void DialogSettings::delete_channels() {
    const std::vector<int> rows = selected_rows(ui_->channel_list_1008, channels_.size());
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        channels_.erase(channels_.begin() + *it);
    }
    fill_channel_list();
}

bool DialogSettings::read_retention() {
    struct Field {
        QLineEdit* edit;
        int32_t max;
        int32_t& value;
        QString error;
    };
    const Field fields[] = {
        {ui_->keep_days_1029, records::AdditionalSettings::max_keep_days, switches_.keep_days,
         QStringLiteral("Срок хранения архива: от 0 до %1 дней (0 — хранить все дни).")},
        {ui_->min_free_mb_1030, records::AdditionalSettings::max_min_free_mb, switches_.min_free_mb,
         QStringLiteral("Свободное место на диске: от 0 до %1 МБ (0 — не проверять).")},
    };
    for (const Field& field : fields) {
        // An empty field turns the rule off.
        const QString text = field.edit->text().trimmed();
        bool ok = true;
        const int value = text.isEmpty() ? 0 : text.toInt(&ok);
        if (!ok || value < 0 || value > field.max) {
            field.edit->setFocus();
            field.edit->selectAll();
            auto* box = new QMessageBox(QMessageBox::Warning, windowTitle(),
                                        field.error.arg(field.max), QMessageBox::Ok, this);
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->open();
            return false;
        }
    }
    for (const Field& field : fields) {
        const QString text = field.edit->text().trimmed();
        field.value = text.isEmpty() ? 0 : text.toInt();
    }
    return true;
}

void DialogSettings::accept() {
    // Nothing is taken over while a value is out of its range: the dialog
    // stays open with the field selected.
    if (!read_retention()) return;
    records::ZoltServer server;
    server.host = to_narrow(ui_->address_1004->text());
    bool ok = false;
    server.port = ui_->port_1005->text().toInt(&ok);
    if (!ok) server.port = 0;
    server.user_name = to_narrow(ui_->operator_1006->text());
    server.user_pass = to_narrow(ui_->password_1007->text());
    if (servers_.empty()) {
        servers_.push_back(server);
    } else {
        records::ZoltServer& first = servers_.front();
        first.host = server.host;
        first.port = server.port;
        first.user_name = server.user_name;
        first.user_pass = server.user_pass;
    }
    switches_.save_plate_text = ui_->save_text_1027->isChecked();
    switches_.save_plate_images = ui_->save_images_1028->isChecked();

    servers_target_ = servers_;
    channels_target_ = channels_;
    switches_target_ = switches_;
    QDialog::accept();
}

}  // namespace kiv2zolt::ui
