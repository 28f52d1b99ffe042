// Layouts of the PI firmware file system: PI 1.8 volume 3, firmware storage
// code definitions (volumes, FFS files and large files, sections and their
// encapsulations, the volume extension header), the GUIDs that name file
// systems and encapsulations, and the dependency expression opcodes of
// volume 1 (PEI) and volume 2 (DXE). One home for what the packager writes
// and for what it reads in a platform's firmware image.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Uefi/Base.h" // EFI_GUID, as stored on flash too

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the layouts are written to disk as they lie in memory");

#pragma pack(push, 1)


// PI 1.8 volume 3, EFI_FFS_FILE_HEADER (files below 16 MiB).
struct EFI_FFS_FILE_HEADER {
  EFI_GUID Name;
  uint8_t HeaderChecksum;  // IntegrityCheck.Checksum.Header
  uint8_t FileChecksum;    // IntegrityCheck.Checksum.File
  uint8_t Type;
  uint8_t Attributes;
  uint8_t Size[3];         // whole file, header included
  uint8_t State;
};
static_assert(sizeof(EFI_FFS_FILE_HEADER) == 24);
static_assert(offsetof(EFI_FFS_FILE_HEADER, HeaderChecksum) == 16);
static_assert(offsetof(EFI_FFS_FILE_HEADER, FileChecksum) == 17);
static_assert(offsetof(EFI_FFS_FILE_HEADER, Type) == 18);
static_assert(offsetof(EFI_FFS_FILE_HEADER, Attributes) == 19);
static_assert(offsetof(EFI_FFS_FILE_HEADER, Size) == 20);
static_assert(offsetof(EFI_FFS_FILE_HEADER, State) == 23);

// PI 1.8 volume 3, EFI_FFS_FILE_HEADER2: a file of FFS_ATTRIB_LARGE_FILE,
// whose 24-bit size reads zero and whose real size follows the header.
struct EFI_FFS_FILE_HEADER2 {
  EFI_FFS_FILE_HEADER Header;
  uint64_t ExtendedSize;
};
static_assert(sizeof(EFI_FFS_FILE_HEADER2) == 32);
static_assert(offsetof(EFI_FFS_FILE_HEADER2, ExtendedSize) == 24);

// EFI_FV_FILETYPE values used here.
constexpr uint8_t EFI_FV_FILETYPE_RAW = 0x01;
constexpr uint8_t EFI_FV_FILETYPE_FREEFORM = 0x02;
constexpr uint8_t EFI_FV_FILETYPE_SECURITY_CORE = 0x03;
constexpr uint8_t EFI_FV_FILETYPE_PEI_CORE = 0x04;
constexpr uint8_t EFI_FV_FILETYPE_DXE_CORE = 0x05;
constexpr uint8_t EFI_FV_FILETYPE_PEIM = 0x06;
constexpr uint8_t EFI_FV_FILETYPE_DRIVER = 0x07;
constexpr uint8_t EFI_FV_FILETYPE_COMBINED_PEIM_DRIVER = 0x08;
constexpr uint8_t EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE = 0x0B;
constexpr uint8_t EFI_FV_FILETYPE_MM_CORE_STANDALONE = 0x0F;
constexpr uint8_t EFI_FV_FILETYPE_FFS_PAD = 0xF0;

// EFI_FFS_FILE_ATTRIBUTES.
constexpr uint8_t FFS_ATTRIB_LARGE_FILE = 0x01;
constexpr uint8_t FFS_ATTRIB_DATA_ALIGNMENT_2 = 0x02;
constexpr uint8_t FFS_ATTRIB_FIXED = 0x04;
constexpr uint8_t FFS_ATTRIB_DATA_ALIGNMENT = 0x38;
constexpr uint8_t FFS_ATTRIB_CHECKSUM = 0x40;

// Without FFS_ATTRIB_CHECKSUM the file checksum holds this value.
constexpr uint8_t FFS_FIXED_CHECKSUM = 0xAA;

// EFI_FFS_FILE_STATE bits, as set with an erase polarity of 0. On a device
// that erases to ones every bit is stored inverted.
constexpr uint8_t EFI_FILE_HEADER_CONSTRUCTION = 0x01;
constexpr uint8_t EFI_FILE_HEADER_VALID = 0x02;
constexpr uint8_t EFI_FILE_DATA_VALID = 0x04;
constexpr uint8_t EFI_FILE_MARKED_FOR_UPDATE = 0x08;
constexpr uint8_t EFI_FILE_DELETED = 0x10;
constexpr uint8_t EFI_FILE_HEADER_INVALID = 0x20;

