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
#include "expansion_unit.h"
#include "imagefiles.h"
#include "main_window.h"
#include "raster_file.h"
#include "sample_files.h"
#include "temp_dir.h"

namespace {

std::uint32_t fakeMs = 0;
std::int64_t fakeTicks = 0;
std::uint32_t FakeTick() { return fakeMs += 1; }
std::int64_t FakeCounter() { return fakeTicks += 1000; }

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

class GuiSequence : public ::testing::Test {
protected:
    void SetUp() override {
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

        TFileDialog::ScriptedAnswer = [this](const TFileDialog&, QString& chosen) {
            ++dialogsAsked;
            if (!answer) return false;
            chosen = QString::fromStdString(*answer);
            return true;
        };
        boxWatch.setInterval(0);
        QObject::connect(&boxWatch, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                errors.push_back(box->text().toStdString());
                box->button(QMessageBox::Ok)->click();
            }
        });
        boxWatch.start();
        form = std::make_unique<MainWindow>(FakeTick, FakeCounter);
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }

    void TearDown() override {
        form.reset();
        boxWatch.stop();
        TFileDialog::ScriptedAnswer = nullptr;
        SetRasterAllocationLimit(0);
    }

    void Click(QAbstractButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

    // Runs one command; `expectedError` is the error box's text, if any.
    void Command(QAbstractButton* button, std::optional<std::string> dialogAnswer,
                 const std::string& expectedError) {
        answer = std::move(dialogAnswer);
        errors.clear();
        Click(button);
        answer.reset();
        if (expectedError.empty()) {
            EXPECT_TRUE(errors.empty()) << "error box: " << errors.front();
        } else {
            ASSERT_EQ(errors.size(), 1u) << "expected the error box " << expectedError;
            EXPECT_EQ(errors.front(), expectedError);
        }
    }

    std::string Text(QLabel* label) { return label->text().toStdString(); }

    TempDir dir;
    std::vector<SourceFile> files;
    std::unique_ptr<MainWindow> form;
    std::optional<std::string> answer;
    int dialogsAsked = 0;
    std::vector<std::string> errors;
    QTimer boxWatch;
};

// The error box's text for a message.
std::string Boxed(const std::string& message) { return message.back() > '.' ? message + "." : message; }

