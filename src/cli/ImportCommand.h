// tarnwick-cli import SOURCE [PATH] [--folder PATH] [--dry-run] [--json]
// tarnwick-cli export netscape FILE [--folder PATH]
#pragma once

#include <CLI/CLI.hpp>
#include <memory>

#include "cli/CliCommon.h"
#include "cli/CollectionCommands.h"

namespace twk::cli {

void RegisterImportCommands(CLI::App& App, TCommandAction& Action, const std::shared_ptr<TCollectionOption>& Option);

}  // namespace twk::cli
