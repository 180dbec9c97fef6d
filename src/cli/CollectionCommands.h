#pragma once

#include <CLI/CLI.hpp>
#include <memory>
#include <string>

#include "cli/CliCommon.h"

namespace twk::cli {

// The global -c/--collection option (empty: the DefaultBC setting).
struct TCollectionOption {
  std::string Path;
};

// new, mkdir, add, ls, tree, show, mv, rm, empty-trash and find-url.
void RegisterCollectionCommands(CLI::App& App, TCommandAction& Action, const std::shared_ptr<TCollectionOption>& Option);

}  // namespace twk::cli
