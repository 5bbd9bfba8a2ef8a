/*
 * Builds icons and pictures from the compiled-in resources on each call, without caching. Every
 * loader first goes through init_resources(), directly or through another loader, since the ":/"
 * paths resolve only after registration. The pixmaps need the application object to exist.
 */
#include "gateway/ui/resources.h"

#include <QImage>
#include <QPainter>
#include <QtGlobal>
#include <algorithm>

// Q_INIT_RESOURCE must be used outside of any namespace.
static void init_kiv_ui_resources() {
    Q_INIT_RESOURCE(kiv_ui);
}

namespace kiv2zolt::ui {

void init_resources() {
    // The static's initialiser runs once, on the first call, even if several threads arrive
    // together; later calls do nothing.
    static const bool done = (init_kiv_ui_resources(), true);
    (void)done;
}

QIcon program_icon() {
    init_resources();
    QIcon icon;
    for (int size : {16, 24, 32, 48, 256}) {
        icon.addFile(QStringLiteral(":/icons/program_%1.png").arg(size), QSize(size, size));
    }
    return icon;
}

QIcon notification_icon() {
    return program_icon();
}

QIcon notification_alert_icon() {
    init_resources();
    QIcon icon;
    for (int size : {16, 24, 32, 48, 256}) {
        QPixmap image(QStringLiteral(":/icons/program_%1.png").arg(size));
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        // The mark scales with the image: at 16 pixels it is 8 wide and starts at (8, 8), at 48 it
        // is 24 wide.
        const int mark = std::max(6, size / 2);
        const QRectF dot(size - mark, size - mark, mark - 0.5, mark - 0.5);
        painter.setPen(QPen(Qt::white, std::max(1.0, size / 16.0)));
        painter.setBrush(QColor(220, 0, 0));
        painter.drawEllipse(dot);
        // Painting must end before the pixmap is copied into the icon.
        painter.end();
        icon.addPixmap(image);
    }
    return icon;
}

QPixmap disconnected_picture() {
    init_resources();
    return QPixmap(QStringLiteral(":/bitmaps/disconnected_132.bmp"));
}

QPixmap connected_picture() {
    init_resources();
    return QPixmap(QStringLiteral(":/bitmaps/connected_133.bmp"));
}

QPixmap partly_connected_picture() {
    // In a 32-bit format pixel() and setPixel() both work with colours; in a palette format
    // setPixel() would take a colour table index.
    QImage image = connected_picture().toImage().convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // Only exact pure green is replaced; any other shade stays.
            if (image.pixel(x, y) == qRgb(0, 255, 0)) image.setPixel(x, y, qRgb(255, 255, 0));
        }
    }
    return QPixmap::fromImage(image);
}

}  // namespace kiv2zolt::ui
