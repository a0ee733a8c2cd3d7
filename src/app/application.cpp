/*
 * Turns exceptions into a modal error box and composes the start-up warning about engine settings.
 * An exception that escapes an event handler is caught in notify and handed to ShowException,
 * which takes its text from ErrorMessage, finishes it with ErrorBoxText and titles the box with
 * ProgramTitle. EngineChoiceWarning stands apart and needs no application object, so main calls it
 * before creating one.
 */
#include "application.h"

#include <QFileInfo>
#include <QMessageBox>
#include <QSettings>
#include <QStyle>
#include <QStyleFactory>
#include <new>
#include <stdexcept>
#include <string>

#include "engine.h"
#include "errors.h"
#include "version.h"

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationVersion(QStringLiteral(BMX_VERSION));
    // One style everywhere, so the controls look alike on every desktop.
    if (QStyle* style = QStyleFactory::create(QStringLiteral("Fusion"))) setStyle(style);
    // The program keeps no settings. Qt's file dialog stores its history and
    // last folder each time it closes, and cannot be told not to; its
    // settings go to a folder that cannot exist, so it reads and writes none.
    for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
        for (const QSettings::Scope scope : {QSettings::UserScope, QSettings::SystemScope})
            QSettings::setPath(format, scope, QStringLiteral("/dev/null"));
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        // The box runs its own event loop inside this catch, so notify is re-entered while it is
        // open.
        ShowException(std::current_exception());
        return false;
    }
}

// "/opt/BMX.v2.bin" gives "Bmx": the cut is at the first dot, and the first letter keeps its case.
QString ProgramTitle(const QString& programFilePath) {
    QString name = QFileInfo(programFilePath).fileName();
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    if (dot >= 0) name.truncate(dot);
    if (name.size() > 1) name = name.left(1) + name.mid(1).toLower();
    return name;
}

// Compares character codes: letters, digits and "?" sort after "." and get one, while "!" and ")"
// do not.
QString ErrorBoxText(const QString& message) {
    if (!message.isEmpty() && message.back() > QLatin1Char('.')) return message + QLatin1Char('.');
    return message;
}

// The pointer must not be null, as rethrowing requires. bad_alloc is caught ahead of its base
// class std::exception, or its what() text would be shown instead.
QString ErrorMessage(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::bad_alloc&) {
        return QString::fromUtf8(msg::OutOfResources);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unexpected error");
    }
}

void ShowException(std::exception_ptr error) {
    QMessageBox box(QMessageBox::Critical, ProgramTitle(QCoreApplication::applicationFilePath()),
                    ErrorBoxText(ErrorMessage(error)), QMessageBox::Ok, QApplication::activeWindow());
    box.exec();
}

std::string EngineChoiceWarning() {
    std::string warning;
    if (const std::string problem = ForcedIsaError(); !problem.empty())
        warning = "bitmap-expansion: warning: " + problem + "; using " + EngineIsaName(ActiveEngineIsa());
    // The line break goes in only after a first warning; the caller adds the last one.
    if (const std::string problem = ThreadsSettingError(); !problem.empty())
        warning += (warning.empty() ? "" : "\n") + std::string("bitmap-expansion: warning: ") + problem +
                   "; using " + std::to_string(EngineThreads()) + " threads";
    return warning;
}
