#include "gateway/ui/dialog_units.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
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
// What the window manager adds around a window (title bar, borders), and the
// smallest font a window is shrunk to.
const QSize kFrameAllowance(16, 40);
constexpr double kSmallestPointSize = 5.0;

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
    DialogUnits units(window->font());
    const auto design_size = [window](const DialogUnits& u) {
        return QSize(u.to_pixels_x(window->width()), u.to_pixels_y(window->height()));
    };
    // A window larger than the screen it opens on (a small screen at a large
    // scale) is drawn with a smaller font, so that every control stays on it.
    const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (screen != nullptr) {
        const QSize room = screen->availableGeometry().size() - kFrameAllowance;
        QFont font = window->font();
        while (font.pointSizeF() > kSmallestPointSize &&
               (design_size(units).width() > room.width() ||
                design_size(units).height() > room.height())) {
            font.setPointSizeF(font.pointSizeF() - 0.5);
            units = DialogUnits(font);
        }
        if (font != window->font()) window->setFont(font);
    }
    for (QObject* child : window->children()) {
        auto* control = qobject_cast<QWidget*>(child);
        if (control == nullptr || control->isWindow()) continue;
        control->setGeometry(units.to_pixels(control->geometry()));
    }
    window->setFixedSize(design_size(units));
    return units;
}

void fit_on_screen(QWidget* window) {
    const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    const QSize room = screen->availableGeometry().size() - kFrameAllowance;
    window->resize(window->size().boundedTo(room).expandedTo(window->minimumSizeHint()));
}

}  // namespace kiv2zolt::ui
