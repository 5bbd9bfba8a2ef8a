#include "gateway/ui/picture_control.h"

#include <QMetaObject>
#include <QPainter>
#include <cstring>

namespace kiv2zolt::ui {

PictureControl::PictureControl(QWidget* parent) : QFrame(parent) {
    setFrameShape(QFrame::Box);
    setFrameShadow(QFrame::Plain);
    setLineWidth(1);
    QPalette p = palette();
    p.setColor(QPalette::WindowText, Qt::black);
    setPalette(p);
}

void PictureControl::show_picture(const unsigned char* bgr, int width, int height) {
    if (bgr == nullptr || width <= 0 || height <= 0) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The image is reused while its size stays; a copy still held by a
        // paint in progress makes scanLine() detach instead of waiting.
        if (image_.width() != width || image_.height() != height) {
            image_ = QImage(width, height, QImage::Format_BGR888);
            if (image_.isNull()) return;  // out of memory: keep nothing
        }
        const std::size_t row_bytes = static_cast<std::size_t>(width) * 3;
        for (int y = 0; y < height; ++y) {
            std::memcpy(image_.scanLine(y), bgr + row_bytes * y, row_bytes);
        }
    }
    // One queued repaint at a time; a later picture is painted by it as well.
    if (!repaint_pending_.exchange(true)) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                repaint_pending_.store(false);
                update();
            },
            Qt::QueuedConnection);
    }
}

QImage PictureControl::picture() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return image_;
}

void PictureControl::paintEvent(QPaintEvent* event) {
    const QImage image = picture();
    if (!image.isNull()) {
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(contentsRect(), image);
    }
    QFrame::paintEvent(event);
}

}  // namespace kiv2zolt::ui
