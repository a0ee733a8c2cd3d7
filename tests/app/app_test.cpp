// Drives the real window on Qt's offscreen platform: clicks its buttons,
// answers its dialogs through the dialog seam, and reads what its boxes show.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QCursor>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "application.h"
#include "bmp_builder.h"
#include "engine.h"
#include "imagefiles.h"
#include "jpeg_builder.h"
#include "jpegimage.h"
#include "main_window.h"
#include "png_builder.h"
#include "raster_file.h"
#include "temp_dir.h"
#include "version.h"
#include "window_fixture.h"

// Googletest finds a printer by argument-dependent lookup. QString lives in the global namespace,
// so this overload has to stand there too; inside the unnamed namespace below it would not be
// found, and a failed comparison would not print the text in quotes.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// Colours here are compared as 24-bit values, with the top byte left out on both sides. A value
// that still carries a fourth byte would never equal this one.
constexpr std::uint32_t White = 0xFFFFFF;

// 0xRRGGBB of pixel (x, y) of the test pictures.
std::uint32_t PatternColour(int x, int y) {
    // Each channel follows x and y differently, so a shifted row, a swapped axis or exchanged
    // channels changes the value. Pixel (17, 9) gives r = 17 * 3 + 9 = 60, g = 9 * 5 + 17 = 62 and
    // b = 17 ^ 9 = 24, together 0x3C3E18. The masks make a channel start again at 0 after 255.
    const auto r = static_cast<std::uint32_t>(x * 3 + y) & 0xFF;
    const auto g = static_cast<std::uint32_t>(y * 5 + x) & 0xFF;
    const auto b = static_cast<std::uint32_t>(x ^ y) & 0xFF;
    return r << 16 | g << 8 | b;
}

// The bytes are a 24-bit BMP whatever the path's extension says. Several tests below rely on that
// to give a file a name that does not match its content.
void WriteBmp24(const std::string& path, int width, int height) {
    std::vector<std::uint32_t> values;
    // Pixels are gathered row by row from y = 0, x running fastest, which is the order PackRows is
    // handed them in.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) values.push_back(PatternColour(x, y));
    bmp::Spec spec;
    spec.width = width;
    spec.height = height;
    spec.bitCount = 24;
    spec.pixels = bmp::PackRows(width, height, 24, values);
    bmp::WriteFile(path, bmp::Build(spec));
}

std::uint32_t RasterPixel(TBitmap& raster, int x, int y) {
    // The row is read as 32-bit words, so the raster must hold 4 bytes a pixel, and x is not
    // checked against the width. The fourth byte comes back too, which is why callers that compare
    // with PatternColour mask it off.
    return static_cast<const std::uint32_t*>(raster.ScanLine(y))[x];
}

// What the user sees in a box, as 0xRRGGBB.
QImage Shown(QWidget* widget) { return widget->grab().toImage().convertToFormat(QImage::Format_RGB32); }

// A Format_RGB32 image reports 0xFF in its top byte. Without the mask no pixel would equal White
// or a PatternColour value.
std::uint32_t Rgb(const QImage& image, int x, int y) { return image.pixel(x, y) & 0xFFFFFF; }

