// Writes small platform firmware images, laid out as a firmware build lays
// them, for the packager's insertion cases and as the seeds of the image
// reader's fuzzer. Each is a few KB (but ffs3-large.fd); the core images are
// the TE fixture good.te and header-only PE32+ images.
//   pei.fv              FFSv2: a PEI core and a PEIM (TE), rebased for the
//                       volume running at 0x820000, and free space
//   dxe.fv              FFSv2: a DXE core and a driver (PE32+), and room for
//                       SetupAcpiPatchDxe.ffs
//   flash.fd            a main volume whose one file holds an LZMA section
//                       with pei.fv and dxe.fv in volume-image sections,
//                       then the boot volume: a SEC core, a pad file and the
//                       volume top file ending at the end of the image
//   lzma-then-file.fd   flash.fd with a raw file right behind the compressed
//                       one: that file has no room to grow
//   lzma-then-pad.fd    flash.fd with an empty pad file of 7 KiB and then a raw
//                       file behind the compressed one: room to grow into
//   crc32.fv            a volume whose files hold pei.fv inside a CRC32
//                       GUID-defined section and dxe.fv inside an
//                       uncompressed compression section
//   top-file.fd         dxe.fv, then a boot volume running in place below
//                       4 GiB: a PEI core, a pad file and the volume top file
//   polarity0.fd        top-file.fd on flash that erases to zeros (erase
//                       polarity 0: erased bytes 0x00, state bits as set)
//   ffs3-large.fd       an FFSv3 DXE volume holding a DXE core and a raw
//                       file of 16 MiB with the large-file header, then the
//                       boot volume of top-file.fd
//
//   MakeImageFixtures OUTPUT_DIR GOOD_TE
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "Bytes.h"
#include "FfsChecksum.h"
#include "FfsFile.h"
#include "FfsLayout.h"
#include "FfsSections.h"
#include "FileInput.h"
#include "FileOutput.h"
#include "Lzma.h"
#include "PeImage.h"
#include "PeimRebase.h"
#include "ToolExit.h"
#include "VolumeEdit.h"

