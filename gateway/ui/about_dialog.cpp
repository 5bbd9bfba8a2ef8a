/*
 * Fills the generated about form, fixes the box's size and shows the program's icon and version.
 */
#include "gateway/ui/about_dialog.h"

#include "gateway/ui/dialog_units.h"
#include "gateway/ui/resources.h"
#include "ui_about_dialog.h"

namespace kiv2zolt::ui {

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent), ui_(std::make_unique<Ui::AboutDialog>()) {
    init_resources();
    ui_->setupUi(this);
    apply_dialog_units(this);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::MSWindowsFixedSizeDialogHint |
                   Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    ui_->icon_128->setPixmap(program_icon().pixmap(32, 32));
    ui_->label_version->setText(QStringLiteral("Версия %1").arg(QStringLiteral(KIV_VERSION)));
}

// The header only forward-declares Ui::AboutDialog, so unique_ptr can delete it only here, where
// the type is complete.
CAboutDlg::~CAboutDlg() = default;

}  // namespace kiv2zolt::ui