// The box shows the raster's window whose top-left is (left, top), white
// wherever the window reaches past the raster.
::testing::AssertionResult BoxShowsWindow(TPaintBox* box, TBitmap& raster, int left, int top) {
    // The box is grabbed once and then read from the image, so all the pixels compared belong to
    // the same picture.
    const QImage shown = Shown(box);
    for (int y = 0; y < shown.height(); ++y) {
        const bool rowInside = top + y < raster.Height();
        // ScanLine is asked just for rows the raster has. Rows below its bottom edge get a null
        // pointer, which the rowInside test in the loop keeps from being read.
        const auto* row = rowInside ? static_cast<const std::uint32_t*>(raster.ScanLine(top + y)) : nullptr;
        for (int x = 0; x < shown.width(); ++x) {
            // The order of the conditions matters: rowInside comes first, so a null row is not
            // indexed. With an 802 x 600 raster at left = 2, box column 799 shows raster column
            // 801, the last one, while box row 600 lies past the raster and is expected white.
            const std::uint32_t expected =
                rowInside && left + x < raster.Width() ? row[left + x] & 0xFFFFFF : White;
            // The first difference ends the comparison. std::hex stays in force for the rest of
            // the message, so both the found and the expected colour print in hexadecimal.
            if (Rgb(shown, x, y) != expected) {
                return ::testing::AssertionFailure() << "box pixel (" << x << ", " << y << ") is " << std::hex
                                                     << Rgb(shown, x, y) << ", expected " << expected;
            }
        }
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult BoxIsUniform(TPaintBox* box, std::uint32_t colour) {
    const QImage shown = Shown(box);
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            if (Rgb(shown, x, y) != colour)
                return ::testing::AssertionFailure()
                       << "box pixel (" << x << ", " << y << ") is " << std::hex << Rgb(shown, x, y);
    return ::testing::AssertionSuccess();
}

// The fixture adds nothing of its own; it gives the window tests their suite name and is the base
// of the fixtures for a loaded picture and for runs.
class WindowTest : public WindowFixture {};

// ---------------------------------------------------------------- window

struct ControlRow {
    const char* name;
    QRect geometry;
    // Null marks a control without text, whose geometry alone is checked. An empty string is
    // different: it says the control has a text that must be empty at the start, and its font and
    // colour are checked as well.
    const char* caption;
    int fontPixels;
    bool bold;
    QRgb textColour;
};

TEST_F(WindowTest, ControlsStandAsLaidOut) {
    // The plain labels are compared with the palette's own text colour rather than a constant,
    // because that colour depends on the style in force.
    const QRgb windowText = form->palette().color(QPalette::WindowText).rgb();
    const ControlRow rows[] = {
        {"PaintBox2", {432, 16, 800, 800}, nullptr, 0, false, 0},
        {"SpeedButton1", {144, 8, 47, 22}, "x 2", 16, true, qRgb(255, 0, 255)},
        {"SpeedButton2", {192, 8, 47, 22}, "x 3", 16, true, qRgb(255, 0, 255)},
        {"PaintBox1", {8, 144, 400, 400}, nullptr, 0, false, 0},
        {"msglabel", {8, 640, 409, 21}, "", 16, false, windowText},
        {"Label1", {120, 64, 93, 15}, "time (microsecs)", 12, false, windowText},
        {"Label3", {280, 560, 29, 15}, "width", 12, false, windowText},
        {"Label4", {280, 587, 34, 15}, "height", 12, false, windowText},
        {"BitBtn1", {8, 8, 75, 25}, "load", 16, true, qRgb(0, 0, 255)},
        {"BitBtn2", {336, 8, 75, 25}, "store", 16, true, qRgb(0, 0, 255)},
        {"BitBtn3", {8, 72, 75, 41}, "GO", 21, true, qRgb(0, 0, 128)},
        {"Hscrollbar", {432, 825, 801, 16}, nullptr, 0, false, 0},
        {"Vscrollbar", {1243, 16, 16, 801}, nullptr, 0, false, 0},
        {"BitBtn4", {360, 784, 57, 25}, "clear", 13, true, qRgb(255, 0, 0)},
        {"BitBtn5", {8, 560, 49, 25}, "clear", 13, true, qRgb(255, 0, 0)},
        {"timelabel", {112, 88, 129, 25}, "", 13, true, windowText},
        {"StaticText1", {320, 552, 89, 25}, "", 13, false, windowText},
        {"StaticText2", {320, 584, 89, 25}, "", 13, false, windowText},
    };
    for (const ControlRow& row : rows) {
        SCOPED_TRACE(row.name);
        // The lookup is by object name and searches the children at any depth, so it does not
        // matter whether a control hangs directly from the form or from a surface inside it.
        auto* control = form->findChild<QWidget*>(QString::fromLatin1(row.name));
        // This has to be the fatal form of the check: the next line would dereference the null
        // pointer.
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->geometry(), row.geometry);
        if (!row.caption) continue;
        const auto* button = qobject_cast<QAbstractButton*>(control);
        const auto* label = qobject_cast<QLabel*>(control);
        // A control with a caption is taken to be either a button or a label. If it were neither,
        // label would be null here, so a row for another kind of control needs a null caption.
        EXPECT_EQ(button ? button->text() : label->text(), QString::fromLatin1(row.caption));
        const QFontInfo font(control->font());
        // QFontInfo reports the font that was really matched, not the one asked for. Liberation
        // Sans has the metrics of Arial and commonly stands in for it on Linux, so either family
        // is accepted.
        EXPECT_TRUE(font.family() == "Arial" || font.family() == "Liberation Sans")
            << font.family().toStdString();
        EXPECT_EQ(font.pixelSize(), row.fontPixels);
        EXPECT_EQ(font.bold(), row.bold);
        // Buttons draw their caption with ButtonText and labels with WindowText, so the colour has
        // to be looked up under the role that fits the control.
        const QPalette::ColorRole role = button ? QPalette::ButtonText : QPalette::WindowText;
        EXPECT_EQ(control->palette().color(role).rgb(), row.textColour);
    }
    for (QLabel* text : {form->timeText, form->widthText, form->heightText}) {
        EXPECT_TRUE(text->alignment() & Qt::AlignRight);
        EXPECT_EQ(text->frameShadow(), QFrame::Sunken);
    }
}

TEST_F(WindowTest, StartState) {
    EXPECT_EQ(form->windowTitle(), "bitmap expansion");
    EXPECT_EQ(form->pos(), QPoint(535, 107));
    EXPECT_EQ(form->size(), QSize(1276, 861));
    // Equal minimum and maximum sizes are what keeps the user from resizing the window.
    EXPECT_EQ(form->minimumSize(), form->maximumSize());
    EXPECT_TRUE(form->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(form->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(TheMainWindow, form.get());
    EXPECT_EQ(form->stopwatch->parent(), form.get());
    EXPECT_EQ(form->stopwatch->objectName(), "xtimer");

    EXPECT_TRUE(form->times2Button->isChecked());
    EXPECT_FALSE(form->times3Button->isChecked());
    for (QLabel* text : {form->messageLabel, form->timeText, form->widthText, form->heightText})
        EXPECT_EQ(text->text(), "");
    for (QScrollBar* bar : {form->horizontalBar, form->verticalBar}) {
        EXPECT_EQ(bar->minimum(), 0);
        EXPECT_EQ(bar->maximum(), 100);
        EXPECT_EQ(bar->value(), 0);
        EXPECT_EQ(bar->singleStep(), 1);
        EXPECT_EQ(bar->pageStep(), 1);
    }
    EXPECT_FALSE(ImageLoaded);
    EXPECT_EQ(SourceBitmap, nullptr);
    EXPECT_EQ(ResultBitmap, nullptr);
    // Before anything is drawn the boxes show the window's background colour. White appears once a
    // picture has been drawn or a box cleared, so the two states can be told apart.
    const std::uint32_t face = form->palette().color(QPalette::Window).rgb() & 0xFFFFFF;
    EXPECT_TRUE(BoxIsUniform(form->sourceBox, face));
    EXPECT_TRUE(BoxIsUniform(form->resultBox, face));

    EXPECT_EQ(form->openDialog.Filter, "images|*.bmp;*.jpg");
    EXPECT_EQ(form->openDialog.QtFilter(), "images (*.bmp *.jpg)");
    EXPECT_EQ(form->saveDialog.Filter, "bitmap|*.bmp");
    EXPECT_EQ(form->saveDialog.DefaultExt, "bmp");
    EXPECT_FALSE(form->saveDialog.OverwritePrompt);
}

// ctest runs this on a screen the window fits and on two smaller ones
// (1366 x 768, 1024 x 600).
TEST_F(WindowTest, OpensOnItsScreen) {
    const QRect available = form->screen()->availableGeometry();
    // The difference is what the platform's frame adds to the client area. With 4 pixels each way
    // the whole window takes 1276 + 4 = 1280 by 861 + 4 = 865, the two thresholds used below.
    const QSize frame = form->frameGeometry().size() - form->size();
    ASSERT_EQ(frame, QSize(4, 4)) << "the test platform's frame";
    auto* view = form->findChild<QScrollArea*>();
    EXPECT_EQ(form->surface->size(), QSize(1276, 861));
    EXPECT_EQ(form->minimumSize(), form->maximumSize());
    if (available.width() >= 1280 && available.height() >= 865) {
        EXPECT_EQ(form->pos(), QPoint(535, 107));
        EXPECT_EQ(form->size(), QSize(1276, 861));
        EXPECT_EQ(view, nullptr);
        EXPECT_EQ(form->surface->pos(), QPoint(0, 0));
        return;
    }
    // Too small: every control is reached by scrolling the layout, which
    // keeps its positions, and the window lies inside the free area.
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->widget(), form->surface);
    EXPECT_TRUE(available.contains(form->frameGeometry())) << "the window reaches past the free area";
    // The width decides about the horizontal bar alone. A 1366-pixel screen has room for 1280 and
    // needs just the vertical bar; a 1024-pixel one needs both.
    const bool wide = available.width() >= 1280;
    EXPECT_EQ(view->horizontalScrollBar()->isVisible(), !wide);
    EXPECT_TRUE(view->verticalScrollBar()->isVisible());
    // Direct children are the laid-out controls. Searching deeper would also bring in the inner
    // widgets that Qt controls may create for themselves.
    for (QWidget* control : form->surface->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        SCOPED_TRACE(control->objectName().toStdString());
        view->ensureWidgetVisible(control, 0, 0);
        // The control's position is mapped to the viewport after the scroll, so the rectangle
        // tells where it now stands on view, not where the layout puts it.
        const QRect shown(control->mapTo(view->viewport(), QPoint(0, 0)), control->size());
        // A control taller than the view is reached in part at a time.
        const QSize room = view->viewport()->size();
        if (control->width() <= room.width() && control->height() <= room.height())
            EXPECT_TRUE(view->viewport()->rect().contains(shown));
        else
            EXPECT_TRUE(view->viewport()->rect().intersects(shown));
    }
}

TEST(Placement, MovesOnlyAsFarAsNeededTopLeftFirst) {
    // This is the whole window with its frame: its right edge lies at 535 + 1280 = 1815 and its
    // bottom edge at 107 + 865 = 972. The second case uses exactly these numbers as the size of
    // the area.
    const QRect window(535, 107, 1280, 865);
    struct Case {
        QRect available;
        QPoint expected;
    };
    // In the 1366 x 768 case the window can move left until 1366 - 1280 = 86, but 865 rows do not
    // fit in 768, so y becomes the top of the area, 0. In the 1280 x 1024 case x must become 0,
    // while y stays 107 because 972 is still inside.
    const Case cases[] = {
        {{0, 0, 1920, 1080}, {535, 107}},      // fits: stays
        {{0, 0, 1815, 972}, {535, 107}},       // fits exactly
        {{64, 0, 1856, 1080}, {535, 107}},     // a panel on the left, still fits
        {{0, 0, 1366, 768}, {86, 0}},          // too low: top first
        {{0, 32, 1366, 736}, {86, 32}},        // a top bar
        {{0, 0, 1280, 1024}, {0, 107}},        // just as wide: moved left only
        {{0, 0, 1024, 768}, {0, 0}},           // smaller both ways: top-left corner
        {{1920, 0, 1920, 1080}, {1920, 107}},  // the area right of the place
        {{0, 200, 1920, 1080}, {535, 200}},    // the area below it
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PlaceInside(window, c.available), c.expected)
            << c.available.x() << ", " << c.available.y() << ", " << c.available.width() << " x "
            << c.available.height();
    }
}

TEST_F(WindowTest, TabVisitsTheCommandsInOrder) {
    // QApplication::focusWidget() is null while none of the program's windows is active, and the
    // loop below dereferences it, so the window is activated before the focus is set.
    form->activateWindow();
    form->loadButton->setFocus();
    std::vector<QString> visited;
    // Seven controls take part, and the eighth name recorded must be the first one again. That
    // shows the tab chain closes on itself and passes over the speed buttons and the form's other
    // widgets.
    for (int i = 0; i < 8; ++i) {
        visited.push_back(QApplication::focusWidget()->objectName());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    const std::vector<QString> expected = {"BitBtn1",    "BitBtn2", "BitBtn3", "Hscrollbar",
                                           "Vscrollbar", "BitBtn4", "BitBtn5", "BitBtn1"};
    EXPECT_EQ(visited, expected);
}

TEST_F(WindowTest, EnterAndReturnPressTheFocusedButton) {
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        SCOPED_TRACE(key);
        for (const auto& [button, message] : {std::pair{form->goButton, "no image loaded"},
                                              std::pair{form->storeButton, "no result to store"}}) {
            // The label is emptied before the key press, so the expected message can come from
            // this key alone and not from the round before.
            form->messageLabel->setText("");
            button->setFocus(Qt::TabFocusReason);
            QTest::keyClick(button, key);
            EXPECT_EQ(Text(form->messageLabel), message);
        }
        // The load button is judged by the number of dialogs it opens. The answer, a cancel, is
        // queued before the key press because the dialog is answered while the key is still being
        // handled; a count of exactly one more shows that one press made one click.
        const std::size_t asked = dialogs.size();
        answers.push_back(std::nullopt);
        form->loadButton->setFocus(Qt::TabFocusReason);
        QTest::keyClick(form->loadButton, key);
        EXPECT_EQ(dialogs.size(), asked + 1);
    }
}

TEST_F(WindowTest, FramesLieTwoPixelsWideJustOutsideTheBoxes) {
    const QImage window = form->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const std::uint32_t face = form->palette().color(QPalette::Window).rgb() & 0xFFFFFF;
    struct Frame {
        // Built from two points, a QRect includes both corners. From 6 to 409 are 404 columns, the
        // box's 400 and two on either side; from 430 to 1233 are 804, the 800 of the result box
        // and the same margins.
        QRect outer;  // inclusive corners
        QRect box;
    };
    for (const Frame& f : {Frame{QRect(QPoint(6, 142), QPoint(409, 545)), form->sourceBox->geometry()},
                           Frame{QRect(QPoint(430, 14), QPoint(1233, 817)), form->resultBox->geometry()}}) {
        // One more ring of pixels outside the frame is examined and must have the window's colour.
        // Without it a frame three pixels wide would pass.
        const QRect around = f.outer.adjusted(-1, -1, 1, 1);
        for (int y = around.top(); y <= around.bottom(); ++y) {
            for (int x = around.left(); x <= around.right(); ++x) {
                if (f.box.contains(x, y)) continue;
                const std::uint32_t expected = f.outer.contains(x, y) ? 0x000000 : face;
                // The fatal form stops at the first wrong pixel; a misplaced frame would otherwise
                // report a failure for thousands of them.
                ASSERT_EQ(Rgb(window, x, y), expected) << "window pixel (" << x << ", " << y << ")";
            }
        }
    }
    // Inside the boxes: the window's colour, untouched by the frames.
    EXPECT_EQ(Rgb(window, 8, 144), face);
    // This is the result box's last pixel: 432 + 800 - 1 = 1231 across and 16 + 800 - 1 = 815
    // down.
    EXPECT_EQ(Rgb(window, 1231, 815), face);
}

TEST_F(WindowTest, SpeedButtonsFormOneGroup) {
    Click(form->times3Button);
    EXPECT_TRUE(form->times3Button->isChecked());
    EXPECT_FALSE(form->times2Button->isChecked());
    // Clicking the button that is already down must leave it down, so that one of the two factors
    // is chosen at any time.
    Click(form->times3Button);
    EXPECT_TRUE(form->times3Button->isChecked());
    EXPECT_FALSE(form->times2Button->isChecked());
    Click(form->times2Button);
    EXPECT_TRUE(form->times2Button->isChecked());
    EXPECT_FALSE(form->times3Button->isChecked());
}

// The speed buttons take no focus; keys 2 and 3 press them, from the main
// keys or the keypad, wherever the focus is.
TEST_F(WindowTest, Keys2And3PressTheSpeedButtons) {
    EXPECT_EQ(form->times2Button->toolTip(), "enlarge 2 times (key 2)");
    EXPECT_EQ(form->times3Button->toolTip(), "enlarge 3 times (key 3)");
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    int clicks = 0;
    // Both buttons feed one counter. It tells whether a key really clicked, which the checked
    // state cannot show when the button was down already.
    for (QToolButton* button : {form->times2Button, form->times3Button})
        QObject::connect(button, &QToolButton::clicked, [&] { ++clicks; });
    struct Case {
        QWidget* focus;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QToolButton* down;
    };
    const Case cases[] = {
        {form->goButton, Qt::Key_3, Qt::NoModifier, form->times3Button},
        {form->goButton, Qt::Key_3, Qt::NoModifier, form->times3Button},  // down stays down
        {form->horizontalBar, Qt::Key_2, Qt::NoModifier, form->times2Button},
        {form->clearSourceButton, Qt::Key_3, Qt::KeypadModifier, form->times3Button},
        {form->loadButton, Qt::Key_2, Qt::KeypadModifier, form->times2Button},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.focus->objectName().toStdString() + " " + std::to_string(c.key));
        c.focus->setFocus(Qt::TabFocusReason);
        // The key goes to whatever widget has the focus, as a real key press would, not straight
        // to the one named in the case. The last check in the loop then shows that the focus was
        // there and was not moved by the key.
        QTest::keyClick(QApplication::focusWidget(), c.key, c.modifiers);
        EXPECT_TRUE(c.down->isChecked());
        EXPECT_NE(form->times2Button->isChecked(), form->times3Button->isChecked());
        EXPECT_EQ(QApplication::focusWidget(), c.focus);
    }
    // Five cases give five clicks, the repeated press of 3 included. The count is read here
    // because the key pressed further down adds another click.
    EXPECT_EQ(clicks, 5);
    // The key's factor is the one GO uses.
    WriteBmp24(dir.File("small.bmp"), 4, 3);
    Load(dir.File("small.bmp"));
    // This time the key is sent to the window itself. The source is 4 pixels wide, so a result
    // width of 12 proves that factor 3 reached the run.
    QTest::keyClick(form.get(), Qt::Key_3);
    Click(form->goButton);
    ASSERT_NE(ResultBitmap, nullptr);
    EXPECT_EQ(ResultBitmap->Width(), 12);
}

