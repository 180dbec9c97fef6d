// tarnwick-cli: the command-line program over the same core as the desktop program.
//
// Usage: tarnwick-cli [SWITCH...] COMMAND [ARGS...]; the start switches of the program
// ("/DETLOG", "*DEBUG*", ...) may come before the command.
#include <CLI/CLI.hpp>
#include <iostream>
#include <string>
#include <vector>

#include "cli/CliCommon.h"
#include "cli/CollectionCommands.h"
#include "cli/ConfigCommand.h"
#include "cli/ExploreCommand.h"
#include "cli/FetchCommand.h"
#include "cli/FindCommand.h"
#include "cli/MailCommand.h"
#include "cli/MaintenanceCommands.h"
#include "cli/ImportCommand.h"
#include "cli/SnapshotCommands.h"
#include "collection/CollectionInputError.h"
#include "platform/Registry.h"
#include "platform/Version.h"
#include "settings/AppSettings.h"

namespace {

bool LooksLikeSwitch(const std::string& Arg) {
  return (Arg.size() > 1 && Arg[0] == '/') || (Arg.size() > 2 && Arg.front() == '*' && Arg.back() == '*');
}

}  // namespace

int main(int argc, char** argv) {
  using namespace twk;
  std::vector<std::string> Switches;
  int First = 1;
  while (First < argc && LooksLikeSwitch(argv[First])) Switches.emplace_back(argv[First++]);

  CLI::App App{"Tarnwick bookmark manager, command-line program"};
  App.set_version_flag("--version", "tarnwick-cli " + VersionText());
  App.require_subcommand(0, 1);
  cli::TCommandAction Action;
  auto Collection = std::make_shared<cli::TCollectionOption>();
  cli::RegisterCollectionCommands(App, Action, Collection);
  cli::RegisterConfigCommand(App, Action);
  cli::RegisterFetchCommand(App, Action);
  cli::RegisterExploreCommands(App, Action, Collection);
  cli::RegisterSnapshotCommands(App, Action, Collection);
  cli::RegisterFindCommand(App, Action, Collection);
  cli::RegisterMailCommand(App, Action, Collection);
  cli::RegisterImportCommands(App, Action, Collection);
  cli::RegisterMaintenanceCommands(App, Action, Collection);

  std::vector<std::string> Rest;
  for (int I = argc - 1; I >= First; --I) Rest.emplace_back(argv[I]);  // CLI11 takes them reversed
  try {
    App.parse(Rest);
  } catch (const CLI::ParseError& E) {
    const int Code = App.exit(E);  // prints help, version or the usage error
    return Code == 0 ? 0 : cli::kExitUsage;
  }
  if (!Action) {
    std::cout << App.help();
    return 0;
  }

  int Status = 0;
  try {
    SettingsModuleStart(Switches);
    if (std::string Damage = TRegistryStore::Default().TakeDamageReport(); !Damage.empty())
      cli::PrintError("tarnwick-cli: " + Damage);
    for (const std::string& Error : StartSwitches().Errors) cli::PrintError("tarnwick-cli: " + Error);
    Action();
  } catch (const cli::EExitStatus& E) {
    Status = E.Status();
  } catch (const cli::EUsageError& E) {
    cli::PrintError(E.what());
    Status = cli::kExitUsage;
  } catch (const ECollectionInputError& E) {
    // A folder or schedule of the command line that names nothing: wrong usage as well.
    cli::PrintError(E.what());
    Status = cli::kExitUsage;
  } catch (const std::exception& E) {
    // The message stands first on the line, so scripts can match it.
    cli::PrintError(E.what());
    Status = cli::kExitFailure;
  }
  SettingsModuleEnd();
  return Status;
}
