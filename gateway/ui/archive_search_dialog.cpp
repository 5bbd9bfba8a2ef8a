/*
 * Lets the user search the archive for plates, look at the picture of a hit and export the list as
 * CSV. The form's fields become a query for ArchiveSearch, whose signals fill the model batch by
 * batch, move the progress bar and finally write the status line. The table shows that model
 * through a sorting proxy, so rows taken from the view must be mapped back before they index the
 * hits. Buttons follow the search state through set_searching(), which also reads the row count
 * and so has to run after the model has changed.
 */
#include "gateway/ui/archive_search_dialog.h"

#include <QDate>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QImageReader>
#include <QLocale>
#include <QMessageBox>
#include <QRegularExpressionValidator>
#include <QSaveFile>
#include <QSortFilterProxyModel>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTreeView>
#include <algorithm>
#include <iterator>

#include "gateway/records/plate_hit_text.h"
#include "gateway/ui/archive_search.h"
#include "gateway/ui/plate_hits_model.h"
#include "ui_archive_search_dialog.h"

namespace kiv2zolt::ui {

namespace {

// Packs a date into one number whose order is the order of the dates: 5 March 2024 gives 2024 *
// 10000 + 3 * 100 + 5 = 20240305. The check for a reversed period in start_search() relies on
// this.
records::DateKey date_key(const QDate& date) {
    return date.year() * 10000 + date.month() * 100 + date.day();
}

// Wide enough for a date of the field's format in its font, with the pop-up
// button beside it: the field's own hint leaves the last digit under the
// frame with some fonts and resolutions.
void fit_date_field(QDateEdit* field) {
    // Digits can differ in width, so the date is measured once with each digit in every place, for
    // example 77.77.7777, and the widest result counts. The sample date has a two-digit day and
    // month, so a format without leading zeros is measured at its full length too.
    const QFontMetrics metrics = field->fontMetrics();
    int text = 0;
    for (const QChar digit : QStringLiteral("0123456789")) {
        const QString date = QDate(2000, 12, 28).toString(field->displayFormat());
        QString sample = date;
        for (QChar& c : sample) {
            if (c.isDigit()) c = digit;
        }
        text = std::max(text, metrics.horizontalAdvance(sample));
    }
    // The edit inside keeps a margin on both sides and room for the cursor.
    const int inner = text + 2 * metrics.averageCharWidth();
    QStyleOptionComboBox option;
    option.initFrom(field);
    option.editable = true;
    // The style adds the frame and the button of an editable combo box to the inner size; the
    // field's own hint stays the lower limit.
    const QSize size = field->style()->sizeFromContents(QStyle::CT_ComboBox, &option,
                                                        QSize(inner, metrics.height()), field);
    field->setMinimumWidth(std::max(size.width(), field->sizeHint().width()));
}

// A file size as the file dialog shows it, in Russian units.
QString size_text(const QLocale& locale, qint64 bytes) {
    if (bytes < 1024) return QStringLiteral("%1 байт").arg(locale.toString(bytes));
    const char16_t* units[] = {u"КБ", u"МБ", u"ГБ", u"ТБ"};
    double value = static_cast<double>(bytes) / 1024;
    std::size_t unit = 0;
    // 1536 bytes become 1.5 of the first unit, and 1048576 bytes are divided twice to give 1.0 of
    // the second. The test on the unit keeps the index inside the table, so sizes beyond the last
    // unit just show a larger number in it.
    while (value >= 1024 && unit + 1 < std::size(units)) {
        value /= 1024;
        ++unit;
    }
    return QStringLiteral("%1 %2").arg(locale.toString(value, 'f', 1),
                                       QString::fromUtf16(units[unit]));
}

// The file dialog's size, type and date columns in the program's locale:
// the file model writes them in the system's locale and in English.
class LocalFileColumns : public QIdentityProxyModel {
  public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex& index, int role) const override {
        const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
        // Only the displayed text of the columns after the name is replaced; icons, alignment and
        // other roles come from the file model unchanged. The cast gives null while no file model
        // is set as the source.
        if (role != Qt::DisplayRole || files == nullptr || index.column() == 0) {
            return QIdentityProxyModel::data(index, role);
        }
        // The file model's own methods understand only its own indexes, so the proxy's index must
        // be mapped before any of them is called.
        const QModelIndex source = mapToSource(index);
        const QLocale locale;
        switch (index.column()) {
            case 1:
                return files->isDir(source) ? QString() : size_text(locale, files->size(source));
            case 2: {
                if (files->isDir(source)) return QStringLiteral("Папка");
                // The suffix is what follows the last dot, so an archive named a.tar.gz is
                // labelled with GZ.
                const QString suffix = files->fileInfo(source).suffix();
                return suffix.isEmpty() ? QStringLiteral("Файл")
                                        : QStringLiteral("Файл %1").arg(suffix.toUpper());
            }
            case 3:
                return locale.toString(files->lastModified(source), QLocale::ShortFormat);
            default:
                return QIdentityProxyModel::data(index, role);
        }
    }
};

}  // namespace