TEST_F(WindowTest, TheRealDialogsOfferTheLastNameAndAskNoOverwriteQuestion) {
    // Without a scripted answer Execute opens a real QFileDialog and returns when that is closed,
    // so the timer set up below has to answer it.
    TFileDialog::ScriptedAnswer = nullptr;
    struct Seen {
        QFileDialog::AcceptMode mode;
        QFileDialog::FileMode fileMode;
        QStringList filters;
        bool confirmOverwrite;
        QStringList offered;
    };
    std::vector<Seen> seen;
    QString typed;
    QTimer answer;
    answer.setInterval(5);
    // The handler runs inside the modal dialog's own event loop, while Execute is still waiting.
    // Ticks that find no dialog open do nothing, so the timer can be started well before the first
    // Execute.
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            seen.push_back({dialog->acceptMode(), dialog->fileMode(), dialog->nameFilters(),
                            !dialog->testOption(QFileDialog::DontConfirmOverwrite), dialog->selectedFiles()});
            dialog->selectFile(typed);
            // QFileDialog makes accept() protected, but it is public in QDialog. The call is
            // virtual, so the file dialog's own checks of the typed name still run.
            static_cast<QDialog*>(dialog)->accept();  // as the user pressing the button
        }
    });
    answer.start();

    const QString last = QString::fromStdString(dir.File("last.bmp"));
    // An empty file is enough here: the dialog has to offer the last name, and nothing reads its
    // content.
    bmp::WriteFile(last.toStdString(), {});
    form->saveDialog.FileName = last;
    typed = QString::fromStdString(dir.File("out"));
    ASSERT_TRUE(form->saveDialog.Execute(form.get()));
    EXPECT_EQ(form->saveDialog.FileName, typed + ".bmp");

    // The open dialog must hand back a name that no file has, so that a missing file is reported
    // by the load and not by the dialog. That is why the file mode checked below is AnyFile and
    // not ExistingFile.
    typed = QString::fromStdString(dir.File("not-there.jpg"));  // need not exist
    ASSERT_TRUE(form->openDialog.Execute(form.get()));
    EXPECT_EQ(form->openDialog.FileName, typed);

    // One record for each Execute: the timer met each dialog once. The check is fatal because the
    // lines after it index both records.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].mode, QFileDialog::AcceptSave);
    EXPECT_EQ(seen[0].filters, QStringList{"bitmap (*.bmp)"});
    EXPECT_FALSE(seen[0].confirmOverwrite);
    EXPECT_EQ(seen[0].offered, QStringList{last});
    EXPECT_EQ(seen[1].mode, QFileDialog::AcceptOpen);
    EXPECT_EQ(seen[1].fileMode, QFileDialog::AnyFile);
    EXPECT_EQ(seen[1].filters, QStringList{"images (*.bmp *.jpg)"});
}

