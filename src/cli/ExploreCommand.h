#pragma once

#include <CLI/CLI.hpp>
#include <memory>

#include "cli/CliCommon.h"
#include "cli/CollectionCommands.h"

namespace twk::cli {

// "explore [ID...|--all|--due|--folder PATH]" and "watch": the check engine run from the
// command line, with a loop of its own serving the exploring threads' hand-overs.
void RegisterExploreCommands(CLI::App& App, TCommandAction& Action, const std::shared_ptr<TCollectionOption>& Option);

}  // namespace twk::cli
