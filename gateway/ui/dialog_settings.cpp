/*
 * Lets the user edit working copies of the server, channel and switch settings, and assigns them
 * to the caller's objects in one place at the end of accept. The channel table is rebuilt from
 * channels_ in the same order after a change, so a row number doubles as an index into channels_.
 * Selecting one row loads the input fields; add_channel reads the same fields back and matches
 * them to a channel by camera number. accept checks retention first, then asks about fields not
 * yet added, and an early return from either step leaves the caller's objects untouched.
 */
#include "gateway/ui/dialog_settings.h"

#include <QButtonGroup>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QRegularExpressionValidator>
#include <algorithm>

#include "gateway/ui/dialog_units.h"
#include "gateway/ui/list_view.h"
#include "ui_dialog_settings.h"

namespace kiv2zolt::ui {

namespace {

// Given to newly added channels; a listed camera that is changed keeps the offset it has.
constexpr int kNewChannelFrameOffset = -1000;

// Takes the stored direction, which is the radio button's group id plus 1. Any value but 1 and 2
// gives an empty cell.
QString direction_text(int direction) {
    if (direction == 1) return QStringLiteral("Выезд");
    if (direction == 2) return QStringLiteral("Въезд");
    return QString();
}

}  // namespace

// The three arguments are kept as references for accept to write to, so they must outlive the
// dialog.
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
    // CustomizeWindowHint switches off the default title bar parts, so the title, system menu and
    // close button are asked for one by one.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::MSWindowsFixedSizeDialogHint |
                   Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);

    // The validator restricts typing to digits but does not bound the number: a text too long for
    // an int still gets through, and the toInt checks catch it later.
    auto* digits =
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), this);
    ui_->port_1005->setValidator(digits);
    ui_->camera_1009->setValidator(digits);
    // The ids 0 and 1 are the stored direction minus 1. QButtonGroup reports -1 when nothing is
    // checked, which becomes direction 0 on saving.
    direction_group_->addButton(ui_->direction_exit_1011, 0);
    direction_group_->addButton(ui_->direction_entry_1012, 1);

    if (!servers_.empty()) {
        const records::ZoltServer& first = servers_.front();
        ui_->address_1004->setText(QString::fromStdString(first.host));
        ui_->port_1005->setText(QString::number(first.port));
        ui_->operator_1006->setText(QString::fromStdString(first.user_name));
        ui_->password_1007->setText(QString::fromStdString(first.user_pass));
    }
    ui_->save_text_1027->setChecked(switches_.save_plate_text);
    ui_->save_images_1028->setChecked(switches_.save_plate_images);
    // Five digits allow up to 99999, more than the permitted maximum, so read_retention still has
    // to check the range. The same goes for the seven digits of the free space field.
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
    // The selection signal is not connected yet, so select_camera has to fill the input fields
    // itself here.
    if (!channels_.empty()) select_camera(channels_.front().camera);

    connect(ui_->button_add_1015, &QPushButton::clicked, this, [this] { add_channel(); });
    connect(ui_->channel_list_1008, &QTableWidget::itemSelectionChanged, this,
            &DialogSettings::take_selected_row);
    route_list_keys(
        this,
        {ui_->camera_1009, ui_->point_1010, ui_->direction_exit_1011, ui_->direction_entry_1012},
        [this] { add_channel(); }, ui_->channel_list_1008, [this] { delete_channels(); });
    connect(ui_->button_delete_1016, &QPushButton::clicked, this, &DialogSettings::delete_channels);
    connect(ui_->button_save_1, &QPushButton::clicked, this, &DialogSettings::accept);
    connect(ui_->button_cancel_2, &QPushButton::clicked, this, &DialogSettings::reject);
}

// Defined here because unique_ptr needs the complete Ui::DialogSettings to delete it, and the
// header only declares that type.
DialogSettings::~DialogSettings() = default;

int DialogSettings::direction_index() const {
    return direction_group_->checkedId();
}