ArchiveSearchDialog::ArchiveSearchDialog(std::string home, QWidget* parent,
                                         ArchiveSearch::SearchFunction search)
    : QDialog(parent),
      ui_(std::make_unique<Ui::ArchiveSearchDialog>()),
      home_(std::move(home)),
      model_(new PlateHitsModel(this)),
      sorted_(new QSortFilterProxyModel(this)),
      // One more than is shown, so that a search with more hits says so.
      search_(new ArchiveSearch(this, std::move(search), kMaxRows + 1)) {
    ui_->setupUi(this);
    sorted_->setSourceModel(model_);
    // Sorting compares the values of this role instead of the displayed text; as text, 02.01.2025
    // would come before 31.12.2024.
    sorted_->setSortRole(PlateHitsModel::sort_role);
    ui_->results_view->setModel(sorted_);
    ui_->results_view->setSortingEnabled(true);
    ui_->results_view->sortByColumn(0, Qt::AscendingOrder);
    // Rows as high as their text, as in the settings lists.
    QHeaderView* rows = ui_->results_view->verticalHeader();
    rows->setMinimumSectionSize(ui_->results_view->fontMetrics().height() + 4);
    rows->setDefaultSectionSize(ui_->results_view->fontMetrics().height() + 4);
    // Needs the model set on the view above: a header without columns ignores the widths it is
    // given.
    fit_columns();
    fit_date_field(ui_->from_date);
    fit_date_field(ui_->to_date);
    set_export_folder(QString());
    ui_->picture_label->installEventFilter(this);
    // Nine digits at most keep the number below the limit of a 32-bit int (999999999 against
    // 2147483647). The field may stay empty, which start_search() takes as no camera filter.
    ui_->camera_edit->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{1,9}")), this));
    const QDate today = QDate::currentDate();
    ui_->from_date->setDate(today);
    ui_->to_date->setDate(today);
    // A range of 0 to 0 would turn the bar into a moving busy indicator, so an idle bar has the
    // range 0 to 1 and the value 0.
    ui_->progress_bar->setRange(0, 1);
    ui_->progress_bar->setValue(0);
    ui_->picture_label->setText(QStringLiteral("Выберите номер в списке"));

    connect(ui_->from_check, &QCheckBox::toggled, ui_->from_date, &QWidget::setEnabled);
    connect(ui_->to_check, &QCheckBox::toggled, ui_->to_date, &QWidget::setEnabled);
    connect(ui_->find_button, &QPushButton::clicked, this, &ArchiveSearchDialog::start_search);
    connect(ui_->plate_edit, &QLineEdit::returnPressed, this, &ArchiveSearchDialog::start_search);
    connect(ui_->cancel_button, &QPushButton::clicked, this, &ArchiveSearchDialog::cancel_search);
    connect(ui_->export_button, &QPushButton::clicked, this,
            &ArchiveSearchDialog::choose_export_file);
    connect(ui_->close_button, &QPushButton::clicked, this, &QDialog::reject);
    // setModel() gives the view a new selection model, so this connection has to come after it;
    // made earlier, it would miss the rows the user selects.
    connect(ui_->results_view->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &ArchiveSearchDialog::show_selected_picture);
    connect(search_, &ArchiveSearch::hits_found, this, &ArchiveSearchDialog::add_hits);
    connect(search_, &ArchiveSearch::progress, this, &ArchiveSearchDialog::show_progress);
    connect(search_, &ArchiveSearch::finished, this, &ArchiveSearchDialog::search_done);
}