// A file whose header and data are complete and valid.
constexpr uint8_t FFS_STATE_FINISHED =
    EFI_FILE_HEADER_CONSTRUCTION | EFI_FILE_HEADER_VALID | EFI_FILE_DATA_VALID;
// The same state on flash that erases to ones.
constexpr uint8_t FFS_STATE_FINISHED_ERASE_ONES = static_cast<uint8_t>(~FFS_STATE_FINISHED);

// Largest size that the 24-bit size fields hold.
constexpr uint32_t FFS_MAX_SIZE_24 = 0xFFFFFF;

// FFS files start on 8-byte boundaries in a volume; sections on 4-byte
// boundaries in a file.
constexpr uint32_t FFS_FILE_ALIGNMENT = 8;
constexpr uint32_t FFS_SECTION_ALIGNMENT = 4;

// PI 1.8 volume 3, EFI_COMMON_SECTION_HEADER (sections below 16 MiB).
struct EFI_COMMON_SECTION_HEADER {
  uint8_t Size[3];  // whole section, header included
  uint8_t Type;
};
static_assert(sizeof(EFI_COMMON_SECTION_HEADER) == 4);
static_assert(offsetof(EFI_COMMON_SECTION_HEADER, Type) == 3);

// PI 1.8 volume 3, EFI_COMMON_SECTION_HEADER2: the 24-bit size reads
// 0xFFFFFF and the real size follows.
struct EFI_COMMON_SECTION_HEADER2 {
  EFI_COMMON_SECTION_HEADER Header;
  uint32_t ExtendedSize;
};
static_assert(sizeof(EFI_COMMON_SECTION_HEADER2) == 8);
static_assert(offsetof(EFI_COMMON_SECTION_HEADER2, ExtendedSize) == 4);

// EFI_SECTION_TYPE values used here.
constexpr uint8_t EFI_SECTION_COMPRESSION = 0x01;
constexpr uint8_t EFI_SECTION_GUID_DEFINED = 0x02;
constexpr uint8_t EFI_SECTION_PE32 = 0x10;
constexpr uint8_t EFI_SECTION_TE = 0x12;
constexpr uint8_t EFI_SECTION_DXE_DEPEX = 0x13;
constexpr uint8_t EFI_SECTION_VERSION = 0x14;
constexpr uint8_t EFI_SECTION_USER_INTERFACE = 0x15;
constexpr uint8_t EFI_SECTION_FIRMWARE_VOLUME_IMAGE = 0x17;
constexpr uint8_t EFI_SECTION_PEI_DEPEX = 0x1B;

// PI 1.8 volume 3, EFI_GUID_DEFINED_SECTION without its common header;
// DataOffset counts from the first byte of the section.
struct EFI_GUID_DEFINED_SECTION_FIELDS {
  EFI_GUID SectionDefinitionGuid;
  uint16_t DataOffset;
  uint16_t Attributes;
};
static_assert(sizeof(EFI_GUID_DEFINED_SECTION_FIELDS) == 20);
static_assert(offsetof(EFI_GUID_DEFINED_SECTION_FIELDS, DataOffset) == 16);
static_assert(offsetof(EFI_GUID_DEFINED_SECTION_FIELDS, Attributes) == 18);

constexpr uint16_t EFI_GUIDED_SECTION_PROCESSING_REQUIRED = 0x01;

// PI 1.8 volume 3, EFI_COMPRESSION_SECTION without its common header.
struct EFI_COMPRESSION_SECTION_FIELDS {
  uint32_t UncompressedLength;
  uint8_t CompressionType;
};
static_assert(sizeof(EFI_COMPRESSION_SECTION_FIELDS) == 5);
static_assert(offsetof(EFI_COMPRESSION_SECTION_FIELDS, CompressionType) == 4);

constexpr uint8_t EFI_NOT_COMPRESSED = 0x00;
constexpr uint8_t EFI_STANDARD_COMPRESSION = 0x01;

