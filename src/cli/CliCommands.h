#pragma once

#include "cli/CliOptions.h"

#include <cstdio>

// The commands of taveloconf-cli. Each returns its exit code; results are written to `out`,
// progress and errors to `err`.
namespace cli {

struct Streams
{
    FILE* out;
    FILE* err;
    bool json;
};

int runCommand(const Options& options, const Streams& streams);

} // namespace cli
