#include "gateway/ui/resources.h"

#include <QtGlobal>

// Q_INIT_RESOURCE must be used outside of any namespace.
static void init_kiv_ui_resources() {
    Q_INIT_RESOURCE(kiv_ui);
}

namespace kiv2zolt::ui {

void init_resources() {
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

QPixmap disconnected_picture() {
    init_resources();
    return QPixmap(QStringLiteral(":/bitmaps/disconnected_132.bmp"));
}

QPixmap connected_picture() {
    init_resources();
    return QPixmap(QStringLiteral(":/bitmaps/connected_133.bmp"));
}

}  // namespace kiv2zolt::ui