// The program writes nothing but what the user stores: loading and storing
// through the real dialogs leaves the config folder empty. Qt looks the
// folder up once, at the first settings it touches, so the variable is set
// before the window is made (ctest runs each test in a process of its own).
class NoSettingsTest : public WindowFixture {
protected:
    void SetUp() override {
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(QString::fromStdString(config.Path().string())));
        WindowFixture::SetUp();
    }
    // As a member, the folder is created together with the fixture object, so its path is ready
    // when SetUp puts it into the environment.
    TempDir config;
};

TEST_F(NoSettingsTest, TheRealDialogsWriteNothingUnderTheConfigFolder) {
    TFileDialog::ScriptedAnswer = nullptr;
    const std::string source = dir.File("source.bmp");
    WriteBmp24(source, 20, 10);
    // The names are used up in the order the dialogs open, the load's first and then the store's.
    // The handler checks for an empty queue before it takes a name, and the test later requires
    // that both were taken.
    std::deque<QString> typed = {QString::fromStdString(source), QString::fromStdString(dir.File("out.bmp"))};
    QTimer answer;
    answer.setInterval(5);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr || typed.empty()) return;
        dialog->selectFile(typed.front());
        typed.pop_front();
        static_cast<QDialog*>(dialog)->accept();
    });
    answer.start();

    Click(form->loadButton);
    EXPECT_EQ(Text(form->messageLabel), "loaded: source.bmp");
    Go(2);
    Click(form->storeButton);
    EXPECT_EQ(Text(form->messageLabel), "saved: out.bmp");
    EXPECT_TRUE(typed.empty());
    // The window is destroyed before the folder is examined, so anything written on closing would
    // be found too.
    form.reset();

    std::vector<std::string> written;
    // The recursive listing reports folders as well as files; even an empty folder created there
    // would fail the test.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(config.Path()))
        written.push_back(entry.path().string());
    EXPECT_EQ(written, std::vector<std::string>{});
}

// ---------------------------------------------------------------- load

TEST_F(WindowTest, LoadsABmpAndShowsItsTopLeftOnWhite) {
    struct Case {
        int width, height;
    };
    // The first picture is larger than the 400 x 400 box and must be cut at its right and bottom
    // edges. The second is smaller and must leave white beside and below it, with no trace of the
    // first.
    for (const Case c : {Case{640, 480}, Case{300, 200}}) {
        SCOPED_TRACE(c.width);
        const std::string path = dir.File("picture" + std::to_string(c.width) + ".bmp");
        WriteBmp24(path, c.width, c.height);
        Load(path);
        EXPECT_TRUE(ImageLoaded);
        ASSERT_NE(SourceBitmap, nullptr);
        EXPECT_EQ(SourceBitmap->PixelFormat(), TPixelFormat::pf32bit);
        EXPECT_EQ(SourceBitmap->Width(), c.width);
        EXPECT_EQ(SourceBitmap->Height(), c.height);
        EXPECT_EQ(RasterPixel(*SourceBitmap, 17, 9) & 0xFFFFFF, PatternColour(17, 9));
        EXPECT_EQ(Text(form->messageLabel),
                  QString::fromStdString("loaded: picture" + std::to_string(c.width) + ".bmp"));
        EXPECT_EQ(Text(form->widthText), QString::number(c.width));
        EXPECT_EQ(Text(form->heightText), QString::number(c.height));
        EXPECT_TRUE(BoxShowsWindow(form->sourceBox, *SourceBitmap, 0, 0));
    }
    // The picture outlives repaints of the window.
    form->hide();
    form->show();
    form->repaint();
    EXPECT_TRUE(BoxShowsWindow(form->sourceBox, *SourceBitmap, 0, 0));

    // The records show what each dialog was given: the first had no earlier name to offer, the
    // second offered the file loaded just before.
    ASSERT_EQ(dialogs.size(), 2u);
    EXPECT_EQ(dialogs[0].kind, TFileDialog::Kind::Open);
    EXPECT_EQ(dialogs[0].filter, "images|*.bmp;*.jpg");
    EXPECT_EQ(dialogs[0].offered, "");
    EXPECT_EQ(dialogs[1].offered, QString::fromStdString(dir.File("picture640.bmp")));
}

TEST_F(WindowTest, LoadsAJpegWhateverTheCaseOfItsExtension) {
    JpegSpec spec;
    spec.width = 120;
    spec.height = 90;
    spec.samples = TestSamples(120, 90, 3);
    const std::string path = dir.File("PHOTO.JPG");
    bmp::WriteFile(path, MakeJpeg(spec));
    Load(path);

    EXPECT_TRUE(ImageLoaded);
    EXPECT_EQ(Text(form->messageLabel), "loaded: PHOTO.JPG");
    EXPECT_EQ(Text(form->widthText), "120");
    EXPECT_EQ(Text(form->heightText), "90");
    // JPEG is lossy, so the loaded pixels cannot be compared with the samples that went into the
    // file. The expected picture is decoded from the same file instead, into a raster that is
    // given its size before DrawTo fills it.
    TJPEGImage jpeg;
    jpeg.LoadFromFile(path);
    TBitmap decoded;
    decoded.SetWidth(120);
    decoded.SetHeight(90);
    jpeg.DrawTo(decoded);
    for (int y = 0; y < 90; ++y)
        for (int x = 0; x < 120; ++x)
            ASSERT_EQ(RasterPixel(*SourceBitmap, x, y) & 0xFFFFFF, RasterPixel(decoded, x, y) & 0xFFFFFF);
    EXPECT_TRUE(BoxShowsWindow(form->sourceBox, *SourceBitmap, 0, 0));
}

class LoadedWindowTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        first = dir.File("first.bmp");
        WriteBmp24(first, 50, 40);
        Load(first);
        // A fatal failure in SetUp keeps the test body from running, so the tests of this fixture
        // can count on a loaded picture.
        ASSERT_TRUE(ImageLoaded);
        before = Shown(form->sourceBox);
    }
    // Nothing of the earlier load is lost but the flag.
    void ExpectOldPictureKept() {
        // After the first load this label read "loaded: first.bmp", so an empty text means that
        // the later attempt cleared it. The sizes and the box must still be those of the 50 x 40
        // picture.
        EXPECT_EQ(Text(form->messageLabel), "");
        EXPECT_EQ(Text(form->widthText), "50");
        EXPECT_EQ(Text(form->heightText), "40");
        EXPECT_EQ(Shown(form->sourceBox), before);
    }
    std::string first;
    QImage before;
};

TEST_F(LoadedWindowTest, CancelChangesNothingButTheMessage) {
    // The label gets a text of its own, so that its clearing is visible: a cancelled load still
    // empties the message, while the loaded flag stays set.
    form->messageLabel->setText("something");
    answers.push_back(std::nullopt);
    Click(form->loadButton);
    EXPECT_TRUE(ImageLoaded);
    ExpectOldPictureKept();
}

TEST_F(LoadedWindowTest, OtherExtensionsReadNothingAndSayNothing) {
    // All three files hold a valid BMP, so the extension alone is what makes the load pass them
    // over. Unlike a cancel, this does drop the loaded flag.
    for (const char* name : {"photo.jpeg", "noextension", "picture.png"}) {
        SCOPED_TRACE(name);
        const std::string path = dir.File(name);
        WriteBmp24(path, 10, 10);
        Load(path);
        EXPECT_FALSE(ImageLoaded);
        ExpectOldPictureKept();
    }
    // SourceBitmap still holds the old picture at this point. GO must go by ImageLoaded and
    // refuse, or it would enlarge a picture whose replacement did not load.
    Click(form->goButton);
    EXPECT_EQ(Text(form->messageLabel), "no image loaded");
    EXPECT_EQ(ResultBitmap, nullptr);
}

