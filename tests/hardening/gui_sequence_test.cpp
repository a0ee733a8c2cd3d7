// A long seeded random sequence of user actions on the real window (offscreen
// platform): loads of good and bad files, x 2 / x 3, GO, scrolling, both
// clears, store, and memory or disk failures along the way. After every step
// the window must agree with a model of what the user was promised.
//   BMX_SEQUENCE_SEED, BMX_SEQUENCE_STEPS override the seed and the length.
#include <gtest/gtest.h>
#include <jerror.h>
#include <jpeglib.h>
#include <signal.h>
#include <sys/resource.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "application.h"
#include "bmp_builder.h"
#include "engine.h"
#include "imagefiles.h"
#include "main_window.h"
#include "raster_file.h"
#include "sample_files.h"
#include "temp_dir.h"
#include "window_fixture.h"

namespace {

unsigned long EnvNumber(const char* name, unsigned long fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::strtoul(value, nullptr, 10) : fallback;
}

bmp::Bytes Bmp(int width, int height, int bits, std::uint32_t salt) {
    bmp::Spec s;
    s.width = width;
    s.height = height;
    s.bitCount = static_cast<std::uint16_t>(bits);
    if (bits <= 8) s.palette = seeds::Palette(1 << bits);
    const std::uint32_t modulo = bits <= 8 ? 1u << bits : bits == 24 ? 0x1000000u : 0xFFFFFFFFu;
    s.pixels = bmp::PackRows(width, height, bits, seeds::Values(width, height, modulo, salt));
    return bmp::Build(s);
}

// What a box shows for the raster's window at (left, top): its pixels where
// the window covers the raster, white elsewhere.
QImage WindowOf(TBitmap* raster, QSize box, int left, int top) {
    QImage image(box, QImage::Format_RGB32);
    image.fill(Qt::white);
    for (int y = 0; raster && y < box.height() && top + y < raster->Height(); ++y) {
        const auto* row = static_cast<const std::uint32_t*>(raster->ScanLine(top + y));
        auto* out = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
        for (int x = 0; x < box.width() && left + x < raster->Width(); ++x)
            out[x] = 0xFF000000u | row[left + x];
    }
    return image;
}

struct RasterSnapshot {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rows;
    bool operator==(const RasterSnapshot&) const = default;
};
RasterSnapshot Snapshot(TBitmap* r) {
    RasterSnapshot s;
    if (!r) return s;
    s.width = r->Width();
    s.height = r->Height();
    for (int y = 0; y < r->Height(); ++y) {
        const auto* row = static_cast<const std::uint8_t*>(r->ScanLine(y));
        s.rows.insert(s.rows.end(), row, row + 4 * static_cast<std::size_t>(r->Width()));
    }
    return s;
}

// The files the sequence loads, and what loading each must give.
struct SourceFile {
    std::string name;
    bmp::Bytes bytes;
    std::string error;          // empty: loads
    bool keepsRasterOnFailure;  // false: fails after the raster was resized
    bool canFailForMemory;      // has pixels to allocate
};

// The error box's text for a message.
std::string Boxed(const std::string& message) { return message.back() > '.' ? message + "." : message; }

class GuiSequence : public WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        if (HasFatalFailure()) return;
        const bmp::Bytes jpeg = seeds::SeedJpeg({.width = 33, .height = 21});
        bmp::Bytes cutJpeg = jpeg;
        cutJpeg.resize(cutJpeg.size() * 3 / 4);  // inside the scan: loads
        bmp::Bytes noQuantTable = jpeg;          // refused while decoding
        for (std::size_t i = 2; i + 12 < noQuantTable.size(); ++i)
            if (noQuantTable[i] == 0xFF && noQuantTable[i + 1] == 0xC0) {
                noQuantTable[i + 12] = 3;
                break;
            }
        bmp::Bytes hugeBmp = Bmp(2, 2, 24, 1);
        hugeBmp[18] = hugeBmp[19] = hugeBmp[20] = 0xFF, hugeBmp[21] = 0x7F;  // width INT32_MAX
        hugeBmp[22] = hugeBmp[23] = hugeBmp[24] = 0xFF, hugeBmp[25] = 0x7F;  // height INT32_MAX
        bmp::Bytes cutBmp = Bmp(5, 5, 24, 2);
        cutBmp.resize(30);
        files = {
            {"wide.bmp", Bmp(420, 12, 8, 3), "", true, true},
            {"tall.bmp", Bmp(10, 300, 32, 4), "", true, true},
            {"small.BMP", Bmp(37, 23, 24, 5), "", true, true},
            {"two.bmp", Bmp(2, 2, 4, 6), "", true, true},
            {"column.bmp", Bmp(1, 5, 24, 7), "", true, true},
            {"row.bmp", Bmp(6, 1, 1, 8), "", true, true},
            {"empty.bmp", {}, "", true, false},
            {"photo.jpg", jpeg, "", true, false},
            {"cut.jpg", cutJpeg, "", true, false},
            {"grey.JPG", seeds::SeedJpeg({.width = 9, .height = 14, .components = 1}), "", true, false},
            {"notbmp.bmp", bmp::Bytes(64, 0x41), "Bitmap image is not valid", true, false},
            {"cut.bmp", cutBmp, "Stream read error", true, false},
            {"huge.bmp", hugeBmp, "Out of system resources", true, false},
            {"bmp.jpg", Bmp(3, 3, 24, 9), "JPEG error #53", true, false},
            {"empty.jpg", {}, "JPEG error #42", false, false},  // sized to 0 x 0 first
            {"noquant.jpg", noQuantTable, "JPEG error #" + std::to_string(JERR_NO_QUANT_TABLE), false, false},
        };
        for (const SourceFile& f : files) bmp::WriteFile(dir.File(f.name), f.bytes);
        std::filesystem::create_directory(dir.File("out"));
    }

    int Pick(int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); }

    // Runs one command; a dialog it opens gets `dialogAnswer` (none: cancel);
    // `expectedError` is the error box's text, if any.
    void Command(QAbstractButton* button, std::optional<std::string> dialogAnswer,
                 const std::string& expectedError) {
        answers.clear();
        answers.push_back(dialogAnswer ? std::optional(QString::fromStdString(*dialogAnswer)) : std::nullopt);
        Click(button);
        answers.clear();
        const std::vector<std::string> errors = TakeErrorTexts();
        boxesShown += static_cast<int>(errors.size());
        if (expectedError.empty()) {
            EXPECT_TRUE(errors.empty()) << "error box: " << errors.front();
        } else {
            ASSERT_EQ(errors.size(), 1u) << "expected the error box " << expectedError;
            EXPECT_EQ(errors.front(), expectedError);
        }
    }

    static std::string TextOf(QLabel* label) { return label->text().toStdString(); }
    std::string OutFile(const std::string& name) const { return dir.File("out/" + name); }

