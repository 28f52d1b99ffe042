#include "OptionParser.h"

namespace {

const OPTION_RULE *FindRule(const std::vector<OPTION_RULE> &Rules, const std::string &Name) {
  for (const OPTION_RULE &Rule : Rules) {
    if (Name == Rule.Name) {
      return &Rule;
    }
  }
  return nullptr;
}

bool LooksLikeOption(const std::vector<OPTION_RULE> &Rules, const std::string &Value) {
  return Value.rfind("--", 0) == 0 || FindRule(Rules, Value) != nullptr;
}

} // namespace

bool ParseOptions(const std::vector<std::string> &Arguments, const std::vector<OPTION_RULE> &Rules,
                  PARSED_OPTIONS &Parsed, std::string &Error) {
  Parsed = PARSED_OPTIONS{};
  bool OptionsEnded = false;
  for (size_t Index = 0; Index < Arguments.size(); Index++) {
    const std::string &Argument = Arguments[Index];
    if (OptionsEnded || Argument.size() < 2 || Argument[0] != '-') {
      Parsed.Positional.push_back(Argument);
      continue;
    }
    if (Argument == "--") {
      OptionsEnded = true;
      continue;
    }
    const size_t Equals = Argument.rfind("--", 0) == 0 ? Argument.find('=') : std::string::npos;
    const std::string Name = Argument.substr(0, Equals);
    const OPTION_RULE *Rule = FindRule(Rules, Name);
    if (Rule == nullptr) {
      Error = "unknown option " + Name;
      return false;
    }
    std::vector<std::string> &Values = Parsed.Values[Name];
    if (Rule->Kind != OptionRepeated && !Values.empty()) {
      Error = Name + " given twice";
      return false;
    }
    if (Rule->Kind == OptionFlag) {
      if (Equals != std::string::npos) {
        Error = Name + " takes no value";
        return false;
      }
      Values.push_back("");
      continue;
    }
    std::string Value;
    if (Equals != std::string::npos) {
      Value = Argument.substr(Equals + 1);
    } else if (Index + 1 < Arguments.size()) {
      Value = Arguments[++Index];
    } else {
      Error = Name + " needs a value";
      return false;
    }
    if (Value.empty()) {
      Error = Name + " needs a value, not an empty one";
      return false;
    }
    if (LooksLikeOption(Rules, Value)) {
      Error = Name + " needs a value, not the option " + Value;
      return false;
    }
    Values.push_back(Value);
  }
  return true;
}

bool HasOption(const PARSED_OPTIONS &Parsed, const std::string &Name) {
  const auto Found = Parsed.Values.find(Name);
  return Found != Parsed.Values.end() && !Found->second.empty();
}

const OPTION_RULE *FindMissingOption(const PARSED_OPTIONS &Parsed, const std::vector<OPTION_RULE> &Rules) {
  for (const OPTION_RULE &Rule : Rules) {
    if (Rule.Required && !HasOption(Parsed, Rule.Name)) {
      return &Rule;
    }
  }
  return nullptr;
}

std::string OptionValue(const PARSED_OPTIONS &Parsed, const std::string &Name, const std::string &Default) {
  return HasOption(Parsed, Name) ? Parsed.Values.at(Name).front() : Default;
}

std::vector<std::string> OptionValues(const PARSED_OPTIONS &Parsed, const std::string &Name) {
  return HasOption(Parsed, Name) ? Parsed.Values.at(Name) : std::vector<std::string>{};
}

std::vector<std::string> ArgumentList(int Count, char **Arguments, int First) {
  std::vector<std::string> List;
  for (int Index = First; Index < Count; Index++) {
    List.emplace_back(Arguments[Index]);
  }
  return List;
}
