#pragma once
// The application object and its error box: every error that ends an event
// handler is shown in one modal box, and the program goes on.
#include <QApplication>
#include <QString>
#include <exception>
#include <string>
#include <utility>

class TApplication : public QApplication {
public:
    TApplication(int& argc, char** argv);
    // Catches what a handler let escape, so the event loop survives it.
    bool notify(QObject* receiver, QEvent* event) override;
};

// The program file's name without directory and without everything from the
// first "." on, every letter after the first in lower case.
QString ProgramTitle(const QString& programFilePath);

// The message with "." appended when its last character sorts after ".".
QString ErrorBoxText(const QString& message);

// The text the error box shows for an error.
QString ErrorMessage(std::exception_ptr error);

// Shows the modal error box (stop icon, OK) for the error.
void ShowException(std::exception_ptr error);

// A warning for stderr when BMX_FORCE_ISA names no kernel set (the window
// then runs the best one), a line more when BMX_THREADS is no thread count
// (the window then uses the default); empty otherwise.
std::string EngineChoiceWarning();

// Runs an event handler; an error that ends it goes to the error box here,
// before it could unwind through Qt's own frames.
template <class Handler>
void RunHandler(Handler&& handler) {
    try {
        std::forward<Handler>(handler)();
    } catch (...) {
        ShowException(std::current_exception());
    }
}
