#include "SetupVariableInput.h"

#include <cctype>

#include "GuidText.h"
#include "HexText.h"
#include "LittleEndian.h"
#include "SetupVariable.h"
#include "Uefi/RuntimeServices.h"

namespace {

// UEFI 2.10, section 8.2: the attribute bits that a variable can carry.
constexpr UINT32 EFI_VARIABLE_DEFINED_ATTRIBUTES = 0xFF;

constexpr const char *ATTRIBUTE_NAMES[8] = {"NV", "BS", "RT", "HR", "AW", "TAW", "AP", "EA"};

std::string BaseName(const std::string &Path) {
  size_t Slash = Path.find_last_of('/');
  return Slash == std::string::npos ? Path : Path.substr(Slash + 1);
}

bool EqualsIgnoringCase(const std::string &Left, const std::string &Right) {
  if (Left.size() != Right.size()) {
    return false;
  }
  for (size_t Index = 0; Index < Left.size(); Index++) {
    if (std::tolower(static_cast<unsigned char>(Left[Index])) !=
        std::tolower(static_cast<unsigned char>(Right[Index]))) {
      return false;
    }
  }
  return true;
}

/// Decides efivarfs or raw; Reason receives the rule that decided.
BOOLEAN ChooseEfivarfs(const std::string &Path, const std::vector<UINT8> &FileBytes, UINT64 Size,
                       SETUP_FILE_FORMAT Format, std::string &Reason) {
  if (Format == SetupFormatEfivarfs) {
    Reason = "--efivarfs was given";
    return true;
  }
  if (Format == SetupFormatRaw) {
    Reason = "--raw was given";
    return false;
  }
  if (EqualsIgnoringCase(BaseName(Path), SetupEfivarfsFileName())) {
    Reason = "the file carries efivarfs's name for Setup";
    return true;
  }
  if (Size == SETUP_VARIABLE_SIZE) {
    Reason = "the file is exactly " + std::to_string(SETUP_VARIABLE_SIZE) + " bytes, the size the platform stores";
    return false;
  }
  if (Size < EFIVARFS_ATTRIBUTES_SIZE || FileBytes.size() < EFIVARFS_ATTRIBUTES_SIZE) {
    Reason = "the file is too short to start with attributes";
    return false;
  }
  UINT32 Attributes = ReadLe32(FileBytes.data(), 0);
  if (PlausibleEfivarfsAttributes(Attributes)) {
    Reason = "its first four bytes " + FormatHex(Attributes, 8) + " are plausible attributes";
    if (Size == EFIVARFS_ATTRIBUTES_SIZE + SETUP_VARIABLE_SIZE) {
      Reason += ", and its size " + std::to_string(Size) + " = 4 + " + std::to_string(SETUP_VARIABLE_SIZE);
    }
    return true;
  }
  Reason = "its first four bytes " + FormatHex(Attributes, 8) + " are not plausible attributes";
  return false;
}

} // namespace

std::string SetupEfivarfsFileName() {
  std::string Name;
  for (const CHAR16 *Char = SETUP_VARIABLE_NAME; *Char != 0; Char++) {
    Name += static_cast<char>(*Char);
  }
  return Name + "-" + FormatGuid(SETUP_VARIABLE_GUID, GUID_TEXT_CASE::Lower);
}

BOOLEAN PlausibleEfivarfsAttributes(UINT32 Attributes) {
  // efivarfs lists only runtime variables, and runtime access requires boot-service access.
  const UINT32 Required = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  return (Attributes & Required) == Required && (Attributes & ~EFI_VARIABLE_DEFINED_ATTRIBUTES) == 0;
}

std::string DescribeVariableAttributes(UINT32 Attributes) {
  std::string Text;
  for (UINT32 Bit = 0; Bit < 32; Bit++) {
    if ((Attributes & (1u << Bit)) == 0) {
      continue;
    }
    if (!Text.empty()) {
      Text += "|";
    }
    Text += Bit < 8 ? ATTRIBUTE_NAMES[Bit] : "bit" + std::to_string(Bit);
  }
  return Text.empty() ? "none" : Text;
}

bool InterpretSetupFile(const std::string &Path, const std::vector<UINT8> &FileBytes, UINT64 FileSize,
                        SETUP_FILE_FORMAT Format, SETUP_DELIVERY &Delivery, std::string &Error) {
  Delivery = SETUP_DELIVERY{};
  Delivery.Efivarfs = ChooseEfivarfs(Path, FileBytes, FileSize, Format, Delivery.Reason);
  UINTN DataOffset = 0;
  if (Delivery.Efivarfs) {
    if (FileSize < EFIVARFS_ATTRIBUTES_SIZE || FileBytes.size() < EFIVARFS_ATTRIBUTES_SIZE) {
      Error = "variable file too short: " + Path + " holds " + std::to_string(FileSize) +
              " bytes, an efivarfs file starts with 4 bytes of attributes (" + Delivery.Reason + ")";
      return false;
    }
    Delivery.Attributes = ReadLe32(FileBytes.data(), 0);
    DataOffset = EFIVARFS_ATTRIBUTES_SIZE;
  }
  Delivery.StoredSize = FileSize - DataOffset;

  // The driver asks for SETUP_VARIABLE_SIZE bytes: a larger variable is refused
  // whole (EFI_BUFFER_TOO_SMALL), a smaller one is delivered with its own size.
  Delivery.TooLarge = Delivery.StoredSize > SETUP_VARIABLE_SIZE;
  Delivery.OptionDelivered = !Delivery.TooLarge && Delivery.StoredSize > USBC_OPTION_OFFSET &&
                             DataOffset + USBC_OPTION_OFFSET < FileBytes.size();
  if (Delivery.OptionDelivered) {
    Delivery.Option = FileBytes[DataOffset + USBC_OPTION_OFFSET];
  }
  return true;
}
