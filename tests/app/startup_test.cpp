// The window program's command line: the parsed request, and the program
// itself answering help, version and mistakes on the terminal.
#include "startup.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include "version.h"

namespace {

using Kind = StartRequest::Kind;

// Each row starts with the program name, "p", as argv does. Help and version win over a file name
// and even over an unknown option, so "--bogus --version" gives Version, but after "--" everything
// is a file name, so "-- --help" opens a file called "--help". A usage error leaves fileName empty
// although "a.bmp" was already seen.
TEST(StartArguments, FileHelpVersionAndMistakes) {
    struct Case {
        QStringList arguments;
        Kind kind;
        QString fileName;
        QString problem;
    };
    const Case cases[] = {
        {{"p"}, Kind::Window, "", ""},
        {{"p", "/photos/PHOTO.JPG"}, Kind::Window, "/photos/PHOTO.JPG", ""},
        {{"p", "--", "-odd.bmp"}, Kind::Window, "-odd.bmp", ""},
        {{"p", "-"}, Kind::Window, "-", ""},
        {{"p", "--help"}, Kind::Help, "", ""},
        {{"p", "a.bmp", "-h"}, Kind::Help, "", ""},
        {{"p", "--version"}, Kind::Version, "", ""},
        // Qt's options are still in the list before Qt has started.
        {{"p", "-platform", "offscreen", "--help"}, Kind::Help, "", ""},
        {{"p", "--bogus", "--version"}, Kind::Version, "", ""},
        {{"p", "--", "--help"}, Kind::Window, "--help", ""},
        {{"p", "a.bmp", "b.bmp"}, Kind::UsageError, "", "too many arguments"},
        {{"p", "--bogus", "a.bmp"}, Kind::UsageError, "", "unknown option '--bogus'"},
    };
    for (const Case& c : cases) {
        // Names the failing row by its arguments, since all rows share the same three checks.
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const StartRequest request = ParseStartArguments(c.arguments);
        EXPECT_EQ(request.kind, c.kind);
        EXPECT_EQ(request.fileName, c.fileName);
        EXPECT_EQ(request.problem, c.problem);
    }
}

struct ProgramRun {
    int status;
    QString out, err;
};

// Runs the real program to its end and collects its status and both streams. Unlike the rows
// above, the arguments leave out the program name, which QProcess supplies.
ProgramRun RunProgram(const QStringList& arguments, bool withDisplay) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The display settings inherited from the tester's session must go first, or the run without a
    // display would still find one.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    if (withDisplay) environment.insert("QT_QPA_PLATFORM", "offscreen");
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(BITMAP_EXPANSION), arguments);
    // A program that opened a window would wait for a user, so after 30 seconds it is killed. The
    // failure is not fatal: the function still returns what was captured, and the caller's checks
    // run too.
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        ADD_FAILURE() << "bitmap-expansion did not end";
    }
    return {process.exitCode(), QString::fromLocal8Bit(process.readAllStandardOutput()),
            QString::fromLocal8Bit(process.readAllStandardError())};
}

TEST(StartArguments, HelpAndVersionNeedNoDisplay) {
    const ProgramRun help = RunProgram({"--help"}, false);
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.startsWith("usage: bitmap-expansion [FILE]\n")) << help.out.toStdString();
    EXPECT_TRUE(help.out.contains("--version")) << help.out.toStdString();
    // Every format the window reads, by its name.
    for (const char* format : {"BMP", "JPEG", "PNG", "TIFF"})
        EXPECT_TRUE(help.out.contains(format)) << format;

    const ProgramRun version = RunProgram({"--version"}, false);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, QStringLiteral("bitmap-expansion " BMX_VERSION "\n"));
}

TEST(StartArguments, MistakesEndWithStatus2BeforeAWindowOpens) {
    for (const QStringList& arguments : {QStringList{"a.bmp", "b.bmp"}, QStringList{"--bogus"}}) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        // The offscreen platform is given so that a missing display cannot be what ends the
        // program.
        const ProgramRun run = RunProgram(arguments, true);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(run.err.contains("Try 'bitmap-expansion --help'")) << run.err.toStdString();
    }
}

}  // namespace
