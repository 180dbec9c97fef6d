// tarnwick-cli: the command-line program over the same core as the desktop program.
#include <CLI/CLI.hpp>
#include <iostream>

int main(int argc, char** argv) {
  CLI::App App{"Tarnwick bookmark manager, command-line program"};
  App.set_version_flag("--version", std::string("tarnwick-cli ") + TWK_VERSION);
  App.require_subcommand(0);
  try {
    App.parse(argc, argv);
  } catch (const CLI::ParseError& E) {
    // CLI11 returns 0 for --help and --version, 106 and friends for usage errors: use 2 for those.
    const int Code = App.exit(E);
    return Code == 0 ? 0 : 2;
  }
  if (argc <= 1) std::cout << App.help();
  return 0;
}