namespace {

constexpr uint64_t FOUR_GIB = 0x100000000ULL;
constexpr uint64_t PEI_RAM_ADDRESS = 0x820000;  // where the compressed PEI volume runs, as on OVMF
constexpr uint32_t BLOCK_SIZE = 0x1000;
constexpr uint32_t VOLUME_ATTRIBUTES = 0x00030606;  // read, sticky write, memory mapped, 8-byte aligned
constexpr size_t VOLUME_TOP_FILE_SIZE = 0x28;
constexpr size_t DXE_VOLUME_LENGTH = 3 * BLOCK_SIZE;  // room for SetupAcpiPatchDxe.ffs
constexpr size_t LARGE_FILE_DATA = 16 * 1024 * 1024;

constexpr EFI_GUID guid(uint32_t A, uint16_t B) {
  return {A, B, 0x4F00, {0x8A, 0x11, 0x20, 0x26, 0x12, 0x21, 0x00, static_cast<uint8_t>(A & 0xFF)}};
}
// Files and volumes of the fixtures: made-up names, one per role.
constexpr EFI_GUID SEC_CORE = guid(0x5EC00001, 0x0001);
constexpr EFI_GUID PEI_CORE = guid(0x9E1C0002, 0x0002);
constexpr EFI_GUID PEIM = guid(0x9E1A0003, 0x0003);
constexpr EFI_GUID DXE_CORE = guid(0xD8EC0004, 0x0004);
constexpr EFI_GUID DRIVER = guid(0xD81F0005, 0x0005);
constexpr EFI_GUID MAIN_FILE = guid(0xFA150006, 0x0006);
constexpr EFI_GUID RAW_BEHIND = guid(0xBE410007, 0x0007);
constexpr EFI_GUID LARGE_FILE = guid(0x1A2E0008, 0x0008);
constexpr EFI_GUID CRC_FILE = guid(0xC3C00009, 0x0009);
constexpr EFI_GUID PEI_VOLUME = guid(0xF0100010, 0x0010);
constexpr EFI_GUID DXE_VOLUME = guid(0xF0200011, 0x0011);
constexpr EFI_GUID MAIN_VOLUME = guid(0xF0300012, 0x0012);
constexpr EFI_GUID BOOT_VOLUME = guid(0xF0400013, 0x0013);

// A step that cannot be done stops the tool with its reason (main reports it).
void Check(bool Done, const std::string &Error) {
  if (!Done) {
    throw std::runtime_error(Error);
  }
}

BYTES Section(uint8_t Type, const BYTES &Body) {
  BYTES Out;
  std::string Error;
  Check(BuildSection(Type, Body, Out, Error), Error);
  return Out;
}

BYTES File(const EFI_GUID &Name, uint8_t Type, const std::vector<BYTES> &Sections) {
  BYTES Out;
  std::vector<size_t> Offsets;
  std::string Error;
  Check(BuildFfsFile(Name, Type, Sections, Out, Offsets, Error), Error);
  return Out;
}

// A raw file (no sections) of the given data; with the large-file header
// when Large.
BYTES RawFile(const EFI_GUID &Name, const BYTES &Data, bool Large) {
  const size_t HeaderSize = Large ? sizeof(EFI_FFS_FILE_HEADER2) : sizeof(EFI_FFS_FILE_HEADER);
  EFI_FFS_FILE_HEADER2 Header{};
  Header.Header.Name = Name;
  Header.Header.Type = EFI_FV_FILETYPE_RAW;
  Header.Header.Attributes = FFS_ATTRIB_CHECKSUM | (Large ? FFS_ATTRIB_LARGE_FILE : 0);
  Header.Header.State = FFS_STATE_FINISHED_ERASE_ONES;
  if (Large) {
    Header.ExtendedSize = HeaderSize + Data.size();
  } else {
    StoreSize24(Header.Header.Size, static_cast<uint32_t>(HeaderSize + Data.size()));
  }
  BYTES Out(reinterpret_cast<const uint8_t *>(&Header), reinterpret_cast<const uint8_t *>(&Header) + HeaderSize);
  Out.insert(Out.end(), Data.begin(), Data.end());
  RedoFileChecksums(Out, 0, HeaderSize, Out.size());
  return Out;
}

// A PE32+ image of headers alone: what the packager reads of a core or a
// driver is its machine and image base.
BYTES TinyPe32Plus(uint64_t ImageBase) {
  IMAGE_DOS_HEADER Dos{};
  Dos.e_magic = IMAGE_DOS_SIGNATURE;
  Dos.e_lfanew = sizeof(Dos);
  IMAGE_FILE_HEADER Coff{};
  Coff.Machine = IMAGE_FILE_MACHINE_AMD64;
  Coff.SizeOfOptionalHeader = sizeof(IMAGE_OPTIONAL_HEADER64);
  IMAGE_OPTIONAL_HEADER64 Optional{};
  Optional.Magic = IMAGE_NT_OPTIONAL_HDR64_MAGIC;
  Optional.ImageBase = ImageBase;
  Optional.SectionAlignment = Optional.FileAlignment = 0x20;
  Optional.SizeOfHeaders = Optional.SizeOfImage = 0x100;
  Optional.Subsystem = IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER;
  BYTES Image;
  AppendStruct(Image, Dos);
  const uint32_t Signature = IMAGE_NT_SIGNATURE;
  AppendStruct(Image, Signature);
  AppendStruct(Image, Coff);
  AppendStruct(Image, Optional);
  return Image;
}

struct VOLUME_SPEC {
  EFI_GUID Name{};
  EFI_GUID FileSystem = EFI_FIRMWARE_FILE_SYSTEM2_GUID;
  uint8_t Erased = 0xFF;
  size_t Length = BLOCK_SIZE;
  std::vector<BYTES> Files;  // from the start, each on 8 bytes
  bool TopFile = false;      // the volume top file at the end, a pad file before it
};

struct VOLUME {
  BYTES Bytes;
  std::vector<size_t> FileOffsets;
};

VOLUME MakeVolume(const VOLUME_SPEC &Spec) {
  VOLUME Volume;
  BYTES &Bytes = Volume.Bytes;
  Bytes.assign(Spec.Length, Spec.Erased);
  FFS_VOLUME_HEADER Header{};
  Header.Fixed.FileSystemGuid = Spec.FileSystem;
  Header.Fixed.FvLength = Spec.Length;
  Header.Fixed.Signature = EFI_FVH_SIGNATURE;
  Header.Fixed.Attributes = VOLUME_ATTRIBUTES | (Spec.Erased == 0xFF ? EFI_FVB2_ERASE_POLARITY : 0);
  Header.Fixed.HeaderLength = sizeof(Header);
  Header.Fixed.ExtHeaderOffset = sizeof(Header);
  Header.Fixed.Revision = EFI_FVH_REVISION;
  Header.BlockMap[0].NumBlocks = static_cast<uint32_t>(Spec.Length / BLOCK_SIZE);
  Header.BlockMap[0].Length = BLOCK_SIZE;
  Header.Fixed.Checksum = static_cast<uint16_t>(-WordSum16(&Header, sizeof(Header)));
  std::memcpy(Bytes.data(), &Header, sizeof(Header));
  const EFI_FIRMWARE_VOLUME_EXT_HEADER Ext = {Spec.Name, sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER)};
  std::memcpy(Bytes.data() + sizeof(Header), &Ext, sizeof(Ext));

