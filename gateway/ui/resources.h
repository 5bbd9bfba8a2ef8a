// The window's icons and status pictures, compiled into the program.
#pragma once

#include <QIcon>
#include <QPixmap>

namespace kiv2zolt::ui {

// Registers the compiled-in resources; safe to call any number of times.
// The library is static, so its resource initialiser would otherwise be
// dropped by the linker.
void init_resources();

// The program icon (window, about box) and the notification-area icon; both
// carry the same images in 16, 24, 32, 48 and 256 pixels.
QIcon program_icon();
QIcon notification_icon();
// The notification-area icon while a connection is down: the same images
// with a red mark in the lower right corner.
QIcon notification_alert_icon();

// The 20 x 10 status pictures of a connection.
QPixmap disconnected_picture();
QPixmap connected_picture();
// Some video servers connected, others not: the connected picture with its
// green square yellow.
QPixmap partly_connected_picture();

}  // namespace kiv2zolt::ui