TEST_F(LoadedWindowTest, FailedLoadsShowTheErrorBoxAndKeepTheOldPicture) {
    const std::string missing = dir.File("missing.bmp");
    // The reader is chosen by the file's name, not by its content: a JPEG named .bmp must fail in
    // the bitmap reader and a BMP named .jpg in the JPEG reader, each with that reader's own
    // message.
    const std::string jpegAsBmp = dir.File("photo.bmp");
    JpegSpec spec;
    spec.width = 8;
    spec.height = 8;
    spec.samples = TestSamples(8, 8, 3);
    bmp::WriteFile(jpegAsBmp, MakeJpeg(spec));
    const std::string bmpAsJpeg = dir.File("picture.jpg");
    WriteBmp24(bmpAsJpeg, 8, 8);
    const std::string emptyJpeg = dir.File("empty.jpg");
    // A file of no bytes is an error under a .jpg name, whereas under a .bmp name it loads as a
    // picture of 0 x 0, which a test further down checks.
    bmp::WriteFile(emptyJpeg, {});

    struct Case {
        std::string path;
        QString text;
    };
    const Case cases[] = {
        {missing, QString::fromStdString("Cannot open file \"" + missing + "\". No such file or directory.")},
        {jpegAsBmp, "Bitmap image is not valid."},
        {bmpAsJpeg, "JPEG error #53."},
        {emptyJpeg, "JPEG error #42."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Load(c.path);
        const ErrorBox box = TakeErrorBox();
        EXPECT_EQ(box.text, c.text);
        EXPECT_EQ(box.title, ProgramTitle(QCoreApplication::applicationFilePath()));
        EXPECT_EQ(box.title, "app_tests");
        EXPECT_EQ(box.icon, QMessageBox::Critical);
        EXPECT_EQ(box.buttons, QMessageBox::Ok);
        EXPECT_FALSE(ImageLoaded);
        ExpectOldPictureKept();
    }
    Click(form->goButton);
    EXPECT_EQ(Text(form->messageLabel), "no image loaded");
}

TEST_F(LoadedWindowTest, AFailedConversionLeavesNothingLoaded) {
    // 100 x 100 reads in 24-bit form (30 000 bytes); its 32-bit form
    // (40 000 bytes) is refused.
    const std::string path = dir.File("big.bmp");
    WriteBmp24(path, 100, 100);
    SetRasterAllocationLimit(35000);
    Load(path);
    // The limit outlives the load, so it is lifted again, with 0, before the checks. A failing
    // check then cannot leave it in force for what runs afterwards.
    SetRasterAllocationLimit(0);
    EXPECT_EQ(TakeErrorBox().text, "Out of system resources.");
    EXPECT_FALSE(ImageLoaded);
    ExpectOldPictureKept();
    Click(form->goButton);
    EXPECT_EQ(Text(form->messageLabel), "no image loaded");
}

TEST_F(WindowTest, AnEmptyBmpLoadsAsAnImageWithoutPixels) {
    const std::string path = dir.File("empty.bmp");
    bmp::WriteFile(path, {});
    Load(path);
    EXPECT_TRUE(ImageLoaded);
    EXPECT_EQ(Text(form->messageLabel), "loaded: empty.bmp");
    EXPECT_EQ(Text(form->widthText), "0");
    EXPECT_EQ(Text(form->heightText), "0");
    // White, not the window's colour: the box was drawn as for any loaded picture, with no pixel
    // of it to show.
    EXPECT_TRUE(BoxIsUniform(form->sourceBox, White));

    // The expanders refuse it; the run ends with their message, and the
    // empty result is not offered for storing.
    Click(form->goButton);
    EXPECT_FALSE(TakeErrorBox().text.isEmpty());
    EXPECT_EQ(Text(form->timeText), "");
    Click(form->storeButton);
    EXPECT_EQ(Text(form->messageLabel), "no result to store");
}

// A file handed to the program (command line, "Open with") is loaded by the
// steps "load" takes after its dialog; start-up runs it as a handler.
TEST_F(WindowTest, ANamedFileLoadsAsIfPickedInTheDialog) {
    const std::string path = dir.File("given.bmp");
    WriteBmp24(path, 30, 20);
    RunHandler([&] { form->LoadNamedFile(QString::fromStdString(path)); });
    EXPECT_TRUE(ImageLoaded);
    EXPECT_EQ(Text(form->messageLabel), "loaded: given.bmp");
    EXPECT_EQ(Text(form->widthText), "30");
    EXPECT_EQ(Text(form->heightText), "20");
    EXPECT_TRUE(BoxShowsWindow(form->sourceBox, *SourceBitmap, 0, 0));

    // The load's dialog must offer the named file although no dialog had supplied it. The count of
    // one also shows that LoadNamedFile opened none itself.
    answers.push_back(std::nullopt);
    Click(form->loadButton);
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].offered, QString::fromStdString(path));
}

