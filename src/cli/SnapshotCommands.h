#pragma once

#include <CLI/CLI.hpp>
#include <memory>

#include "cli/CliCommon.h"
#include "cli/CollectionCommands.h"

namespace twk::cli {

// Read-only commands over what exploring stored: log, snapshots, snapshot-text, snapshot-html
// and changes.
void RegisterSnapshotCommands(CLI::App& App, TCommandAction& Action, const std::shared_ptr<TCollectionOption>& Option);

}  // namespace twk::cli