TEST_F(GuiSequence, RandomActionsKeepEveryPromise) {
    const unsigned long seed = EnvNumber("BMX_SEQUENCE_SEED", 20240611);
    const unsigned long steps = EnvNumber("BMX_SEQUENCE_STEPS", 2000);
    std::mt19937 random(static_cast<std::mt19937::result_type>(seed));
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };

    // The model.
    QImage sourceBox, resultBox;             // expected contents; null while the box shows its first colour
    std::map<std::string, bmp::Bytes> disk;  // stored files and their bytes
    std::string msg, width, height;
    bool loaded = false;
    const auto outFile = [&](const std::string& name) { return dir.File("out/" + name); };
    int errorBoxes = 0, stores = 0, runs = 0;

    for (unsigned long step = 0; step < steps; ++step) {
        const int action = pick(100);
        std::string did;
        if (action < 22) {  // load
            const SourceFile& f = files[static_cast<std::size_t>(pick(static_cast<int>(files.size())))];
            const bool memoryFault = f.canFailForMemory && pick(6) == 0;
            did = std::string("load ") + f.name + (memoryFault ? " without memory" : "");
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
                    EXPECT_TRUE(Snapshot(SourceBitmap) == before)
                        << "a failed load changed the source raster";
                }
            }
        } else if (action < 26) {  // load: cancel, or a name that is not read
            const bool cancel = pick(2) == 0;
            did = cancel ? "load cancelled" : "load other.png";
            const RasterSnapshot before = Snapshot(SourceBitmap);
            const bool created = SourceBitmap == nullptr;
            Command(form->loadButton, cancel ? std::nullopt : std::optional(dir.File("other.png")), "");
            msg.clear();
            if (!cancel) loaded = false;
            if (!created) {
                EXPECT_TRUE(Snapshot(SourceBitmap) == before);
            }
        } else if (action < 34) {  // x 2 / x 3
            did = "factor";
            Click(pick(2) ? form->times2Button : form->times3Button);
        } else if (action < 52) {  // GO, sometimes without memory for the result
            const bool memoryFault = pick(5) == 0;
            did = memoryFault ? "GO without memory" : "GO";
            const int factor = form->times2Button->isChecked() ? 2 : 3;
            const RasterSnapshot before = Snapshot(ResultBitmap);
            const bool hadResult = ResultBitmap != nullptr;
            const int oldMaxH = form->horizontalBar->maximum(), oldMaxV = form->verticalBar->maximum();
            const std::string oldTime = Text(form->timeText);
            std::string expected;
            bool sizeChanges = false;
            if (loaded) {
                const int w = SourceBitmap->Width(), h = SourceBitmap->Height();
                sizeChanges =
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
                EXPECT_FALSE(Text(form->timeText).empty());
                resultBox = WindowOf(ResultBitmap, form->resultBox->size(), 0, 0);
                ++runs;
            } else {
                // The run could not complete: the result, its box, the bars
                // and the time text as they were.
                EXPECT_EQ(form->horizontalBar->maximum(), oldMaxH);
                EXPECT_EQ(form->verticalBar->maximum(), oldMaxV);
                EXPECT_EQ(Text(form->timeText), oldTime);
                EXPECT_TRUE(Snapshot(ResultBitmap) == before) << "a failed run changed the result";
            }
        } else if (action < 70) {  // scroll either bar to a random position in its range
            QScrollBar* bar = pick(2) ? form->horizontalBar : form->verticalBar;
            const int to = pick(bar->maximum() + 1);
            did = "scroll to " + std::to_string(to);
            const bool moves = to != bar->value();
            errors.clear();
            bar->setValue(to);
            EXPECT_TRUE(errors.empty());
            if (moves && ResultBitmap)
                resultBox = WindowOf(ResultBitmap, form->resultBox->size(), form->horizontalBar->value(),
                                     form->verticalBar->value());
        } else if (action < 76) {  // clear the result box
            did = "clear result";
            Command(form->clearResultButton, std::nullopt, "");
            resultBox = WindowOf(nullptr, form->resultBox->size(), 0, 0);
        } else if (action < 82) {  // clear the source box
            did = "clear source";
            Command(form->clearSourceButton, std::nullopt, "");
            sourceBox = WindowOf(nullptr, form->sourceBox->size(), 0, 0);
            loaded = false;
            msg.clear();
            width.clear();
            height.clear();
        } else {  // store: to a file, over one, typed without extension, nowhere, cancelled, or onto a full
                  // disk
            const char* names[] = {"a.bmp", "b.bmp", "typed", "nowhere/c.bmp", "a.bmp"};
            const int which = pick(6);
            const bool hasResult = ResultBitmap && ResultBitmap->Width() > 0 && ResultBitmap->Height() > 0;
            const bool fullDisk = which == 4;
            std::optional<std::string> name;
            if (which < 5) name = names[which];
            did = "store " + name.value_or("cancelled") + (fullDisk ? " on a full disk" : "");
            const std::string path = name ? outFile(*name == "typed" ? "typed.bmp" : *name) : "";
            std::string expected;
            if (hasResult && name && name->starts_with("nowhere"))
                expected = Boxed("Cannot create file \"" + outFile(*name) + "\". No such file or directory");
            else if (hasResult && fullDisk)
                expected = Boxed("Stream write error");
            const int asked = dialogsAsked;
            rlimit saved{};
            if (fullDisk) {
                ::getrlimit(RLIMIT_FSIZE, &saved);
                rlimit small = saved;
                small.rlim_cur = 60;
                ::setrlimit(RLIMIT_FSIZE, &small);
            }
            Command(form->storeButton, name ? std::optional(outFile(*name)) : std::nullopt, expected);
            if (fullDisk) ::setrlimit(RLIMIT_FSIZE, &saved);
            EXPECT_EQ(dialogsAsked - asked, hasResult ? 1 : 0);
            if (!hasResult) {
                msg = "no result to store";
            } else if (name && expected.empty()) {
                disk[path] = bmp::ExpectedFile(*ResultBitmap);
                ++stores;
                msg = "saved: " + std::filesystem::path(path).filename().string();
            }
        }
        errorBoxes += static_cast<int>(errors.size());
        SCOPED_TRACE("step " + std::to_string(step) + ": " + did + " (seed " + std::to_string(seed) + ")");

        // Invariants.
        ASSERT_FALSE(ImageLoaded &&
                     (SourceBitmap == nullptr || SourceBitmap->PixelFormat() != TPixelFormat::pf32bit));
        ASSERT_EQ(ImageLoaded, loaded);
        ASSERT_EQ(Text(form->messageLabel), msg);
        ASSERT_EQ(Text(form->widthText), width);
        ASSERT_EQ(Text(form->heightText), height);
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
    std::printf("%lu steps: %d error boxes, %d stores written, %d runs\n", steps, errorBoxes, stores, runs);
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
