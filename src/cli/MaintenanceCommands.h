#pragma once

#include <CLI/CLI.hpp>
#include <memory>

#include "cli/CliCommon.h"
#include "cli/CollectionCommands.h"

namespace twk::cli {

// info (how the collection file uses its pages) and compact (rewrite it without free pages).
void RegisterMaintenanceCommands(CLI::App& App, TCommandAction& Action,
                                 const std::shared_ptr<TCollectionOption>& Option);

}  // namespace twk::cli
