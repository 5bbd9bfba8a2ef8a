#include "gateway/ui/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace kiv2zolt::ui {

bool install_qt_translations() {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) return false;
    // Widgets take the default locale when they are made.
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    // Owned by the application object, which removes it when it ends.
    auto* translator = new QTranslator(app);
    if (!translator->load(QStringLiteral("qtbase_ru"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
        !QCoreApplication::installTranslator(translator)) {
        delete translator;
        return false;
    }
    return true;
}

}  // namespace kiv2zolt::ui