// The search object is a child of the dialog and goes with it; its destructor cancels a running
// search and waits for the thread, so destroying the dialog can take as long as the search needs
// to notice.
ArchiveSearchDialog::~ArchiveSearchDialog() = default;

void ArchiveSearchDialog::fit_columns() {
    // Wide enough for the longest text a column can hold and for its title;
    // the plate takes the rest.
    QTableView* view = ui_->results_view;
    QHeaderView* header = view->horizontalHeader();
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The last column takes the remaining width, so only the two columns before it get a fixed
    // one.
    header->setStretchLastSection(true);
    const int padding = 2 * style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header) +
                        view->fontMetrics().averageCharWidth() * 2;
    const auto width = [&](int column, const QString& widest_cell) {
        const QString title = model_->headerData(column, Qt::Horizontal).toString();
        return std::max(header->fontMetrics().horizontalAdvance(title),
                        view->fontMetrics().horizontalAdvance(widest_cell)) +
               padding;
    };
    view->setColumnWidth(0, width(0, QStringLiteral("00.00.0000 00:00:00")));
    view->setColumnWidth(1, width(1, QStringLiteral("0000")));
}

bool ArchiveSearchDialog::searching() const {
    return search_->running();
}

// Checks the input completely before touching the running search or the list. A date whose box is
// not ticked leaves that end of the period open. Return in the plate field can lead here while a
// search is still running; ArchiveSearch::start() then stops the old one and drops its late
// reports, so they cannot land in the cleared list.
void ArchiveSearchDialog::start_search() {
    records::PlateQuery query;
    query.fragment = ui_->plate_edit->text().trimmed().toStdString();
    if (ui_->from_check->isChecked()) query.from = date_key(ui_->from_date->date());
    if (ui_->to_check->isChecked()) query.to = date_key(ui_->to_date->date());
    // Equal dates pass and ask for a single day.
    if (query.from && query.to && *query.from > *query.to) {
        refuse(QStringLiteral("Дата «С» позже даты «По»."));
        return;
    }
    const QString camera = ui_->camera_edit->text().trimmed();
    if (!camera.isEmpty()) {
        bool ok = false;
        query.camera = camera.toInt(&ok);
        // The validator limits only what is typed, not text set by code, so the conversion is
        // still checked.
        if (!ok) {
            refuse(QStringLiteral("Камера — это номер камеры."));
            return;
        }
    }
    clear_results();
    ui_->status_label->setText(QStringLiteral("Поиск…"));
    set_searching(true);
    search_->start(home_, query);
}

void ArchiveSearchDialog::clear_results() {
    model_->clear();
    truncated_ = false;
    // Comes after the model is emptied, so that it finds no valid row, drops the old picture and
    // shows the prompt again.
    show_selected_picture();
    ui_->progress_bar->setRange(0, 1);
    ui_->progress_bar->setValue(0);
}

void ArchiveSearchDialog::refuse(const QString& reason) {
    // What is still on screen would pass for the answer to the query that was
    // just refused.
    search_->abandon();
    clear_results();
    // Follows clear_results() because the export button depends on the row count, which must be 0
    // by now.
    set_searching(false);
    ui_->status_label->setText(reason);
}

void ArchiveSearchDialog::cancel_search() {
    // Only asks the search to stop. The buttons change back when its final report reaches
    // search_done(), and hits delivered until then are still added.
    search_->cancel();
}