  std::vector<BYTES> Files = Spec.Files;
  size_t Offset = AlignUp(sizeof(Header) + sizeof(Ext), FFS_FILE_ALIGNMENT);
  if (Spec.TopFile) {
    const size_t Top = Spec.Length - VOLUME_TOP_FILE_SIZE;
    size_t End = Offset;
    for (const BYTES &File : Files) {
      End = AlignUp(End, FFS_FILE_ALIGNMENT) + File.size();
    }
    End = AlignUp(End, FFS_FILE_ALIGNMENT);
    Files.push_back(MakePadFile(Top - End, 0xFF));
    // jmp $ at the reset vector, 16 bytes below the end.
    BYTES Vector(VOLUME_TOP_FILE_SIZE - sizeof(EFI_FFS_FILE_HEADER), 0x90);
    Vector[0] = 0xEB;
    Vector[1] = 0xFE;
    Files.push_back(RawFile(EFI_FFS_VOLUME_TOP_FILE_GUID, Vector, false));
  }
  for (BYTES File : Files) {
    Offset = AlignUp(Offset, FFS_FILE_ALIGNMENT);
    Check(Offset + File.size() <= Spec.Length, "the files do not fit their volume");
    if (Spec.Erased == 0x00) {
      // The state bits as set; the pad files' data erased to zeros.
      File[offsetof(EFI_FFS_FILE_HEADER, State)] = FFS_STATE_FINISHED;
      if (File[offsetof(EFI_FFS_FILE_HEADER, Type)] == EFI_FV_FILETYPE_FFS_PAD) {
        File = MakePadFile(File.size(), 0x00);
      }
    }
    Volume.FileOffsets.push_back(Offset);
    std::memcpy(Bytes.data() + Offset, File.data(), File.size());
    Offset += File.size();
  }
  return Volume;
}

// Sets the image base of every TE image in the volume for the volume
// running at Address: the build places SEC and PEI images where they run.
void PlaceInPlaceImages(VOLUME &Volume, uint64_t Address) {
  for (const size_t Offset : Volume.FileOffsets) {
    const uint8_t Type = Volume.Bytes[Offset + offsetof(EFI_FFS_FILE_HEADER, Type)];
    if (Type == EFI_FV_FILETYPE_SECURITY_CORE || Type == EFI_FV_FILETYPE_PEI_CORE || Type == EFI_FV_FILETYPE_PEIM) {
      uint64_t TeAddress;
      std::string Error;
      Check(RebasePlacedPeim(Volume.Bytes, Offset, Address + Offset, TeAddress, Error), Error);
    }
  }
}

BYTES Concatenate(const std::vector<BYTES> &Parts) {
  BYTES Out;
  for (const BYTES &Part : Parts) {
    Out.insert(Out.end(), Part.begin(), Part.end());
  }
  return Out;
}

// Sections one after another on 4-byte boundaries of Out.
BYTES SectionList(const std::vector<BYTES> &Sections) {
  BYTES Out;
  for (const BYTES &Section : Sections) {
    Out.resize(AlignUp(Out.size(), FFS_SECTION_ALIGNMENT), 0);
    Out.insert(Out.end(), Section.begin(), Section.end());
  }
  return Out;
}

// A GUID-defined section: the common header, the GUID, DataOffset and
// Attributes, Extra (a CRC field), then Data.
BYTES GuidDefinedSection(const EFI_GUID &Guid, uint16_t Attributes, const BYTES &Extra, const BYTES &Data) {
  EFI_GUID_DEFINED_SECTION_FIELDS Fields{};
  Fields.SectionDefinitionGuid = Guid;
  Fields.DataOffset = static_cast<uint16_t>(sizeof(EFI_COMMON_SECTION_HEADER) + sizeof(Fields) + Extra.size());
  Fields.Attributes = Attributes;
  BYTES Body;
  AppendStruct(Body, Fields);
  Body.insert(Body.end(), Extra.begin(), Extra.end());
  Body.insert(Body.end(), Data.begin(), Data.end());
  return Section(EFI_SECTION_GUID_DEFINED, Body);
}

