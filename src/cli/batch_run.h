#pragma once
// The batch form: every input enlarged into DIR/<name without extension>.bmp
// (or .png), several files at a time, one job per file.
#include <string>
#include <vector>

#include "cli_options.h"

// The output of an input: its file name without directory and extension,
// with ".bmp" or ".png", in the folder.
std::string BatchOutputPath(const std::string& folder, const std::string& input, OutputFormat format);

// Runs the batch; returns the exit status: 0 when every file was stored,
// 1 when any failed (each reported on stderr with its file name).
int RunBatch(const Options& options);
