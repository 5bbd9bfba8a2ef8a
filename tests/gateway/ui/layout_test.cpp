// Looks at the windows as an operator would: every fixed text must be shown
// whole, no two controls of one window may overlap, nothing may touch the
// window's edge, labels must line up with the field beside them, buttons
// on one row must have one height and the window must fit on its screen. The same program runs at
// several scale factors and font resolutions (QT_SCALE_FACTOR, QT_FONT_DPI, set by the test
// registration) and, where KIV_TEST_FONT names one, with that font as the system's default.
#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QDateEdit>
#include <QDir>
#include <QFontInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOption>
#include <QTableView>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gateway/ui/archive_search_dialog.h"
#include "gateway/ui/dialog_settings.h"
#include "gateway/ui/dialog_settings_kiv.h"
#include "gateway/ui/dialog_units.h"
#include "gateway/ui/main_window.h"
#include "tests/gateway/ui/ui_test_support.h"

using namespace kiv2zolt;

namespace {

// Pixels a control keeps from the window's edge, and a label's text from the
// field beside it.
constexpr int kMinEdgeGap = 2;
constexpr int kMinTextGap = 2;
// How far the middle of a label's text may lie from the middle of its field.
constexpr int kMaxCentreOffset = 2;

std::string describe(const QWidget* w) {
    return (w->objectName().isEmpty() ? std::string(w->metaObject()->className())
                                      : w->objectName().toStdString());
}

std::string describe(const QRect& r) {
    return QStringLiteral("(%1,%2 %3x%4)")
        .arg(r.x())
        .arg(r.y())
        .arg(r.width())
        .arg(r.height())
        .toStdString();
}

bool inside_item_view(const QWidget* w, const QWidget* window) {
    for (const QWidget* p = w->parentWidget(); p != nullptr && p != window; p = p->parentWidget()) {
        if (qobject_cast<const QAbstractScrollArea*>(p)) return true;
    }
    return false;
}

void expect_fits(const QWidget* w, const QRect& room, const QString& text, const char* what) {
    const QFontMetrics fm = w->fontMetrics();
    const int width = fm.horizontalAdvance(text);
    EXPECT_LE(width, room.width()) << describe(w) << ": " << what << " \"" << text.toStdString()
                                   << "\" needs " << width << " px, has " << room.width();
    EXPECT_LE(fm.height(), room.height())
        << describe(w) << ": " << what << " \"" << text.toStdString() << "\" needs " << fm.height()
        << " px of height, has " << room.height();
}

// Where a label draws its text, in its parent's coordinates.
QRect label_text_rect(const QLabel* label) {
    const QRect room = label->contentsRect().adjusted(label->margin(), label->margin(),
                                                      -label->margin(), -label->margin());
    const QSize size = label->fontMetrics().size(Qt::TextSingleLine, label->text());
    return QStyle::alignedRect(label->layoutDirection(), label->alignment(), size, room)
        .translated(label->pos());
}

// A group box's frame as its style lays it out.
QStyleOptionGroupBox group_option(const QGroupBox* box) {
    QStyleOptionGroupBox option;
    option.initFrom(box);
    option.text = box->title();
    option.textAlignment = box->alignment();
    option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    option.lineWidth = 1;
    return option;
}

QRect group_title_rect(const QGroupBox* box) {
    const QStyleOptionGroupBox option = group_option(box);
    return box->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel,
                                        box);
}

// The room a line edit gives its text: its contents less the margins it
// keeps on either side.
int line_edit_room(const QLineEdit* edit) {
    constexpr int kLineEditMargin = 2;  // the edit's own, on each side
    const QMargins margins = edit->textMargins();
    return edit->contentsRect().width() - margins.left() - margins.right() - 2 * kLineEditMargin;
}

// What lies inside the frame's lines (below its title), in the box's
// coordinates.
QRect group_inside_rect(const QGroupBox* box) {
    const QStyleOptionGroupBox option = group_option(box);
    return box->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxContents,
                                        box);
}

