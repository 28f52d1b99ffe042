// Writes the small images that the FFS tests feed to the packager:
//   good.te            a one-section IA32 TE image that runs in place
//                      (xor eax, eax; ret), the shape of GpioPresetPei.te
//   bad-signature.te   good.te without its "VZ"
//   truncated.te       good.te cut short inside its section data
//   not-in-place.te    section data at a file offset other than its RVA
//   misaligned.te      stripped size 2 bytes larger: in an FFS file the
//                      section would start 2 bytes off a 4-byte boundary
//   zero-fill.te       a section whose virtual size exceeds its data
//   entry-outside.te   an entry point outside every section
//   application.efi    the DXE driver image relabelled as an application
//   damaged.ffs        the driver's FFS file with one data byte flipped
//   large.te           good.te with 1 MiB more code: larger than the free
//                      space of the PEI volume of Debian's OVMF
//
//   MakeFfsFixtures OUTPUT_DIR DXE_IMAGE DXE_FFS
#include <cstdio>
#include <cstring>
#include <string>

#include "Bytes.h"
#include "FileInput.h"
#include "FileOutput.h"
#include "PeImage.h"
#include "TeImage.h"
#include "ToolExit.h"

namespace {


struct TE_SHAPE {
  uint16_t Signature = EFI_TE_IMAGE_HEADER_SIGNATURE;
  uint16_t StrippedSize = 0x170;  // what lld's IA32 PE headers take
  uint32_t RawData = 0x1A0;       // PE file offset of the section data
  uint32_t Rva = 0x1A0;
  uint32_t VirtualSize = 3;
  uint32_t Entry = 0x1A0;
  size_t Cut = 0;  // bytes removed from the end
  size_t Fill = 0;  // int3 bytes added to the section's data
};

BYTES MakeTe(const TE_SHAPE &Shape) {
  EFI_TE_IMAGE_HEADER Header{};
  Header.Signature = Shape.Signature;
  Header.Machine = IMAGE_FILE_MACHINE_I386;
  Header.NumberOfSections = 1;
  Header.Subsystem = IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER;
  Header.StrippedSize = Shape.StrippedSize;
  Header.AddressOfEntryPoint = Shape.Entry;
  Header.BaseOfCode = Shape.Rva;
  IMAGE_SECTION_HEADER Section{};
  std::memcpy(Section.Name, ".text", 5);
  Section.VirtualSize = Shape.VirtualSize;
  Section.VirtualAddress = Shape.Rva;
  Section.SizeOfRawData = static_cast<uint32_t>(4 + Shape.Fill);
  Section.PointerToRawData = Shape.RawData;
  Section.Characteristics = IMAGE_SCN_CNT_CODE | IMAGE_SCN_MEM_NOT_PAGED | IMAGE_SCN_MEM_EXECUTE | IMAGE_SCN_MEM_READ;

  BYTES Image;
  AppendStruct(Image, Header);
  AppendStruct(Image, Section);
  // The TE file holds the PE file's bytes from StrippedSize on, behind its
  // own 40-byte header.
  Image.resize(Shape.RawData - (Shape.StrippedSize - sizeof(EFI_TE_IMAGE_HEADER)), 0);
  const uint8_t Code[] = {0x31, 0xC0, 0xC3, 0xCC};  // xor eax, eax; ret; int3
  Image.insert(Image.end(), Code, Code + sizeof(Code));
  Image.insert(Image.end(), Shape.Fill, 0xCC);
  Image.resize(Image.size() - Shape.Cut);
  return Image;
}

bool Write(const std::string &Directory, const char *Name, const BYTES &Data) {
  std::string Error;
  if (!WriteFileAtomically(Directory + "/" + Name, Data, Error)) {
    std::fprintf(stderr, "MakeFfsFixtures: %s\n", Error.c_str());
    return false;
  }
  return true;
}

int Run(int Count, char **Arguments) {
  if (Count != 4) {
    std::fprintf(stderr, "usage: MakeFfsFixtures OUTPUT_DIR DXE_IMAGE DXE_FFS\n");
    return 2;
  }
  const std::string Directory = Arguments[1];
  const BYTES Driver = ReadWholeFileOrThrow(Arguments[2]);
  const BYTES DriverFfs = ReadWholeFileOrThrow(Arguments[3]);
  const size_t LfanewEnd = offsetof(IMAGE_DOS_HEADER, e_lfanew) + 4;
  const size_t FfsHeaderSize = 24;
  if (Driver.size() < LfanewEnd || DriverFfs.size() <= FfsHeaderSize + 64) {
    std::fprintf(stderr, "MakeFfsFixtures: the driver image or its FFS file is too short\n");
    return 1;
  }

  TE_SHAPE BadSignature;
  BadSignature.Signature = 0x5856;  // "VX"
  TE_SHAPE Truncated;
  Truncated.Cut = 2;
  TE_SHAPE NotInPlace;
  NotInPlace.Rva = NotInPlace.Entry = 0x1000;
  TE_SHAPE Misaligned;
  Misaligned.StrippedSize = 0x172;
  TE_SHAPE ZeroFill;
  ZeroFill.VirtualSize = 0x100;
  TE_SHAPE EntryOutside;
  EntryOutside.Entry = 0x10;
  TE_SHAPE Large;
  Large.Fill = 1024 * 1024;

  // The optional header's subsystem field sits at the same offset in PE32
  // and PE32+.
  BYTES Application = Driver;
  const size_t Subsystem = ReadStruct<uint32_t>(Driver, offsetof(IMAGE_DOS_HEADER, e_lfanew)) + 4 +
                           sizeof(IMAGE_FILE_HEADER) + offsetof(IMAGE_OPTIONAL_HEADER32, Subsystem);
  if (Subsystem + 2 > Application.size()) {
    std::fprintf(stderr, "MakeFfsFixtures: the driver image has no optional header\n");
    return 1;
  }
  Application[Subsystem] = IMAGE_SUBSYSTEM_EFI_APPLICATION;
  Application[Subsystem + 1] = 0;

  BYTES Damaged = DriverFfs;
  Damaged[FfsHeaderSize + 64] ^= 0x01;

  const bool Written = Write(Directory, "good.te", MakeTe(TE_SHAPE{})) &&
                       Write(Directory, "bad-signature.te", MakeTe(BadSignature)) &&
                       Write(Directory, "truncated.te", MakeTe(Truncated)) &&
                       Write(Directory, "not-in-place.te", MakeTe(NotInPlace)) &&
                       Write(Directory, "misaligned.te", MakeTe(Misaligned)) &&
                       Write(Directory, "zero-fill.te", MakeTe(ZeroFill)) &&
                       Write(Directory, "entry-outside.te", MakeTe(EntryOutside)) &&
                       Write(Directory, "application.efi", Application) &&
                       Write(Directory, "damaged.ffs", Damaged) && Write(Directory, "large.te", MakeTe(Large));
  if (!Written) {
    std::fprintf(stderr, "MakeFfsFixtures: cannot write to %s\n", Directory.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

// A missing or unreadable input stops the build here, naming it.
int main(int Count, char **Arguments) {
  return RunCatchingExceptions("MakeFfsFixtures", [&] { return Run(Count, Arguments); });
}
