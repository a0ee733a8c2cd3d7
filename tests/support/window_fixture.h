#pragma once
// The real window for a test: its stopwatch on fast fake clocks, its file
// dialogs answered from a queue instead of a user, and every error box
// recorded and closed as a user pressing OK. Needs a QApplication.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "imagefiles.h"
#include "main_window.h"
#include "temp_dir.h"

// Fast stand-ins for the stopwatch's clocks: every read moves time on.
struct FakeClocks {
    static inline std::uint32_t ms = 0;
    static inline std::int64_t ticks = 0;
    static std::uint32_t Tick() { return ms += 1; }
    static std::int64_t Counter() { return ticks += 1000; }
};

class WindowFixture : public ::testing::Test {
protected:
    struct DialogSeen {
        TFileDialog::Kind kind;
        QString filter;
        QString defaultExt;
        QString offered;
        bool overwritePrompt;
    };

    struct ErrorBox {
        QString title;
        QString text;
        QMessageBox::Icon icon;
        QMessageBox::StandardButtons buttons;
    };

    void SetUp() override {
        FakeClocks::ms = 0;
        FakeClocks::ticks = 0;
        TFileDialog::ScriptedAnswer = [this](const TFileDialog& dialog, QString& chosen) {
            dialogs.push_back(
                {dialog.DialogKind(), dialog.Filter, dialog.DefaultExt, chosen, dialog.OverwritePrompt});
            if (answers.empty()) {
                ADD_FAILURE() << "a dialog nobody answers";
                return false;
            }
            const std::optional<QString> answer = answers.front();
            answers.pop_front();
            if (!answer) return false;
            chosen = *answer;
            return true;
        };
        boxWatch.setInterval(0);
        QObject::connect(&boxWatch, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                errorBoxes.push_back({box->windowTitle(), box->text(), box->icon(), box->standardButtons()});
                box->button(QMessageBox::Ok)->click();
            }
        });
        boxWatch.start();

        form = std::make_unique<MainWindow>(FakeClocks::Tick, FakeClocks::Counter);
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }

    // Closing the window frees both rasters; nothing is left waiting.
    void TearDown() override {
        form.reset();
        boxWatch.stop();
        TFileDialog::ScriptedAnswer = nullptr;
        SetRasterAllocationLimit(0);
        EXPECT_EQ(SourceBitmap, nullptr);
        EXPECT_EQ(ResultBitmap, nullptr);
        EXPECT_TRUE(answers.empty()) << "unused dialog answers";
        EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "wait cursor left on";
        for (const ErrorBox& box : errorBoxes)
            ADD_FAILURE() << "unexpected error box: " << box.text.toStdString();
    }

    void Click(QAbstractButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

    void Load(const std::string& path) {
        answers.push_back(QString::fromStdString(path));
        Click(form->loadButton);
    }

    void Go(int factor) {
        Click(factor == 2 ? form->times2Button : form->times3Button);
        Click(form->goButton);
    }

    void Store(const std::string& typedName) {
        answers.push_back(QString::fromStdString(typedName));
        Click(form->storeButton);
    }

    // The one error box shown since the last call.
    ErrorBox TakeErrorBox() {
        EXPECT_EQ(errorBoxes.size(), 1u);
        ErrorBox box = errorBoxes.empty() ? ErrorBox{} : errorBoxes.front();
        errorBoxes.clear();
        return box;
    }

    // The texts of every error box shown since the last call.
    std::vector<std::string> TakeErrorTexts() {
        std::vector<std::string> texts;
        for (const ErrorBox& box : errorBoxes) texts.push_back(box.text.toStdString());
        errorBoxes.clear();
        return texts;
    }

    QString Text(QLabel* label) const { return label->text(); }

    TempDir dir;
    std::unique_ptr<MainWindow> form;
    // The answers to the next dialogs in turn; nullopt cancels.
    std::deque<std::optional<QString>> answers;
    std::vector<DialogSeen> dialogs;
    std::vector<ErrorBox> errorBoxes;
    QTimer boxWatch;
};
