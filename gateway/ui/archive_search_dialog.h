// "Архив": finds plates in the archive's journals (plate fragment with
// look-alike letters, optional dates and camera). The search runs on a
// worker thread; its hits stream into the table while a progress bar shows
// the days searched, and "Остановить" ends it early. A header click sorts
// the hits (by time at first). Selecting a row shows the plate's picture,
// scaled to the room the dialog gives it with its proportions kept;
// "Экспорт CSV" writes the hits shown, in the order shown, as UTF-8 CSV.
// Window thread only.
#pragma once

#include <QDialog>
#include <QImage>
#include <QString>
#include <memory>
#include <string>
#include <vector>

#include "gateway/records/plate_search.h"
#include "gateway/ui/archive_search.h"

namespace Ui {
class ArchiveSearchDialog;
}

class QSortFilterProxyModel;

namespace kiv2zolt::ui {

class PlateHitsModel;

class ArchiveSearchDialog : public QDialog {
    Q_OBJECT
  public:
    // At most this many hits are shown; a search that finds more stops there.
    static constexpr int kMaxRows = 100000;

    // `home`: the folder that holds the archive folder "plates".
    // `search`: what runs the search (the archive's journals when empty).
    explicit ArchiveSearchDialog(std::string home, QWidget* parent = nullptr,
                                 ArchiveSearch::SearchFunction search = {});
    ~ArchiveSearchDialog() override;

    // "Найти": a new search with the entered filters (a running one ends).
    // Invalid filters are reported in the status line and start nothing; the
    // results and the progress of an earlier search are cleared either way.
    void start_search();
    // "Остановить".
    void cancel_search();
    bool searching() const;

    // Writes the hits shown, with a header row; false (and why, in `error`)
    // when the file cannot be written, in which case an existing file is
    // left as it was.
    bool export_csv(const QString& path, QString* error = nullptr) const;

    const PlateHitsModel* hits() const { return model_; }
    // The folder the export's file dialog opens in: the one last written to,
    // at first the one given here (the user's home folder when empty).
    void set_export_folder(const QString& folder);
    const QString& export_folder() const { return export_folder_; }
    // The picture file shown for the selected row; empty when none is shown.
    const QString& shown_picture() const { return shown_picture_; }

  signals:
    // After every search, also a stopped one.
    void search_finished(const kiv2zolt::records::SearchSummary& summary);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void fit_columns();
    void clear_results();
    void refuse(const QString& reason);
    void show_scaled_picture();
    void add_hits(std::vector<records::PlateHit> hits);
    void show_progress(int done, int total);
    void search_done(const records::SearchSummary& summary);
    void show_selected_picture();
    void choose_export_file();
    void set_searching(bool on);

    std::unique_ptr<Ui::ArchiveSearchDialog> ui_;
    std::string home_;
    PlateHitsModel* model_;
    QSortFilterProxyModel* sorted_;  // what the table shows
    ArchiveSearch* search_;
    QString shown_picture_;
    QImage picture_;  // unscaled, of shown_picture_
    QString export_folder_;
    bool truncated_ = false;
};

}  // namespace kiv2zolt::ui
