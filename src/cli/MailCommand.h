#pragma once

#include <CLI/CLI.hpp>
#include <memory>

#include "cli/CliCommon.h"
#include "cli/CollectionCommands.h"

namespace twk::cli {

// mail SNAPSHOT --to ADDRESSES: mails a stored snapshot over the SMTP settings.
void RegisterMailCommand(CLI::App& App, TCommandAction& Action, const std::shared_ptr<TCollectionOption>& Option);

}  // namespace twk::cli
