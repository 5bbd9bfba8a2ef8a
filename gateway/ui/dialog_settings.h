// The program settings dialog: the access-control server (only the first
// entry of the list is edited), the recognition channels, the two archive
// switches and the archive's retention (days kept, free space kept). It works on copies; the
// caller's objects change only on "Сохранить", and the caller saves them and applies them.
//
// Enter in the camera or point field (or on a direction) adds the channel;
// selecting a row puts it into those fields to be changed; Delete removes the
// selected rows.
#pragma once

#include <QDialog>
#include <memory>
#include <vector>

#include "gateway/records/settings_file.h"

namespace Ui {
class DialogSettings;
}
class QButtonGroup;

namespace kiv2zolt::ui {

class DialogSettings : public QDialog {
    Q_OBJECT
  public:
    // The channel list holds at most this many entries (the settings file reads
    // back no more); further additions are refused like any other invalid one.
    static constexpr std::size_t kMaxChannels = 32;

    DialogSettings(std::vector<records::ZoltServer>& servers,
                   std::vector<records::AvtoChannelData>& channels,
                   records::AdditionalSettings& switches, QWidget* parent = nullptr);
    ~DialogSettings() override;

    // "Добавить": a channel from the camera, point and direction controls; a
    // listed camera takes the new point id and direction. Refused, with the
    // reason shown, for camera 0 (or not a number), an empty point id, a
    // camera listed with that point and direction already, or a full list.
    // False when refused.
    bool add_channel();
    // "Удалить": removes every selected channel.
    void delete_channels();
    // "Сохранить": copies the working lists into the caller's objects. A
    // channel typed into the fields but not added is asked about first. A
    // retention value out of its range (0..36500 days, 0..1,000,000 MiB)
    // keeps the dialog open with a warning and changes nothing; an empty
    // field means 0.
    void accept() override;

    const std::vector<records::AvtoChannelData>& working_channels() const { return channels_; }

  private:
    void fill_channel_list();
    void select_camera(int camera);
    // The channel of the camera field, or the end of the list.
    std::vector<records::AvtoChannelData>::iterator listed_camera();
    // True when the fields hold a channel "Добавить" would still add or change.
    bool fields_hold_unadded();
    void take_selected_row();
    int direction_index() const;  // -1 when no radio button is checked
    void set_direction_index(int index);
    // Takes the two retention fields into switches_; false (with a warning
    // shown) when one is out of range.
    bool read_retention();

    std::unique_ptr<Ui::DialogSettings> ui_;
    QButtonGroup* direction_group_;

    std::vector<records::ZoltServer>& servers_target_;
    std::vector<records::AvtoChannelData>& channels_target_;
    records::AdditionalSettings& switches_target_;

    std::vector<records::ZoltServer> servers_;
    std::vector<records::AvtoChannelData> channels_;
    records::AdditionalSettings switches_;
};

}  // namespace kiv2zolt::ui
