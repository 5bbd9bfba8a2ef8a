// The control that shows the last plate picture. The controller's worker
// hands it BGR pixels through PictureSurface; the control copies them into its
// own image under its own lock and schedules a repaint on the user-interface
// thread. The picture is scaled smoothly to fill the control; its aspect
// ratio is not kept.
#pragma once

#include <QFrame>
#include <QImage>
#include <atomic>
#include <mutex>

#include "gateway/core/picture_surface.h"

namespace kiv2zolt::ui {

class PictureControl : public QFrame, public core::PictureSurface {
    Q_OBJECT
  public:
    explicit PictureControl(QWidget* parent = nullptr);

    // Any thread; returns after one copy of the pixels, never waiting for the
    // user-interface thread.
    void show_picture(const unsigned char* bgr, int width, int height) override;

    // The picture now held (a shallow copy); null before the first one.
    QImage picture() const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    mutable std::mutex mutex_;  // image_
    QImage image_;
    std::atomic<bool> repaint_pending_{false};
};

}  // namespace kiv2zolt::ui