// The command line takes the names the desktop offers: .jpeg, .jpe and
// .png too; a reader's warning goes to stderr.
TEST_F(WindowTest, ANamedFileMayBeAJpegOrPngByAnyOfTheirNames) {
    JpegSpec spec{.width = 8, .height = 6, .components = 3};
    spec.samples = TestSamples(8, 6, 3);
    // The second pixel has alpha 0, so leaving out the alpha channel really loses something and
    // the reader has a reason to warn.
    const png::Bytes clear =
        png::Build({.width = 2, .height = 1, .type = png::Rgba, .samples = {1, 2, 3, 255, 4, 5, 6, 0}});
    struct Case {
        std::string name;
        png::Bytes bytes;
        int width;
        std::string warning;
    };
    const Case cases[] = {
        {"a.jpeg", MakeJpeg(spec), 8, ""},
        {"b.JPE", MakeJpeg(spec), 8, ""},
        {"c.png", clear, 2, "transparency dropped"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File(c.name);
        bmp::WriteFile(path, c.bytes);
        // The capture is closed again before the first check, so stderr is back in its usual place
        // if a check fails. It covers the load alone, which lets the text be compared as a whole.
        testing::internal::CaptureStderr();
        RunHandler([&] { form->LoadNamedFile(QString::fromStdString(path)); });
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(ImageLoaded);
        EXPECT_EQ(Text(form->messageLabel), QString::fromStdString("loaded: " + c.name));
        EXPECT_EQ(Text(form->widthText), QString::number(c.width));
        EXPECT_EQ(err,
                  c.warning.empty() ? "" : "bitmap-expansion: " + path + ": warning: " + c.warning + "\n");
    }
}

TEST_F(WindowTest, ANamedFileThatCannotBeReadShowsTheErrorBoxAndTheWindowStays) {
    const std::string missing = dir.File("missing.jpg");
    // Unlike a name typed in the dialog, a file without a reader is not
    // passed over in silence.
    const std::string gif = dir.File("photo.gif");
    // The content is a readable BMP, so the refusal can come from the name alone, and the message
    // must say which extensions are accepted.
    WriteBmp24(gif, 8, 8);
    struct Case {
        std::string path;
        std::string text;
    };
    const Case cases[] = {
        {missing, "Cannot open file \"" + missing + "\". No such file or directory."},
        {gif, "Cannot open file \"" + gif +
                  "\". Only .bmp, .jpg, .jpeg, .jpe, .png, .tif and .tiff files can be loaded."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        RunHandler([&] { form->LoadNamedFile(QString::fromStdString(c.path)); });
        EXPECT_EQ(TakeErrorBox().text, QString::fromStdString(c.text));
        EXPECT_TRUE(form->isVisible());
        EXPECT_FALSE(ImageLoaded);
        EXPECT_EQ(Text(form->messageLabel), "");
        EXPECT_EQ(Text(form->widthText), "");
    }
}

TEST(ErrorBoxRules, TitleFromTheProgramFile) {
    EXPECT_EQ(ProgramTitle("/usr/local/bin/bitmap-expansion"), "bitmap-expansion");
    // The dot in the folder's name plays no part. The program's own name is cut at its first dot,
    // as "My.Tool.v2" shows, and the characters after the first become lower case while the first
    // stays as it is: "bitmap-expansion" gets no capital.
    EXPECT_EQ(ProgramTitle("/opt/Bitmap.Expansion/PROJECT1.EXE"), "Project1");
    EXPECT_EQ(ProgramTitle("/x/My.Tool.v2"), "My");
    EXPECT_EQ(ProgramTitle("ÄBC"), "Äbc");
}

TEST(ErrorBoxRules, PeriodAfterCharactersThatSortAfterIt) {
    EXPECT_EQ(ErrorBoxText("Stream read error"), "Stream read error.");
    EXPECT_EQ(ErrorBoxText("JPEG error #53"), "JPEG error #53.");
    // The slash is the character directly after the period in ASCII, so it is the nearest one that
    // still gets a period added. The closing parenthesis and the hyphen come before the period and
    // get none, nor does a period itself or an empty text.
    EXPECT_EQ(ErrorBoxText("ends in a slash/"), "ends in a slash/.");
    EXPECT_EQ(ErrorBoxText("already."), "already.");
    EXPECT_EQ(ErrorBoxText("(quoted)"), "(quoted)");
    EXPECT_EQ(ErrorBoxText("see -"), "see -");
    EXPECT_EQ(ErrorBoxText(""), "");
    EXPECT_EQ(ErrorMessage(std::make_exception_ptr(std::bad_alloc())), "Out of system resources");
    EXPECT_EQ(ErrorMessage(std::make_exception_ptr(BmxError("Stream write error"))), "Stream write error");
}

// A mistyped BMX_FORCE_ISA is not silently ignored: the window warns and
// runs the best set.
TEST(StartUp, UnknownForcedInstructionSetIsWarnedAbout) {
    setenv("BMX_FORCE_ISA", "avx521", 1);
    const std::string warning = EngineChoiceWarning();
    // The variable is removed before the checks, because the expected text asks ChooseEngineIsa
    // for the set and the last line expects no warning at all. The set's name is looked up at run
    // time since it depends on the processor.
    unsetenv("BMX_FORCE_ISA");
    EXPECT_EQ(warning, std::string("bitmap-expansion: warning: unknown BMX_FORCE_ISA value 'avx521' (valid: "
                                   "reference, sse2, avx2, avx512, avx512vbmi2, neon); using ") +
                           EngineIsaName(ChooseEngineIsa(nullptr)));
    EXPECT_EQ(EngineChoiceWarning(), "");
}

// A BMX_THREADS that is no count is warned about too; the window then runs
// on its default threads.
TEST(StartUp, AThreadSettingThatIsNoCountIsWarnedAbout) {
    setenv("BMX_THREADS", "0", 1);
    const std::string warning = EngineChoiceWarning();
    // Zero is a whole number but lies below the accepted range. The setting is gone again before
    // EngineThreads supplies the default count for the expected text.
    unsetenv("BMX_THREADS");
    EXPECT_EQ(warning,
              "bitmap-expansion: warning: BMX_THREADS=0 is not a thread count (a whole number from 1 "
              "to 4096); using " +
                  std::to_string(EngineThreads()) + " threads");
}

// The same number as bitmap-expand --version prints.
TEST(StartUp, TheApplicationCarriesTheBuildsVersion) {
    EXPECT_EQ(QCoreApplication::applicationVersion(), QStringLiteral(BMX_VERSION));
}

// ---------------------------------------------------------------- GO

class RunTest : public WindowTest {
protected:
    void LoadPattern(int width, int height) {
        // The same name is written over on each call, so a test that loads several patterns leaves
        // a single source.bmp in its folder.
        const std::string path = dir.File("source.bmp");
        WriteBmp24(path, width, height);
        Load(path);
        // A fatal check in a helper returns from the helper alone; the calling test goes on. Later
        // checks may then fail as well, and this one is the first to look at.
        ASSERT_TRUE(ImageLoaded);
    }
    // The result of the handler equals the engine's own enlargement.
    ::testing::AssertionResult ResultIsTheEnlargement(int factor) {
        TBitmap expected;
        // The expected raster is given its size before the expander is called, which fills it and
        // does not choose its size. ResultBitmap must exist by now: it is dereferenced below
        // without a test.
        expected.SetWidth(SourceBitmap->Width() * factor);
        expected.SetHeight(SourceBitmap->Height() * factor);
        if (factor == 2)
            Expand2(expected, *SourceBitmap);
        else
            Expand3(expected, *SourceBitmap);
        // Sizes are compared before rows. If they differed, the row comparison could read past the
        // end of the shorter raster; it covers 4 bytes a pixel, so the fourth bytes must agree
        // too.
        if (ResultBitmap->Width() != expected.Width() || ResultBitmap->Height() != expected.Height())
            return ::testing::AssertionFailure()
                   << "result " << ResultBitmap->Width() << " x " << ResultBitmap->Height();
        for (int y = 0; y < expected.Height(); ++y)
            if (std::memcmp(ResultBitmap->ScanLine(y), expected.ScanLine(y),
                            4 * std::size_t(expected.Width())) != 0)
                return ::testing::AssertionFailure() << "row " << y << " differs";
        return ::testing::AssertionSuccess();
    }
};

TEST_F(RunTest, NoImageLoadedTouchesNothing) {
    // The time is set by hand so that a refused run can be seen to leave it alone. In the same way
    // the bar's maximum must still be its starting 100.
    form->timeText->setText("12.5");
    Click(form->goButton);
    EXPECT_EQ(Text(form->messageLabel), "no image loaded");
    EXPECT_EQ(ResultBitmap, nullptr);
    EXPECT_EQ(Text(form->timeText), "12.5");
    EXPECT_EQ(form->horizontalBar->maximum(), 100);
}

TEST_F(RunTest, FitsTheBarsAndShowsTheResultsTopLeft) {
    struct Case {
        int width, height, factor, hRange, vRange;
    };
    // The pattern expects a point as decimal separator, which holds because main sets the default
    // locale to C. Between one and four digits may follow it.
    const QRegularExpression timePattern(QStringLiteral("^-?\\d+\\.\\d{1,4}$"));
    // A bar's range is the part of the result that does not fit the box's 800 pixels. 401 x 2 =
    // 802 leaves 2, 400 x 3 = 1200 leaves 400, and 300 x 2 = 600 leaves 0, not a negative number.
    for (const Case c : {Case{400, 300, 2, 0, 0}, Case{400, 400, 3, 400, 400}, Case{401, 400, 2, 2, 0}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " x" +
                     std::to_string(c.factor));
        LoadPattern(c.width, c.height);
        form->messageLabel->setText("kept");
        Go(c.factor);
        ASSERT_NE(ResultBitmap, nullptr);
        EXPECT_TRUE(ResultIsTheEnlargement(c.factor));
        EXPECT_EQ(form->horizontalBar->maximum(), c.hRange);
        EXPECT_EQ(form->verticalBar->maximum(), c.vRange);
        EXPECT_EQ(form->horizontalBar->value(), 0);
        EXPECT_EQ(form->verticalBar->value(), 0);
        EXPECT_TRUE(timePattern.match(Text(form->timeText)).hasMatch()) << Text(form->timeText).toStdString();
        EXPECT_EQ(Text(form->messageLabel), "kept");
        EXPECT_TRUE(BoxShowsWindow(form->resultBox, *ResultBitmap, 0, 0));
    }
}

TEST_F(RunTest, ARunResetsMovedBarsAndReplacesTheResult) {
    // Before any run the bars move, with nothing to show.
    form->horizontalBar->setValue(50);
    // Both values lie within the starting range of 0 to 100. With no result in place, moving the
    // bars must neither draw into the box nor create one.
    form->verticalBar->setValue(30);
    const std::uint32_t face = form->palette().color(QPalette::Window).rgb() & 0xFFFFFF;
    EXPECT_TRUE(BoxIsUniform(form->resultBox, face));
    EXPECT_EQ(ResultBitmap, nullptr);

    LoadPattern(401, 300);  // x 2: 802 x 600, ranges 2 and 0
    Go(2);
    EXPECT_EQ(form->horizontalBar->value(), 0);
    EXPECT_EQ(form->verticalBar->value(), 0);
    EXPECT_TRUE(BoxShowsWindow(form->resultBox, *ResultBitmap, 0, 0));

    Go(3);  // the same source, now 1203 x 900
    EXPECT_TRUE(ResultIsTheEnlargement(3));
    // 401 x 3 = 1203 leaves 403 columns beyond the box and 300 x 3 = 900 leaves 100 rows. The bars
    // are then pushed to these ends, so that the following run has something to reset.
    EXPECT_EQ(form->horizontalBar->maximum(), 403);
    EXPECT_EQ(form->verticalBar->maximum(), 100);
    form->horizontalBar->setValue(403);
    form->verticalBar->setValue(100);
    Go(3);
    EXPECT_EQ(form->horizontalBar->value(), 0);
    EXPECT_EQ(form->verticalBar->value(), 0);
    EXPECT_TRUE(BoxShowsWindow(form->resultBox, *ResultBitmap, 0, 0));
}

// Everything a run that cannot complete must leave as it was.
struct RunState {
    // The result is kept as the bytes of its file, not as a pointer, so a later change to the
    // raster itself shows up as a difference.
    bmp::Bytes result;
    QImage box;
    int hMax, vMax, hValue, vValue;
    QString time;
    bool operator==(const RunState&) const = default;
};

TEST_F(RunTest, ARefusedSourceKeepsThePreviousResult) {
    // The lambda reads through ResultBitmap, so it may be called only after a run has produced a
    // result.
    auto state = [this] {
        return RunState{bmp::ExpectedFile(*ResultBitmap),
                        Shown(form->resultBox),
                        form->horizontalBar->maximum(),
                        form->verticalBar->maximum(),
                        form->horizontalBar->value(),
                        form->verticalBar->value(),
                        Text(form->timeText)};
    };
    struct Case {
        int width, height;
        QString message;
    };
    // The sources with a single row stop at a row that does not exist; the one with a single
    // column has enough rows and is refused by the engine's own size check. Both ways of failing
    // must leave the old result alone.
    const Case cases[] = {
        {1, 1, "Scan line index out of range."},
        {500, 1, "Scan line index out of range."},
        {1, 5, QString::fromUtf8(engine_msg::SourceTooSmall) + "."},
    };
    LoadPattern(300, 300);
    Go(3);  // 900 x 900: both bars can move
    // The bars stand away from 0 so that a refused run which had already reset them would be
    // noticed.
    form->horizontalBar->setValue(30);
    form->verticalBar->setValue(40);
    const RunState before = state();
    const std::string stored = dir.File("stored.bmp");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        LoadPattern(c.width, c.height);
        Go(3);
        EXPECT_EQ(TakeErrorBox().text, c.message);
        EXPECT_TRUE(state() == before);
        // Storing after the refusal shows that the kept result is still usable: the file must hold
        // the 900 x 900 picture, although the source loaded by now is another one.
        Store(stored);
        EXPECT_EQ(bmp::ReadFile(stored), before.result);
    }
}

TEST_F(RunTest, ARefusedFirstRunLeavesNothingToStore) {
    LoadPattern(500, 1);
    Go(2);
    EXPECT_EQ(TakeErrorBox().text, "Scan line index out of range.");
    Click(form->storeButton);
    EXPECT_EQ(Text(form->messageLabel), "no result to store");
    EXPECT_EQ(dialogs.size(), 1u);  // the load's only
}

// After Enter and the error box it led to, the button still has the focus
// and still shows it.
TEST_F(RunTest, TheFocusStaysVisibleAfterEnter) {
    LoadPattern(1, 1);
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    const QImage unfocused = Shown(form->goButton);
    form->goButton->setFocus(Qt::TabFocusReason);
    const QImage focused = Shown(form->goButton);
    // If the focused button looked the same as the unfocused one, the comparison at the end would
    // pass without proving anything.
    ASSERT_NE(focused, unfocused);
    QTest::keyClick(form->goButton, Qt::Key_Return);
    EXPECT_EQ(TakeErrorBox().text, "Scan line index out of range.");
    // The window comes back to the front, as a window manager brings it.
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    EXPECT_EQ(QApplication::focusWidget(), form->goButton);
    EXPECT_EQ(Shown(form->goButton), focused);
}

// Records, for each repaint of a box, whether the wait cursor was showing.
class PaintWatch : public QObject {
public:
    std::vector<bool> waiting;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            // overrideCursor() is null when no override is set, so the pointer is tested before
            // the shape is read.
            const QCursor* cursor = QApplication::overrideCursor();
            waiting.push_back(cursor && cursor->shape() == Qt::WaitCursor);
        }
        // False passes the event on. Returning true would swallow it, and the box would never be
        // painted.
        return false;
    }
};

