// libFuzzer target: FindAmlObject and SetAmlNameInteger on arbitrary AML code
// with an arbitrary name and value.
//
// Input layout (AmlNameInput.h): control byte, four name bytes, the value
// (8 bytes, little-endian), the two bytes in front of the code (the end of a
// table header), then the code itself.
//
// The code and the two bytes in front of it sit in a heap block of exactly
// their size, and the name in one of exactly its length plus the NUL, so that
// AddressSanitizer reports any read or write outside them. What must hold:
//  - the status and every byte afterwards equal those of the plain model in
//    AmlReference.h;
//  - on success only the bytes of the one integer changed (the data byte of a
//    ZeroOp/OneOp, else the operand) and they hold Value as that encoding
//    stores it; on failure no byte changed;
//  - a search result lies inside the code: the name segment and the data
//    pointer inside it, the NameOp and name pointers at most two bytes before
//    its first byte; Info is left untouched on failure.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "AmlNameInput.h"
#include "AmlNameObject.h"
#include "AmlReference.h"
#include "FuzzCheck.h"

namespace {

/// The two header bytes and the code in one block of exactly their size.
struct ExactCode {
  explicit ExactCode(const AmlNameInput &Input)
      : Size(Input.Code.size()), Block(new uint8_t[2 + Input.Code.size()]) {
    Block[0] = Input.Before[0];
    Block[1] = Input.Before[1];
    if (Size != 0) {
      std::memcpy(Block.get() + 2, Input.Code.data(), Size);
    }
  }
  size_t Size;
  std::unique_ptr<uint8_t[]> Block;
  uint8_t *Code() { return Block.get() + 2; }
  std::vector<uint8_t> Snapshot() const { return std::vector<uint8_t>(Block.get(), Block.get() + 2 + Size); }
};

bool SameBytes(const void *A, const void *B, size_t Size) { return std::memcmp(A, B, Size) == 0; }

void CheckSearch(const AmlNameInput &Input, const char *Name, const amlref::CodeView &Model) {
  ExactCode Code(Input);
  const std::vector<uint8_t> Before = Code.Snapshot();

  AML_OBJECT_INFO Untouched;
  std::memset(&Untouched, 0xA5, sizeof(Untouched));
  AML_OBJECT_INFO Info = Untouched;

  // No kind but a Name object is defined: refused whatever the code holds.
  EFI_STATUS Status = FindAmlObject(Code.Code(), Code.Size, Name, AML_OBJECT_KIND_NAME + 1 + Input.Control, &Info);
  FUZZ_CHECK(Status == EFI_UNSUPPORTED);
  FUZZ_CHECK(SameBytes(&Info, &Untouched, sizeof(Info)));

  Status = FindAmlObject(Code.Code(), Code.Size, Name, AML_OBJECT_KIND_NAME, &Info);
  FUZZ_CHECK(Code.Snapshot() == Before); // the search never writes

  uint8_t Seg[4];
  if (!amlref::NameSegFor(Name, Seg)) {
    FUZZ_CHECK(Status == EFI_INVALID_PARAMETER);
    FUZZ_CHECK(SameBytes(&Info, &Untouched, sizeof(Info)));
    return;
  }
  amlref::Match Expected = amlref::Find(Model, Seg);
  if (!Expected.Found) {
    FUZZ_CHECK(Status == EFI_NOT_FOUND);
    FUZZ_CHECK(SameBytes(&Info, &Untouched, sizeof(Info)));
    return;
  }
  FUZZ_CHECK(Status == EFI_SUCCESS);

  // Bounds, stated on their own before the comparison with the model.
  uint8_t *First = Code.Code();
  uint8_t *End = First + Code.Size;
  FUZZ_CHECK(Info.DataPtr >= First + 4 && Info.DataPtr <= End); // End itself: a declaration cut off there
  FUZZ_CHECK(Info.OpcodePtr >= First - 2 && Info.NamePtr >= First - 1);
  FUZZ_CHECK(Info.NamePtr == Info.OpcodePtr + 1);
  FUZZ_CHECK(Info.DataPtr == Info.NamePtr + 4 || Info.DataPtr == Info.NamePtr + 5);
  FUZZ_CHECK(*Info.OpcodePtr == AML_NAME_OP);
  FUZZ_CHECK(SameBytes(Info.DataPtr - 4, Seg, 4));
  FUZZ_CHECK(Info.Kind == AML_OBJECT_KIND_NAME && Info.Reserved == 0);

  FUZZ_CHECK(Info.DataPtr == First + Expected.NameSeg + 4);
  FUZZ_CHECK(Info.NamePtr == First + Expected.NameStart);
}

void CheckUpdate(const AmlNameInput &Input, const char *Name, const amlref::CodeView &Model) {
  ExactCode Code(Input);
  const std::vector<uint8_t> Before = Code.Snapshot();
  amlref::Update Plan = amlref::PlanUpdate(Model, Name, Input.Value);

  EFI_STATUS Status = SetAmlNameInteger(Code.Code(), Code.Size, Name, Input.Value);
  FUZZ_CHECK(Status == Plan.Status);
  const std::vector<uint8_t> After = Code.Snapshot();
  if (EFI_ERROR(Status)) {
    FUZZ_CHECK(After == Before);
    return;
  }

  // Success: the integer's bytes hold Value as stored, every other byte as it was.
  FUZZ_CHECK(!Plan.Written.empty() && Plan.WriteOffset + Plan.Written.size() <= Code.Size);
  size_t WriteStart = 2 + Plan.WriteOffset;
  size_t WriteEnd = WriteStart + Plan.Written.size();
  for (size_t Index = 0; Index < After.size(); Index++) {
    if (Index >= WriteStart && Index < WriteEnd) {
      FUZZ_CHECK(After[Index] == Plan.Written[Index - WriteStart]);
    } else {
      FUZZ_CHECK(After[Index] == Before[Index]);
    }
  }
  // What was written is Value cut to the width of the encoding found.
  uint64_t Stored = 0;
  for (size_t Index = Plan.Written.size(); Index-- > 0;) {
    Stored = (Stored << 8) | Plan.Written[Index];
  }
  uint64_t Mask = Plan.Written.size() == 8 ? ~0ULL : ((1ULL << (8 * Plan.Written.size())) - 1);
  FUZZ_CHECK(Stored == (Input.Value & Mask));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  AmlNameInput Input = ParseAmlNameInput(Data, Size);

  // The name in a block of exactly its length plus NUL.
  std::unique_ptr<char[]> Name(new char[Input.Name.size() + 1]);
  std::memcpy(Name.get(), Input.Name.data(), Input.Name.size());
  Name[Input.Name.size()] = '\0';

  std::vector<uint8_t> ModelCode = Input.Code;
  amlref::CodeView Model{Input.Before, ModelCode.data(), ModelCode.size()};

  CheckSearch(Input, Name.get(), Model);
  CheckUpdate(Input, Name.get(), Model);
  return 0;
}
