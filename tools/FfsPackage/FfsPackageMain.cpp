// FfsPackage: FFS files, firmware volumes and their insertion into a
// platform's firmware image. What each command does and takes is the help
// text (Usage.cpp, "FfsPackage --help"); what it refuses, README.md.
#include <cstdio>
#include <string>
#include <vector>

#include "Commands.h"
#include "OptionParser.h"
#include "Refusal.h"
#include "ToolExit.h"
#include "ToolVersion.h"
#include "Usage.h"

namespace {

// Each command's options; a required one comes first where the command
// checks it first, --output always first of all.
constexpr bool REQUIRED = true;
const std::vector<OPTION_RULE> FILE_RULES = {
    {"--output", OptionSingle, REQUIRED},         {"--type", OptionSingle, REQUIRED},
    {"--guid", OptionSingle, REQUIRED},           {"--depex", OptionRepeated, REQUIRED},
    {"--ui", OptionSingle, REQUIRED},             {"--version-string", OptionSingle, REQUIRED},
    {"--machine", OptionSingle},                  {"--te", OptionSingle},
    {"--pe32", OptionSingle},                     {"--build-number", OptionSingle}};
const std::vector<OPTION_RULE> VOLUME_RULES = {
    {"--output", OptionSingle, REQUIRED}, {"--block-size", OptionSingle, REQUIRED}, {"--base", OptionSingle}};
const std::vector<OPTION_RULE> REBASE_RULES = {{"--output", OptionSingle, REQUIRED},
                                               {"--te-header-address", OptionSingle, REQUIRED}};
const std::vector<OPTION_RULE> INSERT_RULES = {
    {"--output", OptionSingle, REQUIRED}, {"--image", OptionSingle, REQUIRED},
    {"--pei-volume", OptionSingle},       {"--dxe-volume", OptionSingle},
    {"--pei-run-address", OptionSingle},  {"--replace", OptionRepeated}};
const std::vector<OPTION_RULE> DEPEX_RULES = {{"--output", OptionSingle, REQUIRED}};

// --help or -h as the command or among its options (before a "--").
bool AsksForHelp(int Count, char **Arguments) {
  for (int Index = 1; Index < Count; Index++) {
    const std::string Argument = Arguments[Index];
    if (Argument == "--") {
      return false;
    }
    if (Argument == "--help" || Argument == "-h") {
      return true;
    }
  }
  return false;
}

int RunCommand(int Count, char **Arguments) {
  if (AsksForHelp(Count, Arguments)) {
    std::fputs(FFS_PACKAGE_HELP, stdout);
    return 0;
  }
  const std::string Command = Count > 1 ? Arguments[1] : "";
  const std::vector<OPTION_RULE> *Rules = Command == "file"     ? &FILE_RULES
                                          : Command == "volume" ? &VOLUME_RULES
                                          : Command == "rebase" ? &REBASE_RULES
                                          : Command == "insert" ? &INSERT_RULES
                                          : Command == "depex"  ? &DEPEX_RULES
                                                                : nullptr;
  if (Rules == nullptr) {
    return RefuseUsage((Command.empty() ? "no command given" : "unknown command \"" + Command + "\"") + "; " +
                       FFS_PACKAGE_SYNOPSIS);
  }
  PARSED_OPTIONS Parsed;
  std::string Error;
  if (!ParseOptions(ArgumentList(Count, Arguments, 2), *Rules, Parsed, Error)) {
    return RefuseUsage(Error);
  }
  if (const OPTION_RULE *Missing = FindMissingOption(Parsed, *Rules)) {
    return RefuseUsage(std::string("missing ") + Missing->Name);
  }
  if (Command == "file") {
    if (!Parsed.Positional.empty()) {
      return RefuseUsage("unexpected argument " + Parsed.Positional.front());
    }
    FILE_OPTIONS Options;
    Options.Type = OptionValue(Parsed, "--type");
    Options.Machine = OptionValue(Parsed, "--machine");
    Options.Guid = OptionValue(Parsed, "--guid");
    Options.TePath = OptionValue(Parsed, "--te");
    Options.Pe32Path = OptionValue(Parsed, "--pe32");
    Options.Depex = OptionValues(Parsed, "--depex");
    Options.Ui = OptionValue(Parsed, "--ui");
    Options.Version = OptionValue(Parsed, "--version-string");
    Options.BuildNumber = OptionValue(Parsed, "--build-number", Options.BuildNumber);
    Options.Output = OptionValue(Parsed, "--output");
    return PackageFile(Options);
  }
  if (Command == "volume") {
    VOLUME_OPTIONS Options;
    Options.BlockSize = OptionValue(Parsed, "--block-size");
    Options.Base = OptionValue(Parsed, "--base");
    Options.Output = OptionValue(Parsed, "--output");
    Options.Inputs = Parsed.Positional;
    return PackageVolume(Options);
  }
  if (Command == "insert") {
    INSERT_OPTIONS Options;
    Options.Image = OptionValue(Parsed, "--image");
    Options.Output = OptionValue(Parsed, "--output");
    Options.PeiVolume = OptionValue(Parsed, "--pei-volume");
    Options.DxeVolume = OptionValue(Parsed, "--dxe-volume");
    Options.PeiRunAddress = OptionValue(Parsed, "--pei-run-address");
    Options.Replace = OptionValues(Parsed, "--replace");
    Options.Inputs = Parsed.Positional;
    return InsertFiles(Options);
  }
  if (Command == "depex") {
    DEPEX_OPTIONS Options;
    Options.Output = OptionValue(Parsed, "--output");
    Options.Inputs = Parsed.Positional;
    return WriteDepex(Options);
  }
  REBASE_OPTIONS Options;
  Options.Address = OptionValue(Parsed, "--te-header-address");
  Options.Output = OptionValue(Parsed, "--output");
  Options.Inputs = Parsed.Positional;
  return RebaseFile(Options);
}

} // namespace

int main(int Count, char **Arguments) {
  if (PrintVersionIfAsked(Count, Arguments, "FfsPackage")) {
    return 0;
  }
  return RunCatchingExceptions("FfsPackage", [&] { return RunCommand(Count, Arguments); });
}
