#pragma once
// The window program's command line: an optional file to open, --help and
// --version.
#include <QString>
#include <QStringList>

struct StartRequest {
    enum class Kind { Window, Help, Version, UsageError };
    Kind kind = Kind::Window;
    QString fileName;  // the file the window starts with; empty for none
    QString problem;   // what is wrong, for UsageError
};

// arguments[0] is the program. --help and --version win over mistakes, so a
// list that still holds Qt's own options can be asked for them.
StartRequest ParseStartArguments(const QStringList& arguments);

// The arguments as the program got them, before Qt takes its options out.
QStringList RawArguments(int argc, char** argv);

// Answers help, version or a usage error on the terminal; returns the exit
// status (0, or 2 for a usage error).
int AnswerOnTerminal(const StartRequest& request);