public:
    // The actions. Each does one thing as a user would, checks what that
    // thing promises, moves the model on, and says what it did.

    // A file from the list, sometimes without memory for its pixels.
    std::string LoadFile() {
        const SourceFile& f = files[static_cast<std::size_t>(Pick(static_cast<int>(files.size())))];
        const bool memoryFault = f.canFailForMemory && Pick(6) == 0;
        const RasterSnapshot before = Snapshot(SourceBitmap);
        const bool created = SourceBitmap == nullptr;
        if (memoryFault) SetRasterAllocationLimit(1);
        const std::string expected = memoryFault ? "Out of system resources" : f.error;
        Command(form->loadButton, dir.File(f.name), expected.empty() ? "" : Boxed(expected));
        SetRasterAllocationLimit(0);
        if (expected.empty()) {
            loaded = true;
            msg = "loaded: " + f.name;
            width = std::to_string(SourceBitmap->Width());
            height = std::to_string(SourceBitmap->Height());
            sourceBox = WindowOf(SourceBitmap, form->sourceBox->size(), 0, 0);
        } else {
            loaded = false;
            msg.clear();
            if (f.keepsRasterOnFailure && !created) {
                EXPECT_TRUE(Snapshot(SourceBitmap) == before) << "a failed load changed the source raster";
            }
        }
        return "load " + f.name + (memoryFault ? " without memory" : "");
    }

    // The dialog cancelled, or a name that is not read.
    std::string LoadNothing() {
        const bool cancel = Pick(2) == 0;
        const RasterSnapshot before = Snapshot(SourceBitmap);
        const bool created = SourceBitmap == nullptr;
        Command(form->loadButton, cancel ? std::nullopt : std::optional(dir.File("other.png")), "");
        msg.clear();
        if (!cancel) loaded = false;
        if (!created) {
            EXPECT_TRUE(Snapshot(SourceBitmap) == before);
        }
        return cancel ? "load cancelled" : "load other.png";
    }

    std::string ChooseFactor() {
        Click(Pick(2) ? form->times2Button : form->times3Button);
        return "factor";
    }

    // GO, sometimes without memory for the result.
    std::string Run() {
        const bool memoryFault = Pick(5) == 0;
        const int factor = form->times2Button->isChecked() ? 2 : 3;
        const RasterSnapshot before = Snapshot(ResultBitmap);
        const bool hadResult = ResultBitmap != nullptr;
        const int oldMaxH = form->horizontalBar->maximum(), oldMaxV = form->verticalBar->maximum();
        const std::string oldTime = TextOf(form->timeText);
        std::string expected;
        if (loaded) {
            const int w = SourceBitmap->Width(), h = SourceBitmap->Height();
            const bool sizeChanges =
                !hadResult || ResultBitmap->Width() != factor * w || ResultBitmap->Height() != factor * h;
            // The source is refused before memory is asked for.
            if (h < 2)
                expected = Boxed("Scan line index out of range");
            else if (w < 2)
                expected = Boxed(engine_msg::SourceTooSmall);
            else if (memoryFault && sizeChanges)
                expected = Boxed("Out of system resources");
        }
        if (memoryFault) SetRasterAllocationLimit(1);
        Command(form->goButton, std::nullopt, expected);
        SetRasterAllocationLimit(0);
        if (!loaded) {
            msg = "no image loaded";
            EXPECT_EQ(ResultBitmap != nullptr, hadResult);
        } else if (expected.empty()) {
            EXPECT_EQ(ResultBitmap->Width(), factor * SourceBitmap->Width());
            EXPECT_EQ(ResultBitmap->Height(), factor * SourceBitmap->Height());
            EXPECT_EQ(form->horizontalBar->maximum(), std::max(0, ResultBitmap->Width() - 800));
            EXPECT_EQ(form->verticalBar->maximum(), std::max(0, ResultBitmap->Height() - 800));
            EXPECT_EQ(form->horizontalBar->value(), 0);
            EXPECT_EQ(form->verticalBar->value(), 0);
            EXPECT_FALSE(TextOf(form->timeText).empty());
            resultBox = WindowOf(ResultBitmap, form->resultBox->size(), 0, 0);
            ++runs;
        } else {
            // The run could not complete: the result, its box, the bars and
            // the time text as they were.
            EXPECT_EQ(form->horizontalBar->maximum(), oldMaxH);
            EXPECT_EQ(form->verticalBar->maximum(), oldMaxV);
            EXPECT_EQ(TextOf(form->timeText), oldTime);
            EXPECT_TRUE(Snapshot(ResultBitmap) == before) << "a failed run changed the result";
        }
        return memoryFault ? "GO without memory" : "GO";
    }

    // Either bar to a random position in its range.
    std::string Scroll() {
        QScrollBar* bar = Pick(2) ? form->horizontalBar : form->verticalBar;
        const int to = Pick(bar->maximum() + 1);
        const bool moves = to != bar->value();
        bar->setValue(to);
        EXPECT_TRUE(TakeErrorTexts().empty());
        if (moves && ResultBitmap)
            resultBox = WindowOf(ResultBitmap, form->resultBox->size(), form->horizontalBar->value(),
                                 form->verticalBar->value());
        return "scroll to " + std::to_string(to);
    }

    std::string ClearResult() {
        Command(form->clearResultButton, std::nullopt, "");
        resultBox = WindowOf(nullptr, form->resultBox->size(), 0, 0);
        return "clear result";
    }

    std::string ClearSource() {
        Command(form->clearSourceButton, std::nullopt, "");
        sourceBox = WindowOf(nullptr, form->sourceBox->size(), 0, 0);
        loaded = false;
        msg.clear();
        width.clear();
        height.clear();
        return "clear source";
    }

    // To a file, over one, typed without extension, nowhere, cancelled, or
    // onto a full disk.
    std::string Store() {
        const char* names[] = {"a.bmp", "b.bmp", "typed", "nowhere/c.bmp", "a.bmp"};
        const int which = Pick(6);
        const bool hasResult = ResultBitmap && ResultBitmap->Width() > 0 && ResultBitmap->Height() > 0;
        const bool fullDisk = which == 4;
        std::optional<std::string> name;
        if (which < 5) name = names[which];
        const std::string path = name ? OutFile(*name == "typed" ? "typed.bmp" : *name) : "";
        std::string expected;
        if (hasResult && name && name->starts_with("nowhere"))
            expected = Boxed("Cannot create file \"" + OutFile(*name) + "\". No such file or directory");
        else if (hasResult && fullDisk)
            expected = Boxed("Stream write error");
        const std::size_t asked = dialogs.size();
        rlimit saved{};
        if (fullDisk) {
            ::getrlimit(RLIMIT_FSIZE, &saved);
            rlimit small = saved;
            small.rlim_cur = 60;
            ::setrlimit(RLIMIT_FSIZE, &small);
        }
        Command(form->storeButton, name ? std::optional(OutFile(*name)) : std::nullopt, expected);
        if (fullDisk) ::setrlimit(RLIMIT_FSIZE, &saved);
        EXPECT_EQ(dialogs.size() - asked, hasResult ? 1u : 0u);
        if (!hasResult) {
            msg = "no result to store";
        } else if (name && expected.empty()) {
            disk[path] = bmp::ExpectedFile(*ResultBitmap);
            ++stores;
            msg = "saved: " + std::filesystem::path(path).filename().string();
        }
        return "store " + name.value_or("cancelled") + (fullDisk ? " on a full disk" : "");
    }

