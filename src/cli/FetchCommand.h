#pragma once

#include <CLI/CLI.hpp>

#include "cli/CliCommon.h"

namespace twk::cli {

// "fetch URL [--info] [--json] [--ca-file FILE]": one request the way exploring makes it.
void RegisterFetchCommand(CLI::App& App, TCommandAction& Action);

}  // namespace twk::cli