void check_texts_fit(const QWidget* window) {
    for (const QLabel* label : window->findChildren<QLabel*>()) {
        if (label->text().isEmpty() || label->wordWrap() || inside_item_view(label, window)) {
            continue;
        }
        const QRect room = label->contentsRect().adjusted(label->margin(), label->margin(),
                                                          -label->margin(), -label->margin());
        expect_fits(label, room, label->text(), "label");
    }
    for (const QPushButton* button : window->findChildren<QPushButton*>()) {
        if (button->text().isEmpty() || inside_item_view(button, window)) continue;
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        const QRect room =
            button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
        expect_fits(button, room, button->text(), "button");
    }
    const auto check_indicator_button = [&](const QAbstractButton* button, QStyle::SubElement e) {
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        const QRect room = button->style()->subElementRect(e, &option, button);
        expect_fits(button, room, button->text(), "check or radio text");
    };
    for (const QCheckBox* box : window->findChildren<QCheckBox*>()) {
        check_indicator_button(box, QStyle::SE_CheckBoxContents);
    }
    for (const QRadioButton* radio : window->findChildren<QRadioButton*>()) {
        check_indicator_button(radio, QStyle::SE_RadioButtonContents);
    }
    for (const QGroupBox* box : window->findChildren<QGroupBox*>()) {
        if (box->title().isEmpty()) continue;
        const QRect title = group_title_rect(box);
        EXPECT_TRUE(box->rect().contains(title)) << describe(box) << ": title outside the box";
        expect_fits(box, title, box->title(), "group title");
    }
    // Fields show what they hold from its first character to its last with
    // the cursor after it: a text that leaves no pixel for the cursor
    // scrolls, and its start (the first password bullet) or its end (the
    // last digit of a date beside its button) is cut.
    for (const QLineEdit* edit : window->findChildren<QLineEdit*>()) {
        if (edit->displayText().isEmpty() || inside_item_view(edit, window)) continue;
        const int width = edit->fontMetrics().horizontalAdvance(edit->displayText()) + 1;
        const auto* spin = qobject_cast<const QAbstractSpinBox*>(edit->parentWidget());
        const std::string name =
            describe(spin != nullptr ? static_cast<const QWidget*>(spin) : edit);
        EXPECT_LE(width, line_edit_room(edit))
            << name << ": \"" << edit->displayText().toStdString() << "\" and the cursor need "
            << width << " px, have " << line_edit_room(edit);
    }
    for (const QTableView* table : window->findChildren<QTableView*>()) {
        const QHeaderView* header = table->horizontalHeader();
        const int margin = header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
        for (int section = 0; section < header->count(); ++section) {
            const QString text = table->model()->headerData(section, Qt::Horizontal).toString();
            const int needed = header->fontMetrics().horizontalAdvance(text) + 2 * margin;
            EXPECT_LE(needed, header->sectionSize(section))
                << describe(table) << ": header \"" << text.toStdString() << "\"";
        }
        EXPECT_GE(header->length(), header->viewport()->width())
            << describe(table) << ": the header leaves a blank strip";
    }
}

// The controls placed on the window (group boxes are frames drawn around
// their neighbours, not parents).
std::vector<const QWidget*> placed_controls(const QWidget* window) {
    std::vector<const QWidget*> controls;
    for (const QObject* child : window->children()) {
        const auto* w = qobject_cast<const QWidget*>(child);
        if (w != nullptr && !w->isWindow() && w->isVisibleTo(window)) controls.push_back(w);
    }
    return controls;
}

