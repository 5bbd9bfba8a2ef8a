/*
 * Enlarges labels, check boxes and radio buttons at any depth under a window; each size hint is
 * compared with the current width, so texts and geometry must be set before the call.
 */
#include "gateway/ui/fit_texts.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QRadioButton>

namespace kiv_ui {

namespace {

void widen(QWidget* widget) {
    const int needed = widget->sizeHint().width();
    if (needed > widget->width()) widget->resize(needed, widget->height());
}

}  // namespace

void widen_to_fit_texts(QWidget* window) {
    for (QLabel* label : window->findChildren<QLabel*>()) {
        // A word-wrapping label breaks its text over several lines instead.
        if (!label->text().isEmpty() && !label->wordWrap()) widen(label);
    }
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
        if (qobject_cast<QCheckBox*>(button) || qobject_cast<QRadioButton*>(button)) widen(button);
    }
}

}  // namespace kiv_ui