void ArchiveSearchDialog::set_searching(bool on) {
    ui_->find_button->setEnabled(!on);
    ui_->cancel_button->setEnabled(on);
    ui_->export_button->setEnabled(!on && model_->rowCount() > 0);
}

void ArchiveSearchDialog::add_hits(std::vector<records::PlateHit> hits) {
    // Never negative, because each batch is cut to fit. With room for 3 and 5 hits arriving, 3 are
    // added and the list counts as truncated. A search that finds exactly kMaxRows hits is not
    // truncated; the one extra hit the search may report is what reveals that there are more.
    const std::size_t room = static_cast<std::size_t>(kMaxRows - model_->rowCount());
    if (hits.size() > room) {
        hits.resize(room);
        truncated_ = true;
        search_->cancel();
    }
    const bool first = model_->rowCount() == 0;
    model_->append(std::move(hits));
    // Selecting the first row of the first batch makes it current and so shows its picture. Later
    // batches leave the selection alone, even when sorting puts their rows above it.
    if (first && model_->rowCount() > 0) ui_->results_view->selectRow(0);
}

void ArchiveSearchDialog::show_progress(int done, int total) {
    ui_->progress_bar->setRange(0, std::max(total, 1));
    // With no days to search the bar is shown full, at 1 of 1, instead of empty or busy.
    ui_->progress_bar->setValue(total > 0 ? done : 1);
}

void ArchiveSearchDialog::search_done(const records::SearchSummary& summary) {
    // All hits were queued before the final report, so the row count that decides about the export
    // button is complete here.
    set_searching(false);
    const int shown = model_->rowCount();
    QString text;
    // Tested before the cancelled flag: reaching the limit itself cancels the search, and the user
    // should read that the list was cut, not that the search was stopped.
    if (truncated_) {
        text = QStringLiteral("Показаны первые %1 найденных номеров; уточните поиск.").arg(shown);
    } else if (shown == 0) {
        text = summary.cancelled ? QStringLiteral("Поиск остановлен, ничего не найдено.")
                                 : QStringLiteral("Ничего не найдено.");
    } else {
        text = QStringLiteral("Найдено номеров: %1.").arg(shown);
        if (summary.cancelled) text += QStringLiteral(" Поиск остановлен.");
    }
    // Left out after a cancelled search, which includes one ended by an exception: a missing day
    // count says nothing about the archive then.
    if (summary.days == 0 && !summary.cancelled) {
        text += QStringLiteral(" В архиве нет журналов за эти дни.");
    }
    if (summary.skipped_lines > 0) {
        text += QStringLiteral(" Пропущено строк журнала: %1.").arg(summary.skipped_lines);
    }
    if (summary.unreadable_days > 0) {
        text += QStringLiteral(" Не удалось прочитать журналов: %1.").arg(summary.unreadable_days);
    }
    if (!summary.changed_journals.empty()) {
        text += QStringLiteral(
                    " Журналов, укоротившихся во время поиска: %1 (прочитаны до места "
                    "обрыва).")
                    .arg(summary.changed_journals.size());
    }
    ui_->status_label->setText(text);
    // Emitted last, so that receivers find the buttons, the list and the status text in their
    // final state.
    emit search_finished(summary);
}

void ArchiveSearchDialog::show_selected_picture() {
    QLabel* label = ui_->picture_label;
    // Everything is reset first, so each early return below leaves no trace of the previous
    // picture, and shown_picture_ names a file only while its picture is displayed.
    shown_picture_.clear();
    picture_ = QImage();
    label->setPixmap(QPixmap());
    const QModelIndex current =
        sorted_->mapToSource(ui_->results_view->selectionModel()->currentIndex());
    // The row indexes the hits directly, so it is checked against the model first; an invalid
    // current index stays invalid when mapped.
    if (!current.isValid() || current.row() >= model_->rowCount()) {
        label->setText(QStringLiteral("Выберите номер в списке"));
        return;
    }
    const records::PlateHit& hit = model_->hits()[static_cast<std::size_t>(current.row())];
    if (hit.picture.empty()) {
        label->setText(QStringLiteral("Снимок не сохранён"));
        return;
    }
    const QString path = QString::fromStdString(hit.picture);
    QImageReader reader(path);
    // Applies the orientation stored in the picture file, which the reader ignores by default.
    reader.setAutoTransform(true);
    picture_ = reader.read();
    if (picture_.isNull()) {
        label->setText(QStringLiteral("Не удалось открыть снимок"));
        return;
    }
    shown_picture_ = path;
    show_scaled_picture();
}