// The wait cursor shows until the new picture is painted, not only drawn.
TEST_F(RunTest, TheWaitCursorLastsUntilTheBoxIsRepainted) {
    // Loading comes first because the run in the second round needs the picture it leaves behind.
    for (const bool go : {false, true}) {
        SCOPED_TRACE(go ? "GO" : "load");
        TPaintBox* box = go ? form->resultBox : form->sourceBox;
        PaintWatch watch;
        box->installEventFilter(&watch);
        if (go)
            Go(2);
        else
            LoadPattern(50, 40);
        QTest::qWait(30);  // whatever repaint was left for later
        box->removeEventFilter(&watch);
        // An empty record would also contain no repaint without the wait cursor, so the test first
        // makes sure that the box was painted at all.
        EXPECT_FALSE(watch.waiting.empty());
        EXPECT_EQ(std::count(watch.waiting.begin(), watch.waiting.end(), false), 0);
    }
}

TEST_F(RunTest, AResultTooLargeForMemoryKeepsThePreviousResult) {
    LoadPattern(100, 100);
    Go(3);  // 300 x 300
    const bmp::Bytes result = bmp::ExpectedFile(*ResultBitmap);
    const QImage box = Shown(form->resultBox);
    const QString time = Text(form->timeText);
    // 150 x 600 needs 360 000 bytes; its width alone, at the old height, would fit.
    LoadPattern(50, 200);
    // The limit is set after the 50 x 200 source is loaded, so the run's result is what gets
    // refused. At the old height, 150 x 300 x 4 = 180 000 bytes would pass; a run that set the
    // width first would have damaged the old result before the height failed.
    SetRasterAllocationLimit(200000);
    Go(3);
    SetRasterAllocationLimit(0);
    EXPECT_EQ(TakeErrorBox().text, "Out of system resources.");
    EXPECT_EQ(bmp::ExpectedFile(*ResultBitmap), result);
    EXPECT_EQ(Shown(form->resultBox), box);
    EXPECT_EQ(Text(form->timeText), time);
    // With the limit lifted the same run must succeed, so the refused one left nothing behind that
    // stands in its way.
    Go(3);
    EXPECT_TRUE(ResultIsTheEnlargement(3));
}

// ---------------------------------------------------------------- view

TEST_F(RunTest, ScrollingShowsTheWindowAtTheBarsPositions) {
    LoadPattern(400, 400);
    Go(3);  // 1200 x 1200
    form->horizontalBar->setValue(400);
    EXPECT_TRUE(BoxShowsWindow(form->resultBox, *ResultBitmap, 400, 0));
    form->verticalBar->setValue(400);
    EXPECT_TRUE(BoxShowsWindow(form->resultBox, *ResultBitmap, 400, 400));

    // An arrow and the trough each move the view by one pixel.
    form->horizontalBar->setValue(10);
    // Single step and page step are both 1, so the horizontal bar goes from 10 to 11 and the
    // vertical one from 400 to 399, each redrawing the box.
    form->horizontalBar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    form->verticalBar->triggerAction(QAbstractSlider::SliderPageStepSub);
    EXPECT_EQ(form->horizontalBar->value(), 11);
    EXPECT_EQ(form->verticalBar->value(), 399);
    EXPECT_TRUE(BoxShowsWindow(form->resultBox, *ResultBitmap, 11, 399));
}

TEST_F(RunTest, BeyondTheResultsEdgeTheBoxIsWhite) {
    LoadPattern(401, 300);
    Go(2);                                      // 802 x 600: the window is taller than the result
    // The box is painted black first. Otherwise the white left from the run's own drawing would
    // hide a scroll that does not fill the area below the result.
    form->resultBox->Canvas().fill(Qt::black);  // whatever the box showed before
    form->horizontalBar->setValue(2);
    EXPECT_TRUE(BoxShowsWindow(form->resultBox, *ResultBitmap, 2, 0));
    // Column 799 is the box's last one and row 600 the first below a result 600 rows high, so this
    // pixel must be white.
    EXPECT_EQ(Rgb(Shown(form->resultBox), 799, 600), White);
}

TEST_F(RunTest, ClearingTheResultBoxKeepsTheResult) {
    LoadPattern(400, 400);
    Go(3);
    Click(form->clearResultButton);
    EXPECT_TRUE(BoxIsUniform(form->resultBox, White));
    EXPECT_EQ(Text(form->timeText), "");
    EXPECT_EQ(Text(form->widthText), "400");
    EXPECT_EQ(form->horizontalBar->maximum(), 400);
    // The bars keep their range and the result is still held, so the next move of a bar draws it
    // again over the cleared box.
    form->verticalBar->setValue(5);
    EXPECT_TRUE(BoxShowsWindow(form->resultBox, *ResultBitmap, 0, 5));
}

