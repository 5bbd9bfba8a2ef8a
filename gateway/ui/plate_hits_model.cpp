/*
 * Serves a growing vector of search hits to Qt views: append() and clear() change it between the
 * begin/end calls that tell attached views, and rowCount(), data() and headerData() answer from
 * it. Display and sort keys come out of the same data() call and differ only for the time column.
 */
#include "gateway/ui/plate_hits_model.h"

#include <iterator>

#include "gateway/records/plate_hit_text.h"

namespace kiv2zolt::ui {

namespace {

// The order here is the column order on screen; kColumns stays last because columnCount() returns
// it as the count.
enum Column { kTime, kCamera, kPlate, kColumns };

}  // namespace

int PlateHitsModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is a cell, and cells of a flat table have no children, hence 0.
    return parent.isValid() ? 0 : static_cast<int>(hits_.size());
}

int PlateHitsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumns;
}

QVariant PlateHitsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const records::PlateHit& hit = hits_[static_cast<std::size_t>(index.row())];
    // 2024-03-05 07:08:09 becomes 2024030507 after the hour, then 20240305070809. The LL keeps the
    // arithmetic in 64 bits, as this exceeds a 32-bit int.
    if (role == sort_role && index.column() == kTime) {
        // The time in an order that sorts as a number; the other columns
        // sort by what they show.
        return (((hit.year * 100LL + hit.month) * 100 + hit.day) * 100 + hit.hour) * 10000 +
               hit.minute * 100 + hit.second;
    }
    if (role == Qt::DisplayRole || role == sort_role) {
        switch (index.column()) {
            case kTime:
                return QString::fromStdString(records::hit_time_text(hit));
            case kCamera:
                return hit.camera;
            case kPlate:
                return QString::fromStdString(hit.plate);
            default:
                return {};
        }
    }
    if (role == Qt::TextAlignmentRole) {
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    }
    return {};
}

QVariant PlateHitsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    switch (section) {
        case kTime:
            return QStringLiteral("Дата и время");
        case kCamera:
            return QStringLiteral("Камера");
        case kPlate:
            return QStringLiteral("Номер");
        default:
            return {};
    }
}

void PlateHitsModel::append(std::vector<records::PlateHit> hits) {
    // An empty batch would announce a last row before the first, which beginInsertRows() does not
    // allow.
    if (hits.empty()) return;
    const int first = rowCount();
    // Both ends are inclusive: 3 hits added to 10 rows announce 10 to 12. The announcement must
    // precede the change of hits_.
    beginInsertRows({}, first, first + static_cast<int>(hits.size()) - 1);
    hits_.insert(hits_.end(), std::make_move_iterator(hits.begin()),
                 std::make_move_iterator(hits.end()));
    endInsertRows();
}

void PlateHitsModel::clear() {
    beginResetModel();
    hits_.clear();
    endResetModel();
}

}  // namespace kiv2zolt::ui