// PI 1.8 volume 3, EFI_VERSION_SECTION: the common header, then the
// build number, then a NUL-terminated UCS-2 version string.
struct EFI_VERSION_SECTION_PREFIX {
  EFI_COMMON_SECTION_HEADER CommonHeader;
  uint16_t BuildNumber;
};
static_assert(sizeof(EFI_VERSION_SECTION_PREFIX) == 6);
static_assert(offsetof(EFI_VERSION_SECTION_PREFIX, BuildNumber) == 4);

// Dependency expression opcodes (PI 1.8 volume 1 and volume 2). PEI expressions know
// PUSH, AND, OR, NOT, TRUE, FALSE and END; DXE ones add BEFORE, AFTER, SOR.
constexpr uint8_t EFI_DEP_BEFORE = 0x00;
constexpr uint8_t EFI_DEP_AFTER = 0x01;
constexpr uint8_t EFI_DEP_PUSH = 0x02;
constexpr uint8_t EFI_DEP_AND = 0x03;
constexpr uint8_t EFI_DEP_OR = 0x04;
constexpr uint8_t EFI_DEP_NOT = 0x05;
constexpr uint8_t EFI_DEP_TRUE = 0x06;
constexpr uint8_t EFI_DEP_FALSE = 0x07;
constexpr uint8_t EFI_DEP_END = 0x08;
constexpr uint8_t EFI_DEP_SOR = 0x09;

// PI 1.8 volume 3, EFI_FV_BLOCK_MAP_ENTRY.
struct EFI_FV_BLOCK_MAP_ENTRY {
  uint32_t NumBlocks;
  uint32_t Length;
};
static_assert(sizeof(EFI_FV_BLOCK_MAP_ENTRY) == 8);
static_assert(offsetof(EFI_FV_BLOCK_MAP_ENTRY, Length) == 4);

// PI 1.8 volume 3, EFI_FIRMWARE_VOLUME_HEADER, without its block map.
struct EFI_FIRMWARE_VOLUME_HEADER_FIXED {
  uint8_t ZeroVector[16];
  EFI_GUID FileSystemGuid;
  uint64_t FvLength;
  uint32_t Signature;
  uint32_t Attributes;  // EFI_FVB_ATTRIBUTES_2
  uint16_t HeaderLength;
  uint16_t Checksum;
  uint16_t ExtHeaderOffset;
  uint8_t Reserved;
  uint8_t Revision;
};
static_assert(sizeof(EFI_FIRMWARE_VOLUME_HEADER_FIXED) == 56);
static_assert(offsetof(EFI_FIRMWARE_VOLUME_HEADER_FIXED, FileSystemGuid) == 16);
static_assert(offsetof(EFI_FIRMWARE_VOLUME_HEADER_FIXED, FvLength) == 32);
static_assert(offsetof(EFI_FIRMWARE_VOLUME_HEADER_FIXED, Signature) == 40);
static_assert(offsetof(EFI_FIRMWARE_VOLUME_HEADER_FIXED, Attributes) == 44);
static_assert(offsetof(EFI_FIRMWARE_VOLUME_HEADER_FIXED, HeaderLength) == 48);
static_assert(offsetof(EFI_FIRMWARE_VOLUME_HEADER_FIXED, Checksum) == 50);
static_assert(offsetof(EFI_FIRMWARE_VOLUME_HEADER_FIXED, ExtHeaderOffset) == 52);
static_assert(offsetof(EFI_FIRMWARE_VOLUME_HEADER_FIXED, Reserved) == 54);
static_assert(offsetof(EFI_FIRMWARE_VOLUME_HEADER_FIXED, Revision) == 55);

// The header of a volume of equal blocks: one block-map run and the
// terminating all-zero entry.
struct FFS_VOLUME_HEADER {
  EFI_FIRMWARE_VOLUME_HEADER_FIXED Fixed;
  EFI_FV_BLOCK_MAP_ENTRY BlockMap[2];
};
static_assert(sizeof(FFS_VOLUME_HEADER) == 72);
static_assert(offsetof(FFS_VOLUME_HEADER, BlockMap) == 56);
static_assert(sizeof(FFS_VOLUME_HEADER) % FFS_FILE_ALIGNMENT == 0,
              "the first file follows the header without padding");

constexpr uint32_t EFI_FVH_SIGNATURE = 0x4856465F;  // "_FVH"
constexpr uint8_t EFI_FVH_REVISION = 0x02;