TEST_F(RunTest, ClearingTheSourceBoxUnloadsTheImage) {
    LoadPattern(400, 400);
    Go(3);
    const QImage result = Shown(form->resultBox);
    Click(form->clearSourceButton);
    EXPECT_TRUE(BoxIsUniform(form->sourceBox, White));
    EXPECT_FALSE(ImageLoaded);
    for (QLabel* text : {form->messageLabel, form->widthText, form->heightText, form->timeText})
        EXPECT_EQ(text->text(), "");
    EXPECT_EQ(Shown(form->resultBox), result);
    // The result does not depend on the source: once the source is unloaded, scrolling still draws
    // from ResultBitmap, and only a new run is refused.
    form->horizontalBar->setValue(7);
    EXPECT_TRUE(BoxShowsWindow(form->resultBox, *ResultBitmap, 7, 0));
    Click(form->goButton);
    EXPECT_EQ(Text(form->messageLabel), "no image loaded");
}

// ---------------------------------------------------------------- store

TEST_F(RunTest, StoreBeforeAnyRunAsksNothing) {
    const std::string target = dir.File("keep.bmp");
    bmp::WriteFile(target, {'k', 'e', 'e', 'p'});
    Click(form->storeButton);
    EXPECT_EQ(Text(form->messageLabel), "no result to store");
    EXPECT_TRUE(dialogs.empty());
    // The extra parentheses are needed because the preprocessor splits macro arguments at commas
    // inside braces.
    EXPECT_EQ(bmp::ReadFile(target), (bmp::Bytes{'k', 'e', 'e', 'p'}));
}

TEST_F(RunTest, StoreWritesTheResultAsA32BitBmp) {
    LoadPattern(30, 20);
    Go(3);
    const bmp::Bytes expected = bmp::ExpectedFile(*ResultBitmap);
    // A BMP starts with 14 bytes of file header and 40 of picture header, 54 together. The 30 x 20
    // source gives 90 x 60 pixels of 4 bytes, 21 600 more, and rows of whole 32-bit words need no
    // padding.
    ASSERT_EQ(expected.size(), 54u + 4u * 90u * 60u);

    Store(dir.File("out"));  // no extension: ".bmp" is added
    EXPECT_EQ(bmp::ReadFile(dir.File("out.bmp")), expected);
    EXPECT_EQ(Text(form->messageLabel), "saved: out.bmp");
    EXPECT_EQ(dialogs.back().kind, TFileDialog::Kind::Save);
    EXPECT_EQ(dialogs.back().filter, "bitmap|*.bmp");
    EXPECT_EQ(dialogs.back().defaultExt, "bmp");
    EXPECT_FALSE(dialogs.back().overwritePrompt);

    const std::string other = dir.File("out.jpg");  // any name, BMP content
    bmp::WriteFile(other, {'o', 'l', 'd'});
    Store(other);
    // The name offered is the one the previous store ended with, including the extension that was
    // added to it.
    EXPECT_EQ(dialogs.back().offered, QString::fromStdString(dir.File("out.bmp")));
    EXPECT_EQ(bmp::ReadFile(other), expected);
    EXPECT_EQ(Text(form->messageLabel), "saved: out.jpg");

    // Cancel: nothing changes, the message included.
    answers.push_back(std::nullopt);
    Click(form->storeButton);
    EXPECT_EQ(Text(form->messageLabel), "saved: out.jpg");

    // The stored file loads back as the same pixels, fourth bytes included.
    const bmp::Bytes stored = bmp::ReadFile(dir.File("out.bmp"));
    Load(dir.File("out.bmp"));
    EXPECT_EQ(bmp::ExpectedFile(*SourceBitmap), stored);
}

TEST_F(RunTest, AFailedStoreLeavesTheExistingFileIntact) {
    LoadPattern(200, 200);
    Go(2);  // a 1.3 MB file
    const std::string target = dir.File("keep.bmp");
    const bmp::Bytes old = {'o', 'l', 'd', ' ', 'f', 'i', 'l', 'e'};
    bmp::WriteFile(target, old);
    form->messageLabel->setText("before");

    // Files may grow to 64 KiB only, so the write fails part-way.
    std::signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write past the limit returns an error instead of ending the process.
    // The old limits are kept so that they can be put back.
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    // The 400 x 400 result makes a file of 54 + 4 x 400 x 400 = 640 054 bytes, far beyond 65 536.
    // Just the soft limit is lowered, because a process without privileges may raise that again
    // but not a lowered hard limit.
    small.rlim_cur = 65536;
    setrlimit(RLIMIT_FSIZE, &small);
    Store(target);
    setrlimit(RLIMIT_FSIZE, &saved);

    EXPECT_EQ(TakeErrorBox().text, "Stream write error.");
    EXPECT_EQ(bmp::ReadFile(target), old);
    EXPECT_EQ(Text(form->messageLabel), "before");
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
        left.push_back(entry.path().filename().string());
    // A directory is listed in no fixed order, so the names are sorted before the comparison.
    // Exactly these two may remain: a partly written file under any other name would fail the
    // test.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"keep.bmp", "source.bmp"}));
}

// A sticky folder (as /tmp is) lets the user create files beside another
// user's file, but not rename over it: the stored bytes are copied into it,
// which keeps its owner, and nothing else is left in the folder.
TEST_F(RunTest, StoreOverAnotherUsersFileInAStickyFolder) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "no user nobody";
    LoadPattern(40, 30);
    Go(3);
    const bmp::Bytes expected = bmp::ExpectedFile(*ResultBitmap);
    // The other user must be able to pass through the test's folder to reach the one inside it.
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
    const std::string folder = dir.File("sticky"), target = folder + "/theirs.bmp";
    std::filesystem::create_directory(folder);
    // The mode is set by chmod after the folder is created, because the umask would take bits away
    // from a mode given at creation but does not affect chmod.
    ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);
    // The result's file takes 54 + 4 x 120 x 90 = 43 254 bytes, so if the old file were merely
    // written over, most of its 500 000 bytes would remain at the end.
    bmp::WriteFile(target, bmp::Bytes(500000, 0xAB));  // longer than the result: cut to its length
    ASSERT_EQ(::chmod(target.c_str(), 0666), 0);

    // Only the effective user changes (in every thread), so it can change back.
    ASSERT_EQ(::setegid(nobody->pw_gid), 0);
    // The group is changed before the user, since giving up root first would take away the right
    // to change the group. The way back runs in the opposite order: root is regained first, and
    // then the group.
    ASSERT_EQ(::seteuid(nobody->pw_uid), 0);
    Store(target);
    ASSERT_EQ(::seteuid(0), 0);
    ASSERT_EQ(::setegid(0), 0);

    EXPECT_EQ(TakeErrorTexts(), std::vector<std::string>{});
    EXPECT_EQ(Text(form->messageLabel), "saved: theirs.bmp");
    EXPECT_EQ(bmp::ReadFile(target), expected);
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    // Owner 0 shows that the bytes went into the existing file. A file that had replaced it would
    // belong to the user who stored it.
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
}

TEST_F(RunTest, ClosingTheWindowFreesBothRasters) {
    LoadPattern(10, 10);
    Go(2);
    // Both rasters must exist before the window is closed; otherwise the null pointers checked
    // afterwards would say nothing about their being freed.
    ASSERT_NE(SourceBitmap, nullptr);
    ASSERT_NE(ResultBitmap, nullptr);
    form.reset();
    EXPECT_EQ(SourceBitmap, nullptr);
    EXPECT_EQ(ResultBitmap, nullptr);
    EXPECT_FALSE(ImageLoaded);
    EXPECT_EQ(TheMainWindow, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests (CTest does it while building) needs no display.
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
    // Qt reads this setting when the application object is made, so it comes first. With scaling
    // on, a grabbed picture could have more pixels than the box, and the pixel comparisons above
    // would no longer match.
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    TApplication application(argc, argv);
    // The C locale gives times a decimal point whatever the user's settings, as the tests of the
    // time text expect. It is set before any test creates a window.
    QLocale::setDefault(QLocale::c());
    return RUN_ALL_TESTS();
}