BYTES LzmaSection(const BYTES &Inner) {
  LZMA_STREAM_INFO Like;
  Like.Properties = 0x5D;  // lc 3, lp 0, pb 2: what firmware builds use
  Like.DictionarySize = 1 << 16;
  BYTES Stream;
  std::string Error;
  Check(LzmaEncode(Inner, Like, Stream, Error), Error);
  return GuidDefinedSection(LZMA_CUSTOM_DECOMPRESS_GUID, EFI_GUIDED_SECTION_PROCESSING_REQUIRED, {}, Stream);
}

struct PARTS {
  VOLUME Pei, Dxe;
};

PARTS MakeParts(const BYTES &Te) {
  const BYTES PeiDepex = Section(EFI_SECTION_PEI_DEPEX, EncodeDepex({}));
  const BYTES DxeDepex = Section(EFI_SECTION_DXE_DEPEX, EncodeDepex({}));
  VOLUME_SPEC Pei;
  Pei.Name = PEI_VOLUME;
  Pei.Files = {File(PEI_CORE, EFI_FV_FILETYPE_PEI_CORE, {Section(EFI_SECTION_TE, Te)}),
               File(PEIM, EFI_FV_FILETYPE_PEIM, {PeiDepex, Section(EFI_SECTION_TE, Te)})};
  VOLUME_SPEC Dxe;
  Dxe.Name = DXE_VOLUME;
  Dxe.Length = DXE_VOLUME_LENGTH;
  Dxe.Files = {File(DXE_CORE, EFI_FV_FILETYPE_DXE_CORE, {Section(EFI_SECTION_PE32, TinyPe32Plus(0x7F000000))}),
               File(DRIVER, EFI_FV_FILETYPE_DRIVER, {DxeDepex, Section(EFI_SECTION_PE32, TinyPe32Plus(0))})};
  PARTS Parts{MakeVolume(Pei), MakeVolume(Dxe)};
  PlaceInPlaceImages(Parts.Pei, PEI_RAM_ADDRESS);
  return Parts;
}

// The boot volume at the top of the flash: Core (a SEC core or a PEI core)
// and the volume top file, running in place at 4 GiB - Length.
VOLUME BootVolume(const BYTES &Te, uint8_t CoreType, uint8_t Erased, uint64_t ImageSize, size_t Offset) {
  VOLUME_SPEC Spec;
  Spec.Name = BOOT_VOLUME;
  Spec.Erased = Erased;
  Spec.Files = {File(CoreType == EFI_FV_FILETYPE_SECURITY_CORE ? SEC_CORE : PEI_CORE, CoreType,
                     {Section(EFI_SECTION_TE, Te)})};
  Spec.TopFile = true;
  VOLUME Volume = MakeVolume(Spec);
  PlaceInPlaceImages(Volume, FOUR_GIB - ImageSize + Offset);
  return Volume;
}

// The main volume: the compressed file of both volumes, then Behind.
BYTES FlashImage(const BYTES &Te, const PARTS &Parts, const std::vector<BYTES> &Behind, size_t MainLength) {
  const BYTES Inner = SectionList({Section(EFI_SECTION_FIRMWARE_VOLUME_IMAGE, Parts.Pei.Bytes),
                                   Section(EFI_SECTION_FIRMWARE_VOLUME_IMAGE, Parts.Dxe.Bytes)});
  VOLUME_SPEC Main;
  Main.Name = MAIN_VOLUME;
  Main.Length = MainLength;
  Main.Files = {File(MAIN_FILE, EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE, {LzmaSection(Inner)})};
  Main.Files.insert(Main.Files.end(), Behind.begin(), Behind.end());
  const size_t ImageSize = MainLength + BLOCK_SIZE;
  return Concatenate({MakeVolume(Main).Bytes,
                      BootVolume(Te, EFI_FV_FILETYPE_SECURITY_CORE, 0xFF, ImageSize, MainLength).Bytes});
}

