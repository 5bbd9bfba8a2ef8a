// Qt's own texts (standard buttons, context menus of edits and lists) in
// Russian, like the rest of the interface: the qtbase catalogue from the
// system's Qt translations folder. Call once on the main thread after the
// application object exists; the catalogue lives as long as the application.
#pragma once

namespace kiv_ui {

// False when the catalogue is not installed; Qt's texts then stay English.
bool install_qt_translations();

}  // namespace kiv_ui
