// libFuzzer target: FindAmlObject and SetAmlNameInteger on arbitrary AML code
// with an arbitrary name and value.
//
// Input layout (AmlNameInput.h): control byte, four name bytes, the value
// (8 bytes, little-endian), two bytes that once stood for the end of a table
// header (the walk reads nothing before the code; they keep the layout of the
// kept corpus), then the code itself.
//
// The code sits alone in a heap block of exactly its size, and the name in one
// of exactly its length plus the NUL, so that AddressSanitizer reports any read
// or write outside them. What must hold:
//  - the status and the declaration found equal those of the plain model in
//    AmlReference.h (a recursive-descent decoder of the namespace level that
//    resolves names as the loader does, in one pass);
//  - on success only the bytes of the one integer changed (the data byte of a
//    ZeroOp/OneOp, else the operand), they hold Value as that encoding stores
//    it, and SumChange is the change of the byte sum; on failure no byte
//    changed and Info is untouched.
// With AML_MODEL_RULES=grammar in the environment the model follows the AML
// grammar as written, to show what the driver accepts beyond it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "AmlNameInput.h"
#include "AmlNameObject.h"
#include "WalkLimits.h"
#include "ByteSum.h"
#include "FuzzCheck.h"
#include "LittleEndian.h"

namespace {

amlref::Leniency ModelRules() {
  const char *Rules = std::getenv("AML_MODEL_RULES");
  return Rules != nullptr && std::strcmp(Rules, "grammar") == 0 ? amlref::GRAMMAR : amlref::MODULE;
}

const amlref::Leniency RULES = ModelRules();

/// AML_FUZZ_MODEL=off: the search is judged by its bounds alone and the update
/// by the model's encoding rules at the place the module found, for runs that
/// mutate freely (the kept corpus and the seeds are always held to the model).
const bool COMPARE_MODEL = std::getenv("AML_FUZZ_MODEL") == nullptr || std::strcmp(std::getenv("AML_FUZZ_MODEL"), "off") != 0;

/// The module's own search, as a model's answer.
amlref::Match ModuleMatch(const AmlNameInput &Input, const char *Name) {
  std::vector<uint8_t> Copy(Input.Code);
  AML_OBJECT_INFO Info{};
  amlref::Match Own;
  Own.Status = FindAmlObject(Copy.data(), Copy.size(), Name, AML_OBJECT_KIND_NAME, &Info);
  if (Own.Status == EFI_SUCCESS) {
    Own.Opcode = static_cast<size_t>(Info.OpcodePtr - Copy.data());
    Own.NameStart = static_cast<size_t>(Info.NamePtr - Copy.data());
    Own.Data = static_cast<size_t>(Info.DataPtr - Copy.data());
  }
  return Own;
}

/// The code in a block of exactly its size.
struct ExactCode {
  explicit ExactCode(const std::vector<uint8_t> &Bytes) : Size(Bytes.size()), Block(new uint8_t[Bytes.size()]) {
    if (Size != 0) {
      std::memcpy(Block.get(), Bytes.data(), Size);
    }
  }
  size_t Size;
  std::unique_ptr<uint8_t[]> Block;
  uint8_t *Code() { return Block.get(); }
};

bool SameBytes(const void *A, const void *B, size_t Size) { return Size == 0 || std::memcmp(A, B, Size) == 0; }

void ReportModel(EFI_STATUS Module, EFI_STATUS Model, const char *Why) {
  if (Module != Model) {
    std::fprintf(stderr, "module status %#llx, model %#llx (%s)\n", static_cast<unsigned long long>(Module),
                 static_cast<unsigned long long>(Model), Why != nullptr ? Why : "decodes");
  }
}

void CheckSearch(const AmlNameInput &Input, const char *Name, const amlref::Match &Expected) {
  ExactCode Code(Input.Code);

  AML_OBJECT_INFO Untouched;
  std::memset(&Untouched, 0xA5, sizeof(Untouched));
  AML_OBJECT_INFO Info = Untouched;

  // No kind but a Name object is defined: refused whatever the code holds.
  EFI_STATUS Status = FindAmlObject(Code.Code(), Code.Size, Name, AML_OBJECT_KIND_NAME + 1 + Input.Control, &Info);
  FUZZ_CHECK(Status == EFI_UNSUPPORTED);
  FUZZ_CHECK(SameBytes(&Info, &Untouched, sizeof(Info)));

  Status = FindAmlObject(Code.Code(), Code.Size, Name, AML_OBJECT_KIND_NAME, &Info);
  FUZZ_CHECK(SameBytes(Code.Code(), Input.Code.data(), Code.Size)); // the search never writes

  ReportModel(Status, Expected.Status, Expected.Why);
  FUZZ_CHECK(Status == Expected.Status);
  if (Status != EFI_SUCCESS) {
    FUZZ_CHECK(SameBytes(&Info, &Untouched, sizeof(Info)));
    return;
  }

  // Bounds, stated on their own before the comparison with the model.
  uint8_t *First = Code.Code();
  uint8_t *End = First + Code.Size;
  FUZZ_CHECK(Info.OpcodePtr >= First && Info.DataPtr <= End); // End itself: a declaration cut off there
  FUZZ_CHECK(Info.NamePtr == Info.OpcodePtr + 1);
  // A single name segment: plain, behind one RootChar or ParentPrefixChar, and
  // perhaps as a MultiNamePath of one segment (2F 01).
  FUZZ_CHECK(Info.DataPtr >= Info.NamePtr + 4 && Info.DataPtr <= Info.NamePtr + 7);
  size_t Prefix = static_cast<size_t>(Info.DataPtr - 4 - Info.NamePtr), Read = 0;
  if (Read < Prefix && (Info.NamePtr[0] == AML_ROOT_CHAR || Info.NamePtr[0] == AML_PARENT_PREFIX_CHAR)) {
    Read++;
  }
  if (Prefix - Read == 2 && Info.NamePtr[Read] == AML_MULTI_NAME_PREFIX && Info.NamePtr[Read + 1] == 1) {
    Read += 2;
  }
  FUZZ_CHECK(Read == Prefix);
  FUZZ_CHECK(*Info.OpcodePtr == AML_NAME_OP);
  uint8_t Seg[4];
  FUZZ_CHECK(amlref::NameSegFor(Name, Seg) && SameBytes(Info.DataPtr - 4, Seg, 4));
  FUZZ_CHECK(Info.Kind == AML_OBJECT_KIND_NAME && Info.Reserved == 0);

  FUZZ_CHECK(Info.OpcodePtr == First + Expected.Opcode);
  FUZZ_CHECK(Info.NamePtr == First + Expected.NameStart);
  FUZZ_CHECK(Info.DataPtr == First + Expected.Data);
}

void CheckUpdate(const AmlNameInput &Input, const char *Name, const amlref::Match &Expected) {
  ExactCode Code(Input.Code);
  const std::vector<uint8_t> &Before = Input.Code;
  amlref::Update Plan = amlref::PlanUpdate(Input.Code.data(), Input.Code.size(), Expected, Input.Value);

  const uint8_t UNTOUCHED = 0x5A;
  uint8_t SumChange = UNTOUCHED;
  EFI_STATUS Status = SetAmlNameInteger(Code.Code(), Code.Size, Name, Input.Value, &SumChange);
  ReportModel(Status, Plan.Status, nullptr);
  FUZZ_CHECK(Status == Plan.Status);
  const uint8_t *After = Code.Code();

  // On inputs that ask for it, the same call without SumChange gives the same bytes.
  if ((Input.Control & AML_NAME_INPUT_NO_SUM) != 0) {
    ExactCode Again(Input.Code);
    FUZZ_CHECK(SetAmlNameInteger(Again.Code(), Again.Size, Name, Input.Value) == Status);
    FUZZ_CHECK(SameBytes(Again.Code(), After, Code.Size));
  }

  if (EFI_ERROR(Status)) {
    FUZZ_CHECK(SameBytes(After, Before.data(), Code.Size));
    return;
  }

  // Success: the integer's bytes hold Value as stored, every other byte as it was.
  FUZZ_CHECK(!Plan.Written.empty() && Plan.WriteOffset + Plan.Written.size() <= Code.Size);
  size_t WriteEnd = Plan.WriteOffset + Plan.Written.size();
  FUZZ_CHECK(SameBytes(After, Before.data(), Plan.WriteOffset));
  FUZZ_CHECK(SameBytes(After + Plan.WriteOffset, Plan.Written.data(), Plan.Written.size()));
  FUZZ_CHECK(SameBytes(After + WriteEnd, Before.data() + WriteEnd, Code.Size - WriteEnd));
  // What was written is Value cut to the width of the encoding found.
  const uint64_t Stored = ReadLe(Plan.Written.data(), 0, Plan.Written.size());
  uint64_t Mask = Plan.Written.size() == 8 ? ~0ULL : ((1ULL << (8 * Plan.Written.size())) - 1);
  FUZZ_CHECK(Stored == (Input.Value & Mask));
  // The caller balances the table's Checksum by this change alone.
  const uint8_t SumBefore = ByteSum(Before.data(), Before.size());
  FUZZ_CHECK(SumChange == static_cast<uint8_t>(ByteSum(After, Code.Size) - SumBefore));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  AmlNameInput Input = ParseAmlNameInput(Data, Size);

  // The name in a block of exactly its length plus NUL.
  std::unique_ptr<char[]> Name(new char[Input.Name.size() + 1]);
  std::memcpy(Name.get(), Input.Name.data(), Input.Name.size());
  Name[Input.Name.size()] = '\0';

  // The model once: the search and the update both follow from where it finds the declaration.
  amlref::Match Expected = COMPARE_MODEL
                               ? amlref::Find(Input.Code.data(), Input.Code.size(), Name.get(), WALK_LIMITS, RULES)
                               : ModuleMatch(Input, Name.get());
  CheckSearch(Input, Name.get(), Expected);
  CheckUpdate(Input, Name.get(), Expected);
  return 0;
}
