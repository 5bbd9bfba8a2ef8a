// The windows keep the fixed positions of their layout, which was drawn for a
// narrower dialog font than most Linux desktops have. Labels, check boxes and
// radio buttons whose text would be cut off are widened to their text (never
// narrowed, never moved).
#pragma once

class QWidget;

namespace kiv_ui {

void widen_to_fit_texts(QWidget* window);

}  // namespace kiv_ui