// PI 1.8 volume 3, EFI_FIRMWARE_VOLUME_EXT_HEADER.
struct EFI_FIRMWARE_VOLUME_EXT_HEADER {
  EFI_GUID FvName;
  uint32_t ExtHeaderSize;
};
static_assert(sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER) == 20);
static_assert(offsetof(EFI_FIRMWARE_VOLUME_EXT_HEADER, ExtHeaderSize) == 16);

// EFI_FVB_ATTRIBUTES_2 bits used here.
constexpr uint32_t EFI_FVB2_READ_ENABLED_CAP = 0x00000002;
constexpr uint32_t EFI_FVB2_READ_STATUS = 0x00000004;
constexpr uint32_t EFI_FVB2_STICKY_WRITE = 0x00000200;
constexpr uint32_t EFI_FVB2_MEMORY_MAPPED = 0x00000400;
constexpr uint32_t EFI_FVB2_ERASE_POLARITY = 0x00000800;
constexpr uint32_t EFI_FVB2_ALIGNMENT_8 = 0x00030000;

#pragma pack(pop)

// File systems (PI 1.8 volume 3, 3.2.2): FFS version 2, the one the packager
// writes, and version 3, which adds large files.
constexpr EFI_GUID EFI_FIRMWARE_FILE_SYSTEM2_GUID = {
    0x8C8CE578, 0x8A3D, 0x4F1C, {0x99, 0x35, 0x89, 0x61, 0x85, 0xC3, 0x2D, 0xD3}};
constexpr EFI_GUID EFI_FIRMWARE_FILE_SYSTEM3_GUID = {
    0x5473C07A, 0x3DCB, 0x4DCA, {0xBD, 0x6F, 0x1E, 0x96, 0x89, 0xE7, 0x34, 0x9A}};
constexpr EFI_GUID EFI_FIRMWARE_FILE_SYSTEM1_GUID = {
    0x7A9354D9, 0x0468, 0x444A, {0x81, 0xCE, 0x0B, 0xF6, 0x17, 0xD8, 0x90, 0xDF}};
// The variable store volume of EDK2-derived firmware: no files inside.
constexpr EFI_GUID EFI_SYSTEM_NV_DATA_FV_GUID = {
    0xFFF12B8D, 0x7696, 0x4C8B, {0xA9, 0x85, 0x27, 0x47, 0x07, 0x5B, 0x4F, 0x50}};

// The file that must stay last in its volume, at its top.
constexpr EFI_GUID EFI_FFS_VOLUME_TOP_FILE_GUID = {
    0x1BA0062E, 0xC779, 0x4582, {0x85, 0x66, 0x33, 0x6A, 0xE8, 0xF7, 0x8F, 0x09}};

// GUID-defined encapsulations: the LZMA stream of the PI firmware's LZMA
// decompressor, its variant with the x86 branch filter, the Tiano
// compression, Brotli, and the CRC32 integrity section.
constexpr EFI_GUID LZMA_CUSTOM_DECOMPRESS_GUID = {
    0xEE4E5898, 0x3914, 0x4259, {0x9D, 0x6E, 0xDC, 0x7B, 0xD7, 0x94, 0x03, 0xCF}};
constexpr EFI_GUID LZMAF86_CUSTOM_DECOMPRESS_GUID = {
    0xD42AE6BD, 0x1352, 0x4BFB, {0x90, 0x9A, 0xCA, 0x72, 0xA6, 0xEA, 0xE8, 0x89}};
constexpr EFI_GUID TIANO_CUSTOM_DECOMPRESS_GUID = {
    0xA31280AD, 0x481E, 0x41B6, {0x95, 0xE8, 0x12, 0x7F, 0x4C, 0x98, 0x47, 0x79}};
constexpr EFI_GUID BROTLI_CUSTOM_DECOMPRESS_GUID = {
    0x3D532050, 0x5CDA, 0x4FD0, {0x87, 0x9E, 0x0F, 0x7F, 0x63, 0x0D, 0x5A, 0xFB}};
constexpr EFI_GUID EFI_CRC32_GUIDED_SECTION_EXTRACTION_GUID = {
    0xFC1BCDB0, 0x7D31, 0x49AA, {0x93, 0x6A, 0xA4, 0x60, 0x0D, 0x9D, 0xD0, 0x83}};