void ArchiveSearchDialog::show_scaled_picture() {
    // The label can be resized while no picture is loaded, so this is a normal case.
    if (picture_.isNull()) return;
    QLabel* label = ui_->picture_label;
    // Scales from the full-size picture each time, so repeated resizing does not add up losses. An
    // 800 x 600 picture in a 400 x 400 label becomes 400 x 300.
    label->setPixmap(QPixmap::fromImage(picture_.scaled(
        label->contentsRect().size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

bool ArchiveSearchDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui_->picture_label && event->type() == QEvent::Resize) show_scaled_picture();
    // The event is only observed; the label still handles its own resize.
    return QDialog::eventFilter(watched, event);
}

void ArchiveSearchDialog::set_export_folder(const QString& folder) {
    export_folder_ = folder.isEmpty() ? QDir::homePath() : folder;
}

// Writes the rows in the order the view shows them, going through the proxy for each. QSaveFile
// collects the data in a temporary file and replaces the target only in commit(), so a failed open
// or write leaves an existing file as it was. `error` may be null and is set only on failure.
bool ArchiveSearchDialog::export_csv(const QString& path, QString* error) const {
    QSaveFile file(path);
    std::string text = records::csv_header();
    for (int row = 0; row < sorted_->rowCount(); ++row) {
        const int source = sorted_->mapToSource(sorted_->index(row, 0)).row();
        text += records::csv_row(model_->hits()[static_cast<std::size_t>(source)]);
    }
    // Opened without the text flag, so line ends are written exactly as the CSV functions made
    // them; a short write counts as failure and skips the commit.
    const bool ok = file.open(QIODevice::WriteOnly) &&
                    file.write(text.data(), static_cast<qint64>(text.size())) ==
                        static_cast<qint64>(text.size()) &&
                    file.commit();
    if (!ok && error != nullptr) *error = file.errorString();
    return ok;
}

void ArchiveSearchDialog::choose_export_file() {
    QFileDialog dialog(this, QStringLiteral("Экспорт CSV"),
                       QDir(export_folder_).filePath(QStringLiteral("plates.csv")),
                       QStringLiteral("CSV (*.csv)"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // Qt's own dialog: its size and date columns are made as wide as what they show.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setProxyModel(new LocalFileColumns(&dialog));
    auto* files = dialog.findChild<QTreeView*>();
    auto* folder = dialog.findChild<QFileSystemModel*>();
    if (files != nullptr && folder != nullptr) {
        // The texts are known only once a folder has been read, so the widths are fitted after
        // each load. The name column is left out.
        connect(folder, &QFileSystemModel::directoryLoaded, files, [files] {
            for (int column = 1; column < files->model()->columnCount(); ++column) {
                files->resizeColumnToContents(column);
            }
        });
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    const QString path = dialog.selectedFiles().constFirst();
    // Remembered before writing, so the next export starts in this folder even if this one fails.
    export_folder_ = QFileInfo(path).absolutePath();
    QString error;
    if (!export_csv(path, &error)) {
        QMessageBox::warning(this, QStringLiteral("Экспорт CSV"),
                             QStringLiteral("Не удалось записать файл %1: %2").arg(path, error));
        return;
    }
    // The proxy has no filter, so the model's row count equals the number of rows written.
    ui_->status_label->setText(
        QStringLiteral("Сохранено номеров: %1 в файл %2.").arg(model_->rowCount()).arg(path));
}

}  // namespace kiv2zolt::ui
