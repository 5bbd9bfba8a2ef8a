#include "gateway/ui/dialog_units.h"

#include <QFontMetrics>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace kiv2zolt::ui {

namespace {

// The average character width is taken over the Latin letters, rounded to
// the nearest pixel, as the templates' platform does.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr int kAlphabetLength = 52;
constexpr double kReferenceCharWidth = 6.0;

int scaled(int units, int base, int divisor) {
    return static_cast<int>(std::lround(static_cast<double>(units) * base / divisor));
}

}  // namespace

DialogUnits::DialogUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    const int alphabet = metrics.horizontalAdvance(QString::fromLatin1(kAlphabet));
    char_width_ = std::max(1, (alphabet / (kAlphabetLength / 2) + 1) / 2);
    char_height_ = std::max(1, metrics.height());
}

int DialogUnits::to_pixels_x(int units) const {
    return scaled(units, char_width_, 4);
}

int DialogUnits::to_pixels_y(int units) const {
    return scaled(units, char_height_, 8);
}

QRect DialogUnits::to_pixels(const QRect& units) const {
    const int left = to_pixels_x(units.x());
    const int top = to_pixels_y(units.y());
    const int right = to_pixels_x(units.x() + units.width());
    const int bottom = to_pixels_y(units.y() + units.height());
    return QRect(left, top, right - left, bottom - top);
}

int DialogUnits::scale_reference_width(int pixels) const {
    return static_cast<int>(std::lround(pixels * char_width_ / kReferenceCharWidth));
}

DialogUnits apply_dialog_units(QWidget* window) {
    const DialogUnits units(window->font());
    for (QObject* child : window->children()) {
        auto* control = qobject_cast<QWidget*>(child);
        if (control == nullptr || control->isWindow()) continue;
        control->setGeometry(units.to_pixels(control->geometry()));
    }
    const QSize size(units.to_pixels_x(window->width()), units.to_pixels_y(window->height()));
    window->setFixedSize(size);
    return units;
}

}  // namespace kiv2zolt::ui