// Takes the stored direction minus 1. A stored 0 arrives as -1, finds no button and clears both,
// so direction_index returns -1 and the value goes back as 0.
void DialogSettings::set_direction_index(int index) {
    if (QAbstractButton* button = direction_group_->button(index)) {
        button->setChecked(true);
        return;
    }
    // No valid direction: neither button is checked.
    direction_group_->setExclusive(false);
    // An exclusive group does not let its checked button be unchecked, hence the switch to
    // non-exclusive around these two calls.
    ui_->direction_exit_1011->setChecked(false);
    ui_->direction_entry_1012->setChecked(false);
    direction_group_->setExclusive(true);
}

// Rows must stay in the order of channels_, since selected row numbers are used as indexes into
// it. Clearing the selection can call take_selected_row, which ignores an empty selection and so
// leaves the typed fields alone.
void DialogSettings::fill_channel_list() {
    QTableWidget* list = ui_->channel_list_1008;
    list->clearSelection();
    list->setRowCount(0);
    for (const records::AvtoChannelData& channel : channels_) {
        // The camera number goes along as the row's data, which select_camera searches for.
        append_row(list,
                   {QString::number(channel.camera), QString::fromStdString(channel.point_id),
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
    ui_->point_1010->setText(QString::fromStdString(it->point_id));
    set_direction_index(it->direction - 1);
}

// Text that is not a number, or one too large for an int, counts as not listed. Leading zeros make
// no difference: "007" finds camera 7.
std::vector<records::AvtoChannelData>::iterator DialogSettings::listed_camera() {
    bool ok = false;
    const int camera = ui_->camera_1009->text().toInt(&ok);
    if (!ok) return channels_.end();
    return std::find_if(channels_.begin(), channels_.end(),
                        [camera](const records::AvtoChannelData& c) { return c.camera == camera; });
}

bool DialogSettings::add_channel() {
    const auto refuse = [this](QWidget* field, const QString& reason) {
        show_add_refusal(this, field, reason);
        return false;
    };
    bool ok = false;
    const int camera = ui_->camera_1009->text().toInt(&ok);
    if (!ok || camera == 0) {
        return refuse(ui_->camera_1009, QStringLiteral("Введите номер камеры KIV (больше 0)."));
    }
    const std::string point_id = ui_->point_1010->text().toStdString();
    if (point_id.empty()) {
        return refuse(ui_->point_1010, QStringLiteral("Введите ID точки проезда."));
    }
    const int direction = direction_index() + 1;
    // The camera number is the key. With camera 5 listed as point A, direction 1, typing 5, A and
    // direction 2 changes that entry instead of adding a second one.
    if (const auto it = listed_camera(); it != channels_.end()) {
        if (it->point_id == point_id && it->direction == direction) {
            return refuse(
                ui_->camera_1009,
                QStringLiteral("Камера %1 уже есть в списке с этой точкой проезда.").arg(camera));
        }
        // The listed camera changed.
        it->point_id = point_id;
        it->direction = direction;
    } else {
        // Checked only for a new camera, so a listed one can still be changed when the list is
        // full.
        if (channels_.size() >= kMaxChannels) {
            return refuse(ui_->camera_1009,
                          QStringLiteral("В списке уже %1 каналов, больше сохранить нельзя.")
                              .arg(kMaxChannels));
        }
        records::AvtoChannelData channel;
        channel.camera = camera;
        channel.point_id = point_id;
        channel.direction = direction;
        channel.frame_offset = kNewChannelFrameOffset;
        channels_.push_back(channel);
    }
    // Rebuilding the table drops the selection; select_camera then puts it back on the channel
    // just added or changed.
    fill_channel_list();
    select_camera(camera);
    return true;
}

// A chosen direction alone does not count as input. Once a camera or point is entered, a differing
// direction is enough: a channel stored with direction 1 and shown with the second button checked
// compares 1 against 2 and is reported.
bool DialogSettings::fields_hold_unadded() {
    const QString camera_text = ui_->camera_1009->text().trimmed();
    const QString point_text = ui_->point_1010->text();
    if (camera_text.isEmpty() && point_text.isEmpty()) return false;
    const auto it = listed_camera();
    return it == channels_.end() || it->point_id != point_text.toStdString() ||
           it->direction != direction_index() + 1;
}

// Does nothing unless exactly one row is selected, so selecting several rows for deletion keeps
// what the fields hold.
void DialogSettings::take_selected_row() {
    const std::vector<int> rows = selected_rows(ui_->channel_list_1008, channels_.size());
    if (rows.size() != 1) return;
    const records::AvtoChannelData& channel = channels_[rows.front()];
    ui_->camera_1009->setText(QString::number(channel.camera));
    ui_->point_1010->setText(QString::fromStdString(channel.point_id));
    set_direction_index(channel.direction - 1);
}

void DialogSettings::delete_channels() {
    const std::vector<int> rows = selected_rows(ui_->channel_list_1008, channels_.size());
    // Fields that show a deleted channel are emptied: saving would otherwise
    // ask about adding it back.
    const auto shown = listed_camera();
    // Worked out before erasing, because erase invalidates the iterator. -1 stands for a camera
    // that is not listed and matches no row.
    const auto shown_row = shown == channels_.end() ? -1 : shown - channels_.begin();
    const bool shown_deleted = std::find(rows.begin(), rows.end(), shown_row) != rows.end();
    // Goes through the rows backwards so that an erase does not shift those still to come: with
    // rows 1 and 3, removing 3 first leaves 1 where it was.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        channels_.erase(channels_.begin() + *it);
    }
    if (shown_deleted) {
        ui_->camera_1009->clear();
        ui_->point_1010->clear();
    }
    fill_channel_list();
}

// Works in two passes: the first checks both fields, the second stores them. With 30 days and an
// excessive free space value, the days are not stored either.
bool DialogSettings::read_retention() {
    struct Field {
        QLineEdit* edit;
        int32_t max;
        // Refers to a member of switches_, so assigning to it in the second pass changes the
        // working copy directly.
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
            // open() returns at once instead of waiting for an answer, so the box is allocated on
            // the heap and deletes itself when closed.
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
    if (fields_hold_unadded()) {
        const QString row = QStringLiteral("Канал камеры %1").arg(ui_->camera_1009->text());
        switch (ask_unadded_row(this, row)) {
            case QMessageBox::Yes:
                // A refused addition keeps the dialog open so that the fields can be corrected.
                if (!add_channel()) return;
                break;
            case QMessageBox::No:
                break;
            // Any other answer goes back to editing and saves nothing.
            default:
                return;
        }
    }
    records::ZoltServer server;
    server.host = ui_->address_1004->text().toStdString();
    bool ok = false;
    server.port = ui_->port_1005->text().toInt(&ok);
    // An empty port, or one too large for an int, is stored as 0.
    if (!ok) server.port = 0;
    server.user_name = ui_->operator_1006->text().toStdString();
    server.user_pass = ui_->password_1007->text().toStdString();
    if (servers_.empty()) {
        servers_.push_back(server);
    } else {
        // The members are copied one at a time so that anything else the first entry holds, and
        // the entries after it, stay as they were.
        records::ZoltServer& first = servers_.front();
        first.host = server.host;
        first.port = server.port;
        first.user_name = server.user_name;
        first.user_pass = server.user_pass;
    }
    switches_.save_plate_text = ui_->save_text_1027->isChecked();
    switches_.save_plate_images = ui_->save_images_1028->isChecked();

    // From here on nothing can return early, so the three objects are replaced together.
    servers_target_ = servers_;
    channels_target_ = channels_;
    switches_target_ = switches_;
    QDialog::accept();
}

}  // namespace kiv2zolt::ui