void check_placement(const QWidget* window) {
    const std::vector<const QWidget*> controls = placed_controls(window);
    const QRect inner =
        window->rect().adjusted(kMinEdgeGap, kMinEdgeGap, -kMinEdgeGap, -kMinEdgeGap);
    for (const QWidget* w : controls) {
        EXPECT_TRUE(inner.contains(w->geometry()))
            << describe(w) << " " << describe(w->geometry()) << " touches the edge of "
            << describe(window->rect());
    }
    for (std::size_t i = 0; i < controls.size(); ++i) {
        for (std::size_t j = i + 1; j < controls.size(); ++j) {
            const QWidget* a = controls[i];
            const QWidget* b = controls[j];
            const auto* box_a = qobject_cast<const QGroupBox*>(a);
            const auto* box_b = qobject_cast<const QGroupBox*>(b);
            if (box_a != nullptr || box_b != nullptr) {
                // A control lies wholly inside a frame, below its title, or
                // wholly outside it.
                const QGroupBox* box = box_a != nullptr ? box_a : box_b;
                const QWidget* other = box_a != nullptr ? b : a;
                const QRect frame = box->geometry();
                const QRect g = other->geometry();
                if (!frame.intersects(g)) continue;
                EXPECT_TRUE(frame.contains(g))
                    << describe(other) << " crosses the frame of " << describe(box);
                // Clear of the lines the frame is drawn with, not on them.
                const QRect inside = group_inside_rect(box).translated(frame.topLeft());
                EXPECT_TRUE(inside.contains(g))
                    << describe(other) << " " << describe(g) << " lies on the frame of "
                    << describe(box) << ", which leaves " << describe(inside) << " inside";
                if (!box->title().isEmpty()) {
                    const QRect title = group_title_rect(box).translated(frame.topLeft());
                    EXPECT_FALSE(title.intersects(g))
                        << describe(other) << " covers the title of " << describe(box);
                }
                continue;
            }
            EXPECT_FALSE(a->geometry().intersects(b->geometry()))
                << describe(a) << " " << describe(a->geometry()) << " overlaps " << describe(b)
                << " " << describe(b->geometry());
        }
    }
}

// A label and the field to its right on the same row: the text keeps its
// distance and sits at the field's height.
void check_label_rows(const QWidget* window) {
    const std::vector<const QWidget*> controls = placed_controls(window);
    for (const QWidget* w : controls) {
        const auto* label = qobject_cast<const QLabel*>(w);
        if (label == nullptr || label->text().isEmpty()) continue;
        const QRect text = label_text_rect(label);
        const QLineEdit* field = nullptr;
        for (const QWidget* other : controls) {
            const auto* edit = qobject_cast<const QLineEdit*>(other);
            if (edit == nullptr || edit->geometry().left() < label->geometry().left()) continue;
            const QRect g = edit->geometry();
            if (g.bottom() < label->geometry().top() || g.top() > label->geometry().bottom()) {
                continue;
            }
            if (field == nullptr || g.left() < field->geometry().left()) field = edit;
        }
        if (field == nullptr) continue;
        EXPECT_GE(field->geometry().left() - (text.right() + 1), kMinTextGap)
            << describe(label) << ": text runs into " << describe(field);
        const int offset = std::abs(text.center().y() - field->geometry().center().y());
        EXPECT_LE(offset, kMaxCentreOffset) << describe(label) << ": text sits " << offset
                                            << " px off the middle of " << describe(field);
    }
}

void check_button_rows(const QWidget* window) {
    const QList<QPushButton*> buttons = window->findChildren<QPushButton*>();
    for (const QPushButton* a : buttons) {
        for (const QPushButton* b : buttons) {
            if (a >= b || a->parentWidget() != b->parentWidget()) continue;
            const QRect ga = a->geometry();
            const QRect gb = b->geometry();
            if (ga.bottom() < gb.top() || gb.bottom() < ga.top()) continue;
            EXPECT_TRUE(ga.top() == gb.top() && ga.height() == gb.height())
                << describe(a) << " " << describe(ga) << " and " << describe(b) << " "
                << describe(gb) << " share a row but not its line";
        }
    }
}

// The whole window, with the title bar and borders a window manager adds
// (about 30 and 4 pixels), fits on its screen: no control lies beyond an edge.
void check_fits_screen(const QWidget* window) {
    constexpr int kTitleBar = 30;
    constexpr int kBorder = 4;
    const QRect room = window->screen()->availableGeometry();
    EXPECT_LE(window->width() + 2 * kBorder, room.width())
        << "the window is " << window->width() << " px wide on a screen of " << room.width();
    EXPECT_LE(window->height() + kTitleBar + kBorder, room.height())
        << "the window is " << window->height() << " px high on a screen of " << room.height();
}

