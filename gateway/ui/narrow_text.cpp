/*
 * Both directions pass through std::wstring: platform does the code page step, Qt the step to or
 * from QString.
 */
#include "gateway/ui/narrow_text.h"

#include "platform/codepage.h"

namespace kiv2zolt::ui {

QString from_narrow(std::string_view narrow) {
    return QString::fromStdWString(platform::narrow_to_wide(narrow));
}

std::string to_narrow(const QString& text) {
    return platform::wide_to_narrow(text.toStdWString());
}

}  // namespace kiv2zolt::ui