protected:
    std::vector<SourceFile> files;
    std::mt19937 random;

    // The model: what the user was promised.
    QImage sourceBox, resultBox;             // expected contents; null while the box shows its first colour
    std::map<std::string, bmp::Bytes> disk;  // stored files and their bytes
    std::string msg, width, height;
    bool loaded = false;
    int boxesShown = 0, stores = 0, runs = 0;
};

// How often each action comes, out of the weights' sum.
struct Action {
    int weight;
    std::string (GuiSequence::*run)();
};
constexpr Action kActions[] = {
    {22, &GuiSequence::LoadFile},   {4, &GuiSequence::LoadNothing}, {8, &GuiSequence::ChooseFactor},
    {18, &GuiSequence::Run},        {18, &GuiSequence::Scroll},     {6, &GuiSequence::ClearResult},
    {6, &GuiSequence::ClearSource}, {18, &GuiSequence::Store},
};

TEST_F(GuiSequence, RandomActionsKeepEveryPromise) {
    const unsigned long seed = EnvNumber("BMX_SEQUENCE_SEED", 20240611);
    const unsigned long steps = EnvNumber("BMX_SEQUENCE_STEPS", 2000);
    random.seed(static_cast<std::mt19937::result_type>(seed));
    int totalWeight = 0;
    for (const Action& action : kActions) totalWeight += action.weight;

    for (unsigned long step = 0; step < steps; ++step) {
        int roll = Pick(totalWeight);
        const Action* action = kActions;
        while (roll >= action->weight) roll -= (action++)->weight;
        const std::string did = (this->*action->run)();
        SCOPED_TRACE("step " + std::to_string(step) + ": " + did + " (seed " + std::to_string(seed) + ")");

        // Invariants.
        ASSERT_FALSE(ImageLoaded &&
                     (SourceBitmap == nullptr || SourceBitmap->PixelFormat() != TPixelFormat::pf32bit));
        ASSERT_EQ(ImageLoaded, loaded);
        ASSERT_EQ(TextOf(form->messageLabel), msg);
        ASSERT_EQ(TextOf(form->widthText), width);
        ASSERT_EQ(TextOf(form->heightText), height);
        ASSERT_EQ(QApplication::overrideCursor(), nullptr) << "wait cursor left on";
        if (!sourceBox.isNull()) {
            ASSERT_TRUE(form->sourceBox->Canvas() == sourceBox) << "source box";
        }
        if (!resultBox.isNull()) {
            ASSERT_TRUE(form->resultBox->Canvas() == resultBox) << "result box";
        }
        std::set<std::string> onDisk;
        for (const auto& entry : std::filesystem::directory_iterator(dir.File("out")))
            onDisk.insert(entry.path().string());
        std::set<std::string> expectedOnDisk;
        for (const auto& [path, bytes] : disk) {
            expectedOnDisk.insert(path);
            if (step % 50 == 0 || did.starts_with("store")) {
                ASSERT_EQ(bmp::ReadFile(path), bytes) << path;
            }
        }
        ASSERT_EQ(onDisk, expectedOnDisk) << "files in the folder";
    }
    // What the user finally sees is what the boxes hold.
    if (!resultBox.isNull()) {
        EXPECT_TRUE(form->resultBox->grab().toImage().convertToFormat(QImage::Format_RGB32) == resultBox);
    }
    std::printf("%lu steps: %d error boxes, %d stores written, %d runs\n", steps, boxesShown, stores, runs);
}

}  // namespace

// The offscreen platform says this of every message box; nothing else is muted.
void QuietOffscreenNotes(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (text.contains(QStringLiteral("propagateSizeHints"))) return;
    qt_message_output(type, context, text);
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    ::signal(SIGXFSZ, SIG_IGN);  // the full disk is a file-size limit; its writes must fail, not kill
    qInstallMessageHandler(QuietOffscreenNotes);
    TApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