// The window as this run draws it, for a look by eye when a check fails:
// <build>/ui-layout/<font>-<dpi>-<scale>/<window>.png.
void save_picture(QWidget* window, const char* name) {
    const char* build = std::getenv("KIV_TEST_BINARY_DIR");
    if (build == nullptr || *build == '\0') return;
    const auto value = [](const char* variable, const char* otherwise) {
        const char* v = std::getenv(variable);
        return QString::fromUtf8(v != nullptr && *v != '\0' ? v : otherwise);
    };
    const QString folder =
        QStringLiteral("%1/ui-layout/%2-%3dpi-x%4")
            .arg(QString::fromLocal8Bit(build), value("KIV_TEST_FONT", "default"),
                 value("QT_FONT_DPI", "96"), value("QT_SCALE_FACTOR", "1"))
            .replace(' ', '_');
    QDir().mkpath(folder);
    window->grab().save(folder + "/" + name + ".png");
}

struct WindowCase {
    const char* name;
    std::function<std::shared_ptr<QWidget>()> make;
};

void PrintTo(const WindowCase& c, std::ostream* os) {
    *os << c.name;
}

class LayoutTest : public ::testing::TestWithParam<WindowCase> {
  public:
    // The font named by KIV_TEST_FONT becomes the default, as a system that
    // has it as its sans-serif font would make it. A font that is not
    // installed fails the test: a substitute would check nothing.
    static void SetUpTestSuite() {
        const char* family = std::getenv("KIV_TEST_FONT");
        if (family == nullptr || *family == '\0') return;
        QFont font = QApplication::font();
        font.setFamily(QString::fromUtf8(family));
        QApplication::setFont(font);
    }

  protected:
    void SetUp() override {
        const char* family = std::getenv("KIV_TEST_FONT");
        if (family == nullptr || *family == '\0') return;
        ASSERT_EQ(QFontInfo(QApplication::font()).family().toStdString(), family)
            << "the font is not installed";
    }

    ui_test::TempHome home_;
};

TEST_P(LayoutTest, TextsFitAndControlsNeitherOverlapNorTouch) {
    const std::shared_ptr<QWidget> window = GetParam().make();
    window->show();
    ui_test::process_events();
    save_picture(window.get(), GetParam().name);
    check_texts_fit(window.get());
    check_placement(window.get());
    check_label_rows(window.get());
    check_button_rows(window.get());
    check_fits_screen(window.get());
    if (auto* main = dynamic_cast<ui::CKiv2ZoltDlg*>(window.get())) main->done(QDialog::Rejected);
}

// The dialogs edit copies; these outlive every dialog made from them.
// A password of the length an access-control server asks for.
std::vector<records::ZoltServer> zolt_servers{
    {"192.168.100.200", "operator", "Kpp-2026-north!", 3312}};
std::vector<records::AvtoChannelData> channels{{1, "1", 2, -1000}, {12, "104", 1, -1000}};
records::AdditionalSettings switches{true, true};
std::vector<records::KivServer> kiv_servers{{"192.168.100.201", "pw", 524288, 5001}};

INSTANTIATE_TEST_SUITE_P(
    Windows, LayoutTest,
    ::testing::Values(
        WindowCase{"MainWindow",
                   [] {
                       auto log = std::make_shared<ui_test::ControllerLog>();
                       return std::shared_ptr<QWidget>(std::make_shared<ui::CKiv2ZoltDlg>(
                           ui_test::fake_controller_factory(log)));
                   }},
        WindowCase{"Settings",
                   [] {
                       return std::shared_ptr<QWidget>(
                           std::make_shared<ui::DialogSettings>(zolt_servers, channels, switches));
                   }},
        WindowCase{"VideoServers",
                   [] {
                       return std::shared_ptr<QWidget>(
                           std::make_shared<ui::DialogSettingsKIV>(kiv_servers));
                   }},
        WindowCase{"ArchiveSearch",
                   [] {
                       // As the main window opens it.
                       auto dialog =
                           std::make_shared<ui::ArchiveSearchDialog>(std::string("/nonexistent/"));
                       ui::fit_on_screen(dialog.get());
                       return std::shared_ptr<QWidget>(dialog);
                   }}),
    [](const ::testing::TestParamInfo<WindowCase>& info) { return std::string(info.param.name); });

}  // namespace
