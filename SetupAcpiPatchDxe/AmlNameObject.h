// In-place search and update of a Name object in AML code (ACPI 6.5, section 20).
#pragma once

#include "AmlGrammar.h"

/// Kind code of a Name object (DefName), the only kind searched for.
inline constexpr UINT32 AML_OBJECT_KIND_NAME = 3;

/// Where a declaration found by FindAmlObject lies.
struct AML_OBJECT_INFO {
  UINT8 *OpcodePtr; ///< the NameOp byte
  UINT8 *NamePtr;   ///< first byte of the NameString: its prefix character, if any
  UINT8 *DataPtr;   ///< first byte after the four name characters
  UINT32 Kind;      ///< AML_OBJECT_KIND_NAME
  UINT64 Reserved;  ///< zero
};
#if __SIZEOF_POINTER__ == 8
static_assert(offsetof(AML_OBJECT_INFO, DataPtr) == 16);
static_assert(offsetof(AML_OBJECT_INFO, Kind) == 24);
static_assert(offsetof(AML_OBJECT_INFO, Reserved) == 32);
static_assert(sizeof(AML_OBJECT_INFO) == 40);
#endif

/**
  Finds the first declaration of a named object in AML code, where an AML
  loader would create it: a walk of the whole code at namespace level lands
  on its NameOp. The name is a single name segment, plain or behind one
  RootChar or one ParentPrefixChar. Declarations inside method bodies and
  module-level If/Else/While are not found. Only Buffer[0] up to
  Buffer[BufferSize - 1] is read; nothing is written but Info and the
  namespace index of the walk (image data).

  @param Buffer      First byte of the AML code.
  @param BufferSize  Bytes of AML code.
  @param Name        NUL-terminated name of one to four characters; a shorter
                     one is padded with underscores, as AML pads name segments.
  @param Kind        AML_OBJECT_KIND_NAME.
  @param Info        Receives the result; written only on success.

  @retval EFI_SUCCESS            Found; Info filled in. Its data object may be cut
                                 off by the end of the code.
  @retval EFI_NOT_FOUND          The code decoded to its end with no declaration of Name.
  @retval EFI_VOLUME_CORRUPTED   The walk cannot decode the code, so nothing in it
                                 can be trusted to be a declaration.
  @retval EFI_OUT_OF_RESOURCES   The code creates more objects than the walk's namespace holds, or asks
                                 more lookup work of it than the walk allows per byte of code.
  @retval EFI_INVALID_PARAMETER  Name is empty or longer than four characters.
  @retval EFI_UNSUPPORTED        Kind is not AML_OBJECT_KIND_NAME, or the first declaration is one the
                                 walk cannot place as the loader does (inside a Package, or after a
                                 Scope of \_OSI).
**/
EFI_STATUS FindAmlObject(UINT8 *Buffer, UINTN BufferSize, CONST CHAR8 *Name, UINT32 Kind, AML_OBJECT_INFO *Info);

/**
  Overwrites the integer constant of the first Name declaration of Name in
  place, keeping its encoding: ZeroOp/OneOp take only 0 or 1, Byte/Word/DWord/
  QWord constants take the low bits of Value. The code keeps its size; the
  table header, its Checksum included, is not touched. On failure no byte of
  the code changes.

  @param SumChange  Optional; on success receives how much the byte sum of the
                    code changed (modulo 256), for the caller to balance the
                    table's Checksum without summing the table.

  @retval EFI_SUCCESS            The constant now holds Value.
  @retval EFI_NOT_FOUND          No declaration of Name (passed on from FindAmlObject).
  @retval EFI_VOLUME_CORRUPTED   The code does not decode (passed on from FindAmlObject).
  @retval EFI_OUT_OF_RESOURCES   Too many objects to resolve names (passed on from FindAmlObject).
  @retval EFI_INVALID_PARAMETER  The data object is not one of those encodings, a
                                 ZeroOp/OneOp constant was given a Value above 1,
                                 or Name is empty or longer than four characters.
  @retval EFI_BAD_BUFFER_SIZE    The declaration is cut off: its data byte or
                                 operand would lie past the end of the code.
**/
EFI_STATUS SetAmlNameInteger(UINT8 *Buffer, UINTN BufferSize, CONST CHAR8 *Name, UINT64 Value,
                             UINT8 *SumChange = nullptr);
