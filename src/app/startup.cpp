/*
 * Turns the window program's command line into a StartRequest and answers on the terminal the
 * requests that need no window. ParseStartArguments only decides and prints nothing;
 * AnswerOnTerminal takes its result, writes help and version to stdout and a mistake to stderr,
 * and returns the exit status. RawArguments supplies a list in the form the parser reads, with the
 * program at index 0. No state is kept between calls.
 */
#include "startup.h"

#include <QFile>
#include <cstdio>

#include "version.h"

namespace {

constexpr const char* kProgram = "bitmap-expansion";
constexpr const char* kUsageLine = "usage: bitmap-expansion [FILE]\n";
// Printed straight after kUsageLine, hence the empty first line. Status 2 at the end is what
// AnswerOnTerminal returns for a usage error, so the two have to change together.
constexpr const char* kHelp =
    "\n"
    "Opens the bitmap expansion window: open a BMP, JPEG, PNG or TIFF image,\n"
    "enlarge it two or three times, see how long the enlargement took and store\n"
    "the result as a 32-bit BMP file. \"load\" reads BMP and JPEG files (.bmp,\n"
    ".jpg). With FILE, a BMP, JPEG, PNG or TIFF file (.bmp, .jpg, .jpeg, .jpe,\n"
    ".png, .tif or .tiff), the window starts with that image loaded, as if it\n"
    "had been picked with \"load\"; warnings about it go to stderr.\n"
    "\n"
    "In the window, \"load\" picks a file, \"x 2\" or \"x 3\" the factor, \"GO\"\n"
    "enlarges the image and shows the time the enlargement alone took, the\n"
    "scroll bars pan over the result, and \"store\" writes it.\n"
    "\n"
    "  --help     show this text\n"
    "  --version  show the program's name and version\n"
    "\n"
    "Qt's own options, such as -platform NAME, are accepted as well. A file\n"
    "that cannot be read is reported in a message box, and the window stays\n"
    "open.\n"
    "\n"
    "Exit status:\n"
    "  0  the window was closed, or help or version was shown\n"
    "  2  the command line was not understood\n";

void Print(std::FILE* stream, const QString& text) {
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
}

}  // namespace

StartRequest ParseStartArguments(const QStringList& arguments) {
    StartRequest request;
    QStringList files;
    bool optionsEnded = false;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& arg = arguments[i];
        // A lone "-" and an empty argument are shorter than two characters and count as files, as
        // does whatever follows "--": "-- --help" names a file called "--help".
        if (optionsEnded || arg.size() < 2 || !arg.startsWith(QLatin1Char('-'))) {
            files << arg;
        } else if (arg == QLatin1String("--")) {
            optionsEnded = true;
        } else if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            // Leaves at once, so help wins over a --version or an unknown option that came before
            // it.
            return {StartRequest::Kind::Help, {}, {}};
        } else if (arg == QLatin1String("--version")) {
            // Only noted here, because a later --help still has to win.
            request.kind = StartRequest::Kind::Version;
        } else if (request.problem.isEmpty()) {
            request.problem = QStringLiteral("unknown option '%1'").arg(arg);
        }
    }
    // Built afresh, which drops a problem noted on the way.
    if (request.kind == StartRequest::Kind::Version) return {StartRequest::Kind::Version, {}, {}};
    // An unknown option is reported in preference to the number of files.
    if (request.problem.isEmpty() && files.size() > 1) request.problem = QStringLiteral("too many arguments");
    if (!request.problem.isEmpty()) {
        request.kind = StartRequest::Kind::UsageError;
        return request;
    }
    if (!files.isEmpty()) request.fileName = files.first();
    return request;
}

QStringList RawArguments(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QFile::decodeName(argv[i]);
    return arguments;
}

int AnswerOnTerminal(const StartRequest& request) {
    switch (request.kind) {
        case StartRequest::Kind::Help:
            Print(stdout, QString::fromLatin1(kUsageLine) + QString::fromLatin1(kHelp));
            return 0;
        case StartRequest::Kind::Version:
            Print(stdout, QStringLiteral("%1 %2\n").arg(QLatin1String(kProgram), QLatin1String(BMX_VERSION)));
            return 0;
        case StartRequest::Kind::UsageError:
            // Both values go in with one arg call, so a "%1" or "%2" inside the mistyped option is
            // printed as typed and not replaced.
            Print(stderr, QStringLiteral("%1: %2\n").arg(QLatin1String(kProgram), request.problem) +
                              QString::fromLatin1(kUsageLine) +
                              QStringLiteral("Try 'bitmap-expansion --help' for more information.\n"));
            return 2;
        case StartRequest::Kind::Window: break;
    }
    return 0;
}
