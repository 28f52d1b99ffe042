// Options on the host tools' command lines: "--name VALUE", "--name=VALUE",
// flags, and positional arguments. A single-valued option or a flag given
// twice, a value that is itself an option, an empty value and an unknown
// option are usage errors, never a silent choice.
#pragma once

#include <map>
#include <string>
#include <vector>

enum OPTION_KIND {
  OptionSingle,   ///< takes one value, at most once
  OptionRepeated, ///< takes a value each time it is given
  OptionFlag      ///< takes no value, at most once
};

struct OPTION_RULE {
  const char *Name; ///< "--output", or a short alias such as "-h"
  OPTION_KIND Kind;
  bool Required = false; ///< the command cannot run without it
};

struct PARSED_OPTIONS {
  std::map<std::string, std::vector<std::string>> Values; ///< by option name; a flag holds one empty value
  std::vector<std::string> Positional;                    ///< in order; "--" ends the options
};

/**
  Parses Arguments (the program name and any command word left out) by Rules.
  An argument that starts with '-' (other than "-" itself) is an option until
  "--"; a value is refused when it starts with "--" or is the name of an option.

  @retval false  Error names the argument and what is wrong with it.
**/
bool ParseOptions(const std::vector<std::string> &Arguments, const std::vector<OPTION_RULE> &Rules,
                  PARSED_OPTIONS &Parsed, std::string &Error);

bool HasOption(const PARSED_OPTIONS &Parsed, const std::string &Name);

/// The first rule, in the order of Rules, that is Required and not in
/// Parsed; nullptr when every required option was given.
const OPTION_RULE *FindMissingOption(const PARSED_OPTIONS &Parsed, const std::vector<OPTION_RULE> &Rules);

/// The value of a single-valued option, or Default when it was not given.
std::string OptionValue(const PARSED_OPTIONS &Parsed, const std::string &Name, const std::string &Default = "");

/// Every value of a repeated option, in order.
std::vector<std::string> OptionValues(const PARSED_OPTIONS &Parsed, const std::string &Name);

/// argv[First..Count) as strings.
std::vector<std::string> ArgumentList(int Count, char **Arguments, int First);