BYTES Crc32Volume(const PARTS &Parts) {
  const BYTES PeiImage = Section(EFI_SECTION_FIRMWARE_VOLUME_IMAGE, Parts.Pei.Bytes);
  BYTES Crc(4);
  WriteLe32(Crc.data(), 0, Crc32(PeiImage.data(), PeiImage.size()));
  constexpr uint16_t AUTH_STATUS_VALID = 0x02;
  const BYTES Checked = GuidDefinedSection(EFI_CRC32_GUIDED_SECTION_EXTRACTION_GUID, AUTH_STATUS_VALID, Crc, PeiImage);
  BYTES Compression(sizeof(EFI_COMPRESSION_SECTION_FIELDS));
  const BYTES DxeImage = Section(EFI_SECTION_FIRMWARE_VOLUME_IMAGE, Parts.Dxe.Bytes);
  WriteLe32(Compression.data(), 0, static_cast<uint32_t>(DxeImage.size()));
  Compression[offsetof(EFI_COMPRESSION_SECTION_FIELDS, CompressionType)] = EFI_NOT_COMPRESSED;
  Compression.insert(Compression.end(), DxeImage.begin(), DxeImage.end());
  VOLUME_SPEC Spec;
  Spec.Name = MAIN_VOLUME;
  Spec.Length = 5 * BLOCK_SIZE;
  Spec.Files = {File(CRC_FILE, EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE, {Checked}),
                File(MAIN_FILE, EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE, {Section(EFI_SECTION_COMPRESSION, Compression)})};
  return MakeVolume(Spec).Bytes;
}

// A DXE volume, then the boot volume holding the PEI core in place.
BYTES TopFileImage(const BYTES &Te, uint8_t Erased, bool Ffs3Large) {
  VOLUME_SPEC Dxe;
  Dxe.Name = DXE_VOLUME;
  Dxe.Erased = Erased;
  Dxe.Length = DXE_VOLUME_LENGTH;
  Dxe.Files = {File(DXE_CORE, EFI_FV_FILETYPE_DXE_CORE, {Section(EFI_SECTION_PE32, TinyPe32Plus(0x7F000000))})};
  if (Ffs3Large) {
    Dxe.FileSystem = EFI_FIRMWARE_FILE_SYSTEM3_GUID;
    Dxe.Files.push_back(RawFile(LARGE_FILE, BYTES(LARGE_FILE_DATA, 0x5A), true));
    Dxe.Length = AlignUp(LARGE_FILE_DATA, BLOCK_SIZE) + 4 * BLOCK_SIZE; // room for the core and a driver
  }
  const BYTES DxeBytes = MakeVolume(Dxe).Bytes;
  const size_t ImageSize = DxeBytes.size() + BLOCK_SIZE;
  return Concatenate({DxeBytes, BootVolume(Te, EFI_FV_FILETYPE_PEI_CORE, Erased, ImageSize, DxeBytes.size()).Bytes});
}

void Write(const std::string &Directory, const char *Name, const BYTES &Data) {
  std::string Error;
  Check(WriteFileAtomically(Directory + "/" + Name, Data, Error), Error);
}

int Run(int Count, char **Arguments) {
  if (Count != 3) {
    std::fprintf(stderr, "usage: MakeImageFixtures OUTPUT_DIR GOOD_TE\n");
    return 2;
  }
  const std::string Directory = Arguments[1];
  const BYTES Te = ReadWholeFileOrThrow(Arguments[2]);
  const PARTS Parts = MakeParts(Te);
  Write(Directory, "pei.fv", Parts.Pei.Bytes);
  Write(Directory, "dxe.fv", Parts.Dxe.Bytes);
  Write(Directory, "flash.fd", FlashImage(Te, Parts, {}, 2 * BLOCK_SIZE));
  const BYTES Raw = RawFile(RAW_BEHIND, BYTES(64, 0x42), false);
  Write(Directory, "lzma-then-file.fd", FlashImage(Te, Parts, {Raw}, 2 * BLOCK_SIZE));
  Write(Directory, "lzma-then-pad.fd", FlashImage(Te, Parts, {MakePadFile(0x1C00, 0xFF), Raw}, 2 * BLOCK_SIZE));
  Write(Directory, "crc32.fv", Crc32Volume(Parts));
  Write(Directory, "top-file.fd", TopFileImage(Te, 0xFF, false));
  Write(Directory, "polarity0.fd", TopFileImage(Te, 0x00, false));
  Write(Directory, "ffs3-large.fd", TopFileImage(Te, 0xFF, true));
  return 0;
}

}  // namespace

// A missing or unreadable input, or a fixture that cannot be made, stops
// the build here, saying why.
int main(int Count, char **Arguments) {
  return RunCatchingExceptions("MakeImageFixtures", [&] { return Run(Count, Arguments); });
}
