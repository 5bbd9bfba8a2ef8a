// Conversions between the narrow texts of the records (process code page)
// and the texts the widgets show.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace kiv2zolt::ui {

QString from_narrow(std::string_view narrow);
std::string to_narrow(const QString& text);

}  // namespace kiv2zolt::ui
