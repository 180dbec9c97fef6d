#pragma once

#include <CLI/CLI.hpp>

#include "cli/CliCommon.h"

namespace twk::cli {

// "config get [NAME]" and "config set NAME VALUE" over the start-up and connection settings.
void RegisterConfigCommand(CLI::App& App, TCommandAction& Action);

}  // namespace twk::cli
