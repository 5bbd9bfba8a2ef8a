// Qt's own texts (standard buttons, context menus of edits and lists, the
// calendar, the file dialog) in Russian, like the rest of the interface: the
// qtbase catalogue from the system's Qt translations folder, and a Russian
// locale for Qt whatever the environment's LANG says (month and day names,
// dates, sizes and numbers). Call once on the main thread after the
// application object exists and before the first window is made; the
// catalogue lives as long as the application.
#pragma once

namespace kiv2zolt::ui {

// False when the catalogue is not installed; Qt's texts then stay English,
// the locale is Russian either way.
bool install_qt_translations();

}  // namespace kiv2zolt::ui
