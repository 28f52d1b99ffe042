// A second, deliberately plain model of where an AML loader declares a Name:
// a recursive-descent decoder of the namespace-level TermList, written from
// the AML grammar (ACPI 6.5, section 20.2) and from what ACPICA's loader was
// measured to do (acpiexec 20200925 on small hand-made tables), not from the
// module's operand tables or its interpreter. The fuzzers compare the module
// against it byte for byte.
//
// The loader's rules it follows, in one pass:
//  - it keeps a namespace of the objects created so far (the predefined ones
//    first); a plain single segment is searched from the current scope up to
//    the root, a path with `\`, `^` or several segments names one place, and
//    an Alias on the way stands for its object (ALI0.MTHD, Scope (ALI0.SUB0));
//  - a name in a TermArg, SuperName or Target position that resolves to a
//    Method (or an Alias of one) is a call with that method's argument count;
//    the operands of ObjectType and RefOf and the source of CondRefOf never
//    are (acpiexec reads CondRefOf's target as a call: "While creating Arg 1");
//  - a name that resolves to nothing (except as an operand of CondRefOf, but
//    for a relative path of several segments there) drops
//    the namespace-level term there: its object is not created (a Name's
//    stays, untyped, and holds its name), and reading goes on right after the
//    name;
//  - an object whose name cannot be made (taken in its scope, a prefix that
//    no object holds, a path past the root): a Device, Processor,
//    PowerResource, ThermalZone or Method is skipped whole, body and all; any
//    other term is dropped at its name and the bytes after the name are read
//    as new terms (External too);
//  - a Field unit whose name is taken takes that node over: the object there
//    before (a Name's value, a Device's children) is gone;
//  - Scope opens a Device, Processor, PowerResource, ThermalZone, a predefined
//    scope, the root, an External or an untyped object; an Integer, String or
//    Buffer too, which it makes untyped; for any other kind (Method, Mutex,
//    Event, OperationRegion, Field unit, buffer field, Package, Alias,
//    DataRegion, \_GL, \_OSI) and for a target that does not exist it skips
//    the body (after a Scope of \_OSI, ACPICA creates nothing that a name
//    reaches);
//  - Alias of a source that does not resolve creates the Alias and an untyped
//    source (with untyped scopes for a missing prefix; nothing past the root);
//  - a Return at namespace level ends the load: nothing after it is created;
//  - a module-level If, Else or While whose predicate is a literal constant is
//    decided (not a QWordConst whose low 32 bits are zero, which a revision-1
//    table reads as zero; the walk sees no revision): a body that runs (a While's, once) is namespace-level code in
//    the current scope, one that does not is skipped, and an Else after a
//    decided If goes the other way. In a body that runs, a name that
//    resolves to nothing ends the innermost such block there, and a Break or
//    Continue the innermost such While. Any other block, methods too, and the
//    data of a Buffer or VarPackage after its size, a TermArg, are stepped
//    over;
//  - once a block has been stepped over, a Scope or a body named through a
//    scope that does not exist may be the block's: it is opened as an
//    unresolved scope, whose objects exist only if it does, so nothing outside
//    it sees them, while code inside it reads as if it existed (the first
//    object of a name in a scope is the one that exists then);
//  - PkgLength bits 5:4 of a lead byte with follow bytes are not read, and a
//    MultiNamePrefix of 0 segments names the current scope, as NullName does;
//  - an opcode it does not know is stepped over at namespace level: its byte,
//    or two after ExtOpPrefix.
//
// The declaration is the first Name of the sought segment (plain, behind one
// `\` or `^`, or a MultiNamePath of that one segment) that the loader creates
// outside methods and stepped-over blocks, and that still holds its value when
// the load ends.
//
// Where the model refuses because the driver's walk does (ACPICA would not),
// it says so: bodies nested deeper than the walk follows (a decided block's
// body counts as one), operands nested deeper than its list of pending
// operands, more objects than its namespace index holds (counted as the walk
// counts them, unresolved scopes on a path included), a NullName as the name
// of an object (Method (NullName, 3): acpiexec creates nothing and reads on),
// and an opcode it does not know inside a term. The harness gives these
// limits (Limits), so that the model reads none of the walk's code.
//
// Where the loader's outcome rests on what the walk does not follow, the walk
// leaves the table alone (EFI_UNSUPPORTED), and so does the model: the bytes
// of a Name of the sought segment inside a Package stepped over before any
// declaration (ACPICA creates that Name), and a first declaration after a
// Scope of \_OSI (ACPICA files it where no name reaches it).
//
// Two rule sets of decoding: Grammar is the grammar as written, with one
// accommodation (stray constants and LocalX/ArgX at namespace level, as real
// tables hold); Module adds the places where the driver's walk knowingly
// decodes more than the grammar allows (see Leniency). The fuzzers compare
// with Module; Grammar tells the triage which inputs the driver accepts
// beyond the grammar.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "Uefi/Base.h"

namespace amlref {

/// What the driver accepts beyond the grammar; all false is the grammar.
struct Leniency {
  bool AnyOperand = false;    // any opcode but code blocks and named objects decodes in any operand position
  bool LoneElse = false;      // Else without an If right in front of it
  bool AnyStringByte = false; // string characters 0x80-0xFF
};

inline constexpr Leniency GRAMMAR = {};
inline constexpr Leniency MODULE = {true, true, true};

/// The driver's walk's bounds; code that needs more is refused.
struct Limits {
  size_t BodyDepth;    // bodies nested in one another
  size_t OperandLevel; // operand lists nested in one namespace-level term
  size_t Nodes;        // objects in the namespace index, the root and the predefined ones included
};

struct Result {
  EFI_STATUS Status = EFI_SUCCESS; // EFI_SUCCESS, EFI_BAD_BUFFER_SIZE, EFI_OUT_OF_RESOURCES, EFI_UNSUPPORTED or EFI_VOLUME_CORRUPTED
  bool Found = false;
  size_t Opcode = 0, NameStart = 0, Data = 0;
  const char *Why = nullptr; // why the code does not decode
  size_t At = 0;
};

namespace detail {

enum class Pos { TermObj, TermArg, SuperName, SimpleName, NameData };

enum class Kind : uint8_t {
  Root, Scope, Unresolved, Device, Processor, PowerResource, ThermalZone,
  Integer, String, Buffer, Package, Method, External, Untyped, Alias,
  Region, FieldUnit, BufferField, Mutex, Event, DataRegion,
};

/// What Scope (X) does with the kind of X.
enum class ScopeUse { Open, OpenUntyped, Skip };

inline ScopeUse ScopeUseOf(Kind What) {
  switch (What) {
  case Kind::Root: case Kind::Scope: case Kind::Unresolved: case Kind::Device: case Kind::Processor:
  case Kind::PowerResource: case Kind::ThermalZone: case Kind::External: case Kind::Untyped:
    return ScopeUse::Open;
  case Kind::Integer: case Kind::String: case Kind::Buffer:
    return ScopeUse::OpenUntyped; // the value is gone
  default:
    return ScopeUse::Skip;
  }
}

/// The kind of a Name's object, by the first byte of its data.
inline Kind NameKind(uint8_t Data) {
  switch (Data) {
  case 0x0D: return Kind::String;
  case 0x11: return Kind::Buffer;
  case 0x12: case 0x13: return Kind::Package;
  default: return Kind::Integer; // the constants, and what a lenient decode takes as data
  }
}

inline bool IsNameKind(Kind What) {
  return What == Kind::Integer || What == Kind::String || What == Kind::Buffer || What == Kind::Package;
}

// Opcodes the decoder treats by name.
constexpr uint16_t ALIAS_OP = 0x06, NAME_OP = 0x08, SCOPE_OP = 0x10, METHOD_OP = 0x14, EXTERNAL_OP = 0x15;
constexpr uint16_t BUFFER_OP = 0x11, PACKAGE_OP = 0x12, VAR_PACKAGE_OP = 0x13, STRING_PREFIX = 0x0D;
constexpr uint16_t IF_OP = 0xA0, ELSE_OP = 0xA1, WHILE_OP = 0xA2, RETURN_OP = 0xA4, BREAK_OP = 0xA5, CONTINUE_OP = 0x9F;
constexpr uint16_t COND_REF_OF = 0x5B12, DEVICE_OP = 0x5B82, PROCESSOR_OP = 0x5B83, POWER_RESOURCE_OP = 0x5B84;
constexpr uint16_t THERMAL_ZONE_OP = 0x5B85, FIELD_OP = 0x5B81, INDEX_FIELD_OP = 0x5B86, BANK_FIELD_OP = 0x5B87;
constexpr uint16_t MUTEX_OP = 0x5B01, EVENT_OP = 0x5B02, REGION_OP = 0x5B80, DATA_REGION_OP = 0x5B88;
constexpr uint16_t CREATE_FIELD_OP = 0x5B13;

/// The operands of an opcode that creates nothing, in order: T a TermArg, S a
/// SuperName, N a SimpleName, R a name not looked up (Load's object), a digit
/// that many bytes of fixed data. nullptr: not such an opcode.
inline const char *OperandsOf(uint16_t Op) {
  switch (Op) {
  // Leaves: constants, LocalX, ArgX, statements without operands.
  case 0x00: case 0x01: case 0xFF: case 0x9F: case 0xA3: case 0xA5: case 0xCC:
  case 0x5B30: case 0x5B31: case 0x5B33:
  case 0x60: case 0x61: case 0x62: case 0x63: case 0x64: case 0x65: case 0x66: case 0x67:
  case 0x68: case 0x69: case 0x6A: case 0x6B: case 0x6C: case 0x6D: case 0x6E:
    return "";
  case 0x0A: return "1";
  case 0x0B: return "2";
  case 0x0C: return "4";
  case 0x0E: return "8";
  case 0x70: case 0x9D: return "TS";    // Store, CopyObject
  case 0x71: case 0x8E: return "N";     // RefOf, ObjectType
  case 0x75: case 0x76: case 0x87:      // Increment, Decrement, SizeOf
  case 0x5B24: case 0x5B26: case 0x5B27: case 0x5B2A: // Signal, Reset, Release, Unload
    return "S";
  case 0x72: case 0x73: case 0x74: case 0x77: case 0x79: case 0x7A: case 0x7B: case 0x7C: case 0x7D: case 0x7E:
  case 0x7F: case 0x84: case 0x85: case 0x88: case 0x9C:
    return "TTS"; // dyadic with a target, Index, ToString
  case 0x78: return "TTSS"; // Divide
  case 0x80: case 0x81: case 0x82: case 0x96: case 0x97: case 0x98: case 0x99: case 0x5B28: case 0x5B29:
    return "TS"; // monadic with a target
  case 0x83: case 0x92: case RETURN_OP: case 0x5B21: case 0x5B22:
    return "T"; // DerefOf, LNot, Return, Stall, Sleep
  case 0x86: case 0x5B25: return "ST"; // Notify, Wait
  case 0x90: case 0x91: case 0x93: case 0x94: case 0x95: return "TT";
  case 0x9E: return "TTTS";            // Mid
  case COND_REF_OF: return "NS";
  case 0x5B1F: return "TTTTTT";        // LoadTable
  case 0x89: return "T1T1TT";          // Match
  case 0x5B20: return "RS";            // Load
  case 0x5B23: return "S2";            // Acquire
  case 0x5B32: return "14T";           // Fatal
  default: return nullptr;
  }
}

/// What may stand in an operand position, and what never may.
struct OpClass {
  bool Data, LocalArg, Reference, Type2, Body, Block, NamedObject;
};

inline OpClass ClassOf(uint16_t Op) {
  OpClass C{};
  C.Data = Op == 0x00 || Op == 0x01 || Op == 0xFF || (Op >= 0x0A && Op <= 0x0E) || Op == 0x5B30 ||
           (Op >= BUFFER_OP && Op <= VAR_PACKAGE_OP);
  C.LocalArg = Op >= 0x60 && Op <= 0x6E;
  C.Reference = Op == 0x71 || Op == 0x83 || Op == 0x88; // RefOf, DerefOf, Index
  C.Type2 = (Op >= 0x70 && Op <= 0x85) || (Op >= 0x87 && Op <= 0x89) || Op == 0x8E || (Op >= 0x90 && Op <= 0x99) ||
            (Op >= 0x9C && Op <= 0x9E) || Op == COND_REF_OF || Op == 0x5B1F || Op == 0x5B23 || Op == 0x5B25 ||
            Op == 0x5B28 || Op == 0x5B29 || Op == 0x5B33;
  C.Body = Op == SCOPE_OP || Op == DEVICE_OP || Op == PROCESSOR_OP || Op == POWER_RESOURCE_OP || Op == THERMAL_ZONE_OP;
  C.Block = (Op >= IF_OP && Op <= WHILE_OP) || Op == FIELD_OP || Op == INDEX_FIELD_OP || Op == BANK_FIELD_OP;
  C.NamedObject = Op == ALIAS_OP || Op == NAME_OP || Op == METHOD_OP || Op == EXTERNAL_OP ||
                  (Op >= 0x8A && Op <= 0x8D) || Op == 0x8F || Op == CREATE_FIELD_OP || Op == MUTEX_OP ||
                  Op == EVENT_OP || Op == REGION_OP || Op == DATA_REGION_OP;
  return C;
}

constexpr int NONE = -1;

struct Node {
  uint32_t Seg = 0;
  int Parent = 0;
  int Id = 0;       // the key of its children; a new one when a Field unit takes the node over
  int ParentId = 0; // the parent's key when the node was made
  Kind What = Kind::Root;
  int Args = 0;
  bool Callable = false;
  bool Unseen = false; // exists only if an unresolved scope does
  bool Live = true;
  int Older = NONE;  // the node made before it of the same parent and segment
  int Target = NONE; // an Alias's object
};

/// A Name of the sought segment that the loader created.
struct Declaration {
  int Node;
  size_t Opcode, NameStart, Data;
  bool AfterOsi; // after a Scope of \_OSI: ACPICA creates it where no name reaches it
};

/// How a module-level If was decided, for the Else after it.
enum class Decision { NoIf, Undecided, Ran, Skipped };

struct Refused {
  const char *Why;
  size_t At;
};
struct CutOff {};
struct Full {};
struct Abandoned {
  size_t Resume;
  bool Unresolved; // at a name that resolves to nothing, not at a name that cannot be made
};
struct Ended {};    // a Return at namespace level
struct BlockCut {}; // a name that resolves to nothing inside a decided block that runs
struct LoopEnd {};  // Break or Continue inside a decided While that runs

inline bool IsLead(uint8_t C) { return (C >= 'A' && C <= 'Z') || C == '_'; }
inline bool IsNameChar(uint8_t C) { return IsLead(C) || (C >= '0' && C <= '9'); }
inline bool StartsName(uint8_t C) { return IsLead(C) || C == '\\' || C == '^' || C == 0x2E || C == 0x2F; }
inline uint32_t Seg4(const char *S) {
  return static_cast<uint32_t>(static_cast<uint8_t>(S[0])) | static_cast<uint32_t>(static_cast<uint8_t>(S[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(S[2])) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(S[3])) << 24;
}

class Decoder {
public:
  Decoder(const uint8_t *Code, size_t Size, uint32_t Seg, const Limits &Limit, Leniency Rules)
      : Code(Code), Size(Size), Seg(Seg), Limit(Limit), Rules(Rules) {
    Nodes.reserve(16 + Size / 8);
    Newest.reserve(16 + Size / 8);
    Nodes.push_back(Node{}); // the root
    struct {
      const char *Name;
      Kind What;
      int Args;
    } const Predefined[] = {{"_GPE", Kind::Scope, 0}, {"_PR_", Kind::Scope, 0}, {"_SB_", Kind::Scope, 0},
                            {"_SI_", Kind::Scope, 0}, {"_TZ_", Kind::Scope, 0}, {"_GL_", Kind::Mutex, 0},
                            {"_OS_", Kind::String, 0}, {"_OSI", Kind::Method, 1}, {"_REV", Kind::Integer, 0}};
    for (const auto &P : Predefined) {
      int Index = Add(0, Seg4(P.Name), P.What, false);
      Nodes[Index].Args = P.Args;
      Nodes[Index].Callable = P.What == Kind::Method;
    }
    Osi = Child(0, Seg4("_OSI"));
  }

  Result Run() {
    try {
      TermList(Size, 0);
    } catch (const Ended &) {
      // the load ends here; what came before stands
    } catch (const Refused &R) {
      Out.Status = EFI_VOLUME_CORRUPTED;
      Out.Why = R.Why;
      Out.At = R.At;
      return Out;
    } catch (const CutOff &) {
      Out.Status = EFI_BAD_BUFFER_SIZE;
      return Out;
    } catch (const Full &) {
      Out.Status = EFI_OUT_OF_RESOURCES;
      return Out;
    }
    const Declaration *Standing = FirstStanding();
    if (LeftAlone || (Standing != nullptr && Standing->AfterOsi)) {
      Out.Status = EFI_UNSUPPORTED; // the walk leaves the table alone
    } else if (Standing != nullptr) {
      Found(*Standing);
    }
    return Out;
  }

private:
  const uint8_t *Code;
  size_t Size;
  uint32_t Seg;
  Limits Limit;
  Leniency Rules;
  size_t At = 0;
  Result Out;

  // The namespace: every node ever made, and the newest node of each (parent, segment).
  std::vector<Node> Nodes;
  std::unordered_map<uint64_t, int> Newest;
  size_t LiveCount = 1;     // the root, as the walk's index counts it
  int NextId = 1 << 30;     // past every node index
  int Osi = NONE;           // the predefined \_OSI, a method without AML
  int Scope = 0;            // the body the walk is in
  bool Unseen = false;      // ... inside an unresolved scope
  bool SteppedOver = false; // a module-level block was stepped over: a scope may be its
  bool LeftAlone = false;   // a Name in a Package comes before any declaration
  bool OsiScope = false;    // a Scope of \_OSI came: ACPICA creates nothing reachable after it
  size_t RunningBlocks = 0; // decided blocks that run around the term
  size_t RunningLoops = 0;  // ... of them While
  std::vector<Declaration> Declarations;

  // The namespace-level term being read: what to take back if it is dropped.
  int Made = NONE;      // the object it added
  int Converted = NONE; // the unresolved scope it turned into its object
  bool TermIsName = false;
  Decision BeforeTerm = Decision::NoIf; // how an If right in front of the term was decided
  Decision LastIf = Decision::NoIf;     // how the last If that ended was decided

  [[noreturn]] void Refuse(const char *Why) { throw Refused{Why, At}; }
  uint8_t Byte(size_t End) {
    if (At >= End) {
      Refuse("operand past the end of its object");
    }
    return Code[At++];
  }
  void Skip(size_t Count, size_t End) {
    if (End - At < Count) {
      Refuse("fixed data past the end of its object");
    }
    At += Count;
  }
  uint8_t Peek(size_t End) const { return At < End ? Code[At] : 0; }

  // ---- the namespace ----

  uint64_t Key(int Parent, uint32_t Name) const {
    return static_cast<uint64_t>(static_cast<uint32_t>(Nodes[Parent].Id)) << 32 | Name;
  }

  int Add(int Parent, uint32_t Name, Kind What, bool IsUnseen) {
    if (LiveCount == Limit.Nodes) {
      throw Full{}; // the walk's index is full; the loader has no such limit
    }
    Node N;
    N.Seg = Name;
    N.Parent = Parent;
    N.Id = static_cast<int>(Nodes.size());
    N.ParentId = Nodes[Parent].Id;
    N.What = What;
    N.Unseen = IsUnseen;
    Nodes.push_back(N);
    int Index = N.Id;
    if (Index != 0) {
      auto [It, First] = Newest.try_emplace(Key(Parent, Name), Index);
      if (!First) {
        Nodes[Index].Older = It->second;
        It->second = Index;
      }
    }
    LiveCount++;
    return Index;
  }

  void Remove(int Index) {
    Nodes[Index].Live = false;
    LiveCount--;
  }

  /// What an unresolved scope makes is there only for code inside one.
  bool Visible(const Node &N) const { return N.Live && (!N.Unseen || Unseen); }

  /// The object Name in Parent as the code at this point sees it, or NONE.
  /// Of two (one made while the other was hidden) the first made holds the name.
  int Child(int Parent, uint32_t Name) const {
    auto It = Newest.find(Key(Parent, Name));
    int Found = NONE;
    for (int Index = It == Newest.end() ? NONE : It->second; Index != NONE; Index = Nodes[Index].Older) {
      if (Visible(Nodes[Index])) {
        Found = Index;
      }
    }
    return Found;
  }

  /// The object an Alias stands for (NONE: an Alias of a path past the root).
  int Resolved(int Index) const {
    while (Index != NONE && Nodes[Index].What == Kind::Alias) {
      Index = Nodes[Index].Target;
    }
    return Index;
  }

  /// Whether an object made in Parent here exists only if an unresolved scope
  /// does: made inside one, or under one by a path.
  bool NewUnseen(int Parent) const { return Unseen || Nodes[Parent].What == Kind::Unresolved; }

  // ---- names ----

  struct NameInfo {
    size_t Start = 0;
    bool Root = false;
    size_t Carets = 0;
    size_t First = 0; // offset of the first segment
    size_t Count = 0; // segments; 0 for NullName
  };

  uint32_t SegAt(const NameInfo &Name, size_t Index) const {
    uint32_t Segment;
    std::memcpy(&Segment, Code + Name.First + 4 * Index, 4);
    return Segment;
  }
  uint32_t LastSeg(const NameInfo &Name) const { return SegAt(Name, Name.Count - 1); }
  static bool IsPlainSegment(const NameInfo &Name) { return Name.Count == 1 && !Name.Root && Name.Carets == 0; }

  NameInfo NameString(size_t End) {
    NameInfo Name;
    Name.Start = At;
    if (At < End && Code[At] == '\\') {
      Name.Root = true;
      At++;
    } else {
      while (At < End && Code[At] == '^') {
        Name.Carets++;
        At++;
      }
    }
    uint8_t First = Byte(End);
    size_t Count = 1;
    if (First == 0x00) {
      Count = 0; // NullName
    } else if (First == 0x2E) {
      Count = 2;
    } else if (First == 0x2F) {
      Count = Byte(End); // 0: the scope the prefixes name, as NullName
    } else {
      At--;
    }
    Name.First = At;
    for (size_t Index = 0; Index < Count; Index++) {
      if (End - At < 4) {
        Refuse("name segment past the end of its object");
      }
      if (!IsLead(Code[At]) || !IsNameChar(Code[At + 1]) || !IsNameChar(Code[At + 2]) || !IsNameChar(Code[At + 3])) {
        Refuse("bad name character");
      }
      At += 4;
    }
    Name.Count = Count;
    return Name;
  }

  /// Where a path starts: the root, or the current scope and one up per caret; NONE past the root.
  int PathStart(const NameInfo &Name) const {
    if (Name.Root) {
      return 0;
    }
    int Node = Scope;
    for (size_t Caret = 0; Caret < Name.Carets; Caret++) {
      if (Node == 0) {
        return NONE;
      }
      Node = Nodes[Node].Parent;
    }
    return Node;
  }

  /// The object a name refers to here, or NONE; an Alias on the way stands for
  /// its object (ALI0.MTHD). An unresolved scope is no object for an operand,
  /// except inside an unresolved scope, which reads as if the scopes it needs
  /// existed.
  int Lookup(const NameInfo &Name, bool AsPlace) const {
    int Node = PathStart(Name);
    if (Node == NONE || Name.Count == 0) {
      return Node;
    }
    if (IsPlainSegment(Name)) {
      Node = SearchUp(Node, SegAt(Name, 0));
    } else {
      for (size_t Index = 0; Index < Name.Count && Node != NONE; Index++) {
        int Parent = Resolved(Node);
        Node = Parent == NONE ? NONE : Child(Parent, SegAt(Name, Index));
      }
    }
    if (Node != NONE && !AsPlace && !Unseen && Nodes[Node].What == Kind::Unresolved) {
      return NONE;
    }
    return Node;
  }

  /// A single segment, from From up to the root.
  int SearchUp(int From, uint32_t Segment) const {
    for (int Node = From;; Node = Nodes[Node].Parent) {
      int Found = Child(Node, Segment);
      if (Found != NONE || Node == 0) {
        return Found;
      }
    }
  }

  /// The scope a new object of Name goes into, or NONE: past the root, or a
  /// prefix that no object holds. Once a block has been stepped over, missing
  /// prefixes are made as unresolved scopes (or as untyped objects: Untyped).
  int ParentFor(const NameInfo &Name, bool Untyped = false) {
    int Node = PathStart(Name);
    for (size_t Index = 0; Index + 1 < Name.Count && Node != NONE; Index++) {
      Node = Resolved(Node);
      int Next = Node == NONE ? NONE : Child(Node, SegAt(Name, Index));
      if (Next == NONE && Node != NONE && (SteppedOver || Untyped)) {
        Next = Add(Node, SegAt(Name, Index), Untyped ? Kind::Untyped : Kind::Unresolved, NewUnseen(Node));
      }
      Node = Next;
    }
    return Resolved(Node);
  }

  // ---- creating objects ----

  /// Creates the object a term names, Name already read; returns it, or NONE
  /// when the loader makes none (taken, a missing prefix, past the root).
  int Place(const NameInfo &Name, Kind What) {
    if (Name.Count == 0) {
      Refuse("NullName as the name of an object");
    }
    int Parent = ParentFor(Name);
    if (Parent == NONE) {
      return NONE;
    }
    int Existing = Child(Parent, LastSeg(Name));
    if (Existing == NONE) {
      Made = Add(Parent, LastSeg(Name), What, NewUnseen(Parent));
      return Made;
    }
    Node &N = Nodes[Existing];
    if (N.What != Kind::Unresolved) {
      return NONE; // taken: the first one holds the name
    }
    // A scope named before the walk saw it: this is the object, and it exists
    // only where the code that made it does.
    N.What = What;
    N.Unseen = N.Unseen || Unseen;
    Converted = Existing;
    return Existing;
  }

  /// Place, for a term that the loader drops at its name when it makes nothing.
  int PlaceOrDrop(const NameInfo &Name, Kind What) {
    int Node = Place(Name, What);
    if (Node == NONE) {
      throw Abandoned{At, false};
    }
    return Node;
  }

  /// A new Name of the sought segment is a declaration; one whose integer the
  /// end of the code cuts off is refused, unless an earlier one stands.
  void Declare(const NameInfo &Name, int Node) {
    bool OneSegment = Name.Count == 1 && Name.Carets + (Name.Root ? 1 : 0) <= 1;
    if (!OneSegment || SegAt(Name, 0) != Seg) {
      return;
    }
    Declaration This{Node, Name.Start - 1, Name.Start, At, OsiScope};
    size_t Width = 0;
    if (At < Size) {
      uint8_t D = Code[At];
      Width = D == 0x0A ? 1 : D == 0x0B ? 2 : D == 0x0C ? 4 : D == 0x0E ? 8 : 0;
    }
    if ((At >= Size || Size - At - 1 < Width) && FirstStanding() == nullptr) {
      Found(This);
      throw CutOff{};
    }
    Declarations.push_back(This);
  }

  void Found(const Declaration &D) {
    Out.Found = true;
    Out.Opcode = D.Opcode;
    Out.NameStart = D.NameStart;
    Out.Data = D.Data;
  }

  /// The first declaration whose object still holds its value.
  const Declaration *FirstStanding() const {
    for (const Declaration &D : Declarations) {
      if (Attached(D.Node) && IsNameKind(Nodes[D.Node].What)) {
        return &D;
      }
    }
    return nullptr;
  }

  /// Whether the node and every scope above it are still there: none dropped,
  /// none taken over by a Field unit.
  bool Attached(int Index) const {
    for (; Index != 0; Index = Nodes[Index].Parent) {
      if (!Nodes[Index].Live || Nodes[Nodes[Index].Parent].Id != Nodes[Index].ParentId) {
        return false;
      }
    }
    return true;
  }

  /// The loader drops the term: what it created is not there.
  void Drop() {
    int Object = Made != NONE ? Made : Converted;
    if (TermIsName && Object != NONE) {
      Nodes[Object].What = Kind::Untyped; // an untyped object that holds the name
      Nodes[Object].Callable = false;
    } else if (Made != NONE) {
      Remove(Made);
    }
    if (Converted != NONE && !TermIsName) {
      Nodes[Converted].What = Kind::Unresolved;
      Nodes[Converted].Callable = false;
      Nodes[Converted].Args = 0;
    }
  }

  // ---- lists and bodies ----

  /// TermList up to End: the namespace objects of a body.
  void TermList(size_t End, size_t Depth) {
    Decision Previous = Decision::NoIf;
    while (At < End) {
      if (Code[At] == ELSE_OP && Previous == Decision::NoIf && !Rules.LoneElse) {
        Refuse("Else without If");
      }
      Made = NONE;
      Converted = NONE;
      bool IsIf = Code[At] == IF_OP;
      TermIsName = Code[At] == NAME_OP;
      BeforeTerm = Previous;
      try {
        Term(Pos::TermObj, End, 1, 0, Depth);
      } catch (const Abandoned &A) {
        Drop();
        if (A.Unresolved && RunningBlocks != 0) {
          throw BlockCut{};
        }
        At = A.Resume;
      }
      Previous = IsIf ? LastIf : Decision::NoIf;
    }
  }

  void CheckDepth(size_t Depth) {
    if (Depth == Limit.BodyDepth) {
      Refuse("bodies nested deeper than the walk follows");
    }
  }

  /// The scope around a body, back when the body ends, however it ends.
  struct ScopeKept {
    Decoder &D;
    int Scope;
    bool Unseen;
    explicit ScopeKept(Decoder &D) : D(D), Scope(D.Scope), Unseen(D.Unseen) {}
    ~ScopeKept() {
      D.Scope = Scope;
      D.Unseen = Unseen;
    }
  };

  /// The body of an object that opens Node.
  void Body(int Node, size_t PkgEnd, size_t Depth) {
    CheckDepth(Depth);
    ScopeKept Outer(*this);
    Unseen = Unseen || Nodes[Node].Unseen || Nodes[Node].What == Kind::Unresolved;
    Scope = Node;
    TermList(PkgEnd, Depth + 1);
  }

  // ---- terms ----

  /// One term in position P; Level counts the operand lists around it in its
  /// namespace-level term; Owner is the opcode whose operand it is.
  void Term(Pos P, size_t End, size_t Level, uint16_t Owner, size_t Depth) {
    size_t Start = At;
    uint8_t Lead = Byte(End);
    if (StartsName(Lead)) {
      At--;
      // At namespace level a bare name is a term of its own: a reference, or a
      // call. The walk holds it in a list of its own, one level more than the
      // operands of an opcode at namespace level.
      if (P == Pos::TermObj) {
        OperandName(Pos::TermArg, End, Level + 1, Owner);
      } else {
        OperandName(P, End, Level, Owner);
      }
      return;
    }
    uint16_t Op = Lead;
    if (Lead == 0x5B) {
      if (At >= End) {
        Refuse("ExtOpPrefix at the end of its object");
      }
      Op = static_cast<uint16_t>(0x5B00 | Code[At++]);
    }
    CheckPosition(P, Op, Level);
    if (!ObjectTerm(Op, End, Level, Depth)) {
      const char *Operands = OperandsOf(Op);
      if (Operands == nullptr && P == Pos::TermObj) {
        return; // the loader steps over an opcode it does not know: its byte, or two after ExtOpPrefix
      }
      if (Operands == nullptr) {
        At = Start;
        Refuse("unknown opcode");
      }
      OperandList(Operands, Op, End, Level);
      if (Op == RETURN_OP && P == Pos::TermObj) {
        throw Ended{};
      }
      if ((Op == BREAK_OP || Op == CONTINUE_OP) && P == Pos::TermObj && RunningLoops != 0) {
        throw LoopEnd{}; // what follows in the loop never runs: each pass decides as the first
      }
    }
  }

  /// Which classes may stand where, and how deep the walk follows operands.
  void CheckPosition(Pos P, uint16_t Op, size_t Level) {
    OpClass C = ClassOf(Op);
    bool Allowed = true;
    switch (P) {
    case Pos::TermObj:
      Allowed = Op != 0x5B31; // Debug is only a target
      break;
    case Pos::TermArg:
      Allowed = C.Data || C.LocalArg || C.Type2;
      break;
    case Pos::NameData:
      Allowed = C.Data;
      break;
    case Pos::SuperName:
    case Pos::SimpleName:
      Allowed = C.LocalArg || C.Reference || Op == 0x5B31 || Op == 0x00; // 0x00: NullName target
      break;
    }
    if (!Allowed && !Rules.AnyOperand) {
      Refuse("opcode not allowed in this position");
    }
    if (Op == ELSE_OP && P != Pos::TermObj && !Rules.LoneElse) {
      Refuse("Else without If");
    }
    // Code blocks and the objects a loader creates are never operands,
    // however lenient the rules: taking one as a value means the decode lost step.
    if (P != Pos::TermObj && (C.Body || C.Block || C.NamedObject)) {
      Refuse("a code block or a named object inside another term");
    }
    // Every operand but an integer constant holds a place in the walk's bounded
    // list of pending operands, one per level below the namespace-level term.
    bool IntegerConstant = Op == 0x00 || Op == 0x01 || (Op >= 0x0A && Op <= 0x0E && Op != STRING_PREFIX);
    if (!IntegerConstant && Level > Limit.OperandLevel) {
      Refuse("operands nested deeper than the walk follows");
    }
  }

  /// The terms that create objects, open bodies or hold data of their own;
  /// false for an opcode that only has operands.
  bool ObjectTerm(uint16_t Op, size_t End, size_t Level, size_t Depth) {
    switch (Op) {
    case STRING_PREFIX: StringData(End); return true;
    case ALIAS_OP: AliasTerm(End); return true;
    case NAME_OP: NameTerm(End, Level); return true;
    case SCOPE_OP: case DEVICE_OP: case PROCESSOR_OP: case POWER_RESOURCE_OP: case THERMAL_ZONE_OP:
      BodyTerm(Op, End, Depth);
      return true;
    case METHOD_OP: MethodTerm(End); return true;
    case EXTERNAL_OP: ExternalTerm(End); return true;
    case BUFFER_OP: // a TermArg size, looked up like any other, then data
      At = SizedData(Op, End, Level);
      return true;
    case VAR_PACKAGE_OP: {
      size_t PkgEnd = PkgLength(End);
      ProbePackage(At, PkgEnd);
      Term(Pos::TermArg, PkgEnd, Level + 1, Op, 0); // NumElements
      At = PkgEnd;
      return true;
    }
    case PACKAGE_OP: At = SteppedPackage(End); return true;
    case IF_OP: case ELSE_OP: case WHILE_OP: BlockTerm(Op, End, Depth); return true;
    case FIELD_OP: case INDEX_FIELD_OP: case BANK_FIELD_OP: FieldTerm(Op, End, Level); return true;
    case 0x8A: case 0x8B: case 0x8C: case 0x8D: case 0x8F: case CREATE_FIELD_OP: // CreateXField, CreateField
      OperandList(Op == CREATE_FIELD_OP ? "TTT" : "TT", Op, End, Level);
      PlaceOrDrop(NameString(End), Kind::BufferField);
      return true;
    case MUTEX_OP: PlaceOrDrop(NameString(End), Kind::Mutex); Skip(1, End); return true;
    case EVENT_OP: PlaceOrDrop(NameString(End), Kind::Event); return true;
    case REGION_OP: PlaceOrDrop(NameString(End), Kind::Region); OperandList("1TT", Op, End, Level); return true;
    case DATA_REGION_OP:
      PlaceOrDrop(NameString(End), Kind::DataRegion);
      OperandList("TTT", Op, End, Level);
      return true;
    default: return false;
    }
  }

  void OperandList(const char *Operands, uint16_t Owner, size_t End, size_t Level) {
    for (const char *Item = Operands; *Item != '\0'; Item++) {
      switch (*Item) {
      case 'T': Term(Pos::TermArg, End, Level + 1, Owner, 0); break;
      case 'S': Term(Pos::SuperName, End, Level + 1, Owner, 0); break;
      case 'N': Term(Pos::SimpleName, End, Level + 1, Owner, 0); break;
      case 'R': UnlookedName(End); break;
      default: Skip(static_cast<size_t>(*Item - '0'), End); break;
      }
    }
  }

  void StringData(size_t End) {
    for (;;) {
      uint8_t C = Byte(End);
      if (C == 0) {
        return;
      }
      if (C >= 0x80 && !Rules.AnyStringByte) {
        Refuse("string character above 0x7F");
      }
    }
  }

  /// A Package stepped over as data; returns where it ends.
  size_t SteppedPackage(size_t End) {
    size_t PkgEnd = PkgLength(End);
    ProbePackage(At, PkgEnd);
    return PkgEnd;
  }

  /// ACPICA creates a Name among a Package's elements, which the walk steps
  /// over as data: where the bytes of a Name of the sought segment (plain,
  /// behind `\` or `^`) lie after a Package's PkgLength before any
  /// declaration, the walk leaves the table alone. A NumElements byte of 0x08
  /// counts too: the walk does not tell the two apart.
  void ProbePackage(size_t From, size_t PkgEnd) {
    for (size_t Index = From; Index < PkgEnd && Declarations.empty(); Index++) {
      if (Code[Index] != NAME_OP) {
        continue;
      }
      size_t Segment = Index + 1;
      if (Segment < PkgEnd && (Code[Segment] == '\\' || Code[Segment] == '^')) {
        Segment++;
      }
      if (PkgEnd - Segment >= 4 && std::memcmp(Code + Segment, &Seg, 4) == 0) {
        LeftAlone = true;
      }
    }
  }

  /// Buffer: returns where its data ends.
  size_t SizedData(uint16_t Op, size_t End, size_t Level) {
    size_t PkgEnd = PkgLength(End);
    Term(Pos::TermArg, PkgEnd, Level + 1, Op, 0);
    return PkgEnd;
  }

  /// The name of an object that a term uses without looking it up: a Field's region, Load's source.
  void UnlookedName(size_t End) {
    if (NameString(End).Count == 0) {
      Refuse("NullName as the name of an object");
    }
  }

  void NameTerm(size_t End, size_t Level) {
    NameInfo Name = NameString(End);
    int Node = PlaceOrDrop(Name, NameKind(Peek(End)));
    Declare(Name, Node);
    Term(Pos::NameData, End, Level + 1, NAME_OP, 0);
  }

  /// Alias: the source is looked up, never called, and made untyped when it does not resolve.
  void AliasTerm(size_t End) {
    NameInfo Source = NameString(End);
    if (Source.Count == 0) {
      Refuse("NullName as the source of an Alias");
    }
    int Target = AliasSource(Source);
    int Node = PlaceOrDrop(NameString(End), Kind::Alias);
    Nodes[Node].Target = Target;
    int Object = Resolved(Target);
    if (Object != NONE) {
      Nodes[Node].Callable = Nodes[Object].Callable;
      Nodes[Node].Args = Nodes[Object].Args;
    }
  }

  int AliasSource(const NameInfo &Source) {
    int Node = Lookup(Source, true);
    if (Node != NONE) {
      return Node;
    }
    int Parent = ParentFor(Source, true);
    return Parent == NONE ? NONE : Add(Parent, LastSeg(Source), Kind::Untyped, NewUnseen(Parent));
  }

  /// Scope, Device, Processor, PowerResource, ThermalZone.
  void BodyTerm(uint16_t Op, size_t End, size_t Depth) {
    size_t PkgEnd = PkgLength(End);
    NameInfo Name = NameString(PkgEnd);
    int Node = Op == SCOPE_OP ? ScopeTarget(Name) : Place(Name, BodyKind(Op));
    if (Node == NONE) {
      At = PkgEnd; // the loader skips the body
      return;
    }
    if (Op == PROCESSOR_OP) {
      Skip(1 + 4 + 1, PkgEnd); // ProcID, PblkAddr, PblkLen
    } else if (Op == POWER_RESOURCE_OP) {
      Skip(1 + 2, PkgEnd); // SystemLevel, ResourceOrder
    }
    Body(Node, PkgEnd, Depth);
  }

  static Kind BodyKind(uint16_t Op) {
    return Op == DEVICE_OP ? Kind::Device
           : Op == THERMAL_ZONE_OP ? Kind::ThermalZone
           : Op == PROCESSOR_OP ? Kind::Processor
                                : Kind::PowerResource;
  }

  /// The scope Scope (Name) opens, or NONE where the loader skips its body.
  int ScopeTarget(const NameInfo &Name) {
    int Node = Lookup(Name, true);
    if (Node == NONE) {
      if (!SteppedOver || Name.Count == 0) {
        return NONE;
      }
      int Parent = ParentFor(Name);
      return Parent == NONE ? NONE : Add(Parent, LastSeg(Name), Kind::Unresolved, NewUnseen(Parent));
    }
    switch (ScopeUseOf(Nodes[Node].What)) {
    case ScopeUse::Open:
      return Node;
    case ScopeUse::OpenUntyped:
      Nodes[Node].What = Kind::Untyped;
      return Node;
    case ScopeUse::Skip:
      OsiScope = OsiScope || Resolved(Node) == Osi;
      break;
    }
    return NONE;
  }

  /// Method: its flags give the argument count of calls by its name; the body is never read.
  void MethodTerm(size_t End) {
    size_t PkgEnd = PkgLength(End);
    int Node = Place(NameString(PkgEnd), Kind::Method);
    if (Node != NONE) {
      uint8_t Flags = Byte(PkgEnd);
      Nodes[Node].Args = Flags & 7;
      Nodes[Node].Callable = true;
    }
    At = PkgEnd;
  }

  /// External: an object that holds its name, never a call.
  void ExternalTerm(size_t End) {
    PlaceOrDrop(NameString(End), Kind::External);
    Byte(End); // ObjectType
    Byte(End); // ArgumentCount
  }

  /// If, Else, While at namespace level.
  void BlockTerm(uint16_t Op, size_t End, size_t Depth) {
    size_t PkgEnd = PkgLength(End);
    Decision Outcome = Op == ELSE_OP ? ElseDecision() : Predicate(PkgEnd);
    if (Outcome == Decision::Ran) {
      RunBlock(Op == WHILE_OP, PkgEnd, Depth);
    } else if (Outcome == Decision::Undecided) {
      SteppedOver = true;
    }
    At = PkgEnd;
    LastIf = Outcome; // read only after an If
  }

  /// A decided block's body, once (a While's too: what it creates exists after
  /// the first pass). A name in it that resolves to nothing ends the block
  /// there, the loader's "Skipping While/If block"; what it made so far stays.
  /// A Break or Continue ends a While's body.
  void RunBlock(bool Loop, size_t PkgEnd, size_t Depth) {
    CheckDepth(Depth);
    BlockCounted Inside(*this, Loop);
    try {
      TermList(PkgEnd, Depth + 1);
    } catch (const BlockCut &) {
    } catch (const LoopEnd &) {
      if (!Loop) {
        throw; // to the While around this If
      }
    }
  }

  /// A decided block that runs, counted while its body is read.
  struct BlockCounted {
    Decoder &D;
    bool Loop;
    BlockCounted(Decoder &D, bool Loop) : D(D), Loop(Loop) {
      D.RunningBlocks++;
      D.RunningLoops += Loop ? 1 : 0;
    }
    ~BlockCounted() {
      D.RunningBlocks--;
      D.RunningLoops -= Loop ? 1 : 0;
    }
  };

  Decision ElseDecision() const {
    switch (BeforeTerm) {
    case Decision::Ran: return Decision::Skipped;
    case Decision::Skipped: return Decision::Ran;
    default: return Decision::Undecided;
    }
  }

  /// A literal constant predicate decides the block; anything else leaves it
  /// undecided, and so does a QWordConst whose low 32 bits are zero: a
  /// revision-1 table's integers are 32 bits, and the walk sees no revision.
  Decision Predicate(size_t PkgEnd) {
    uint8_t Lead = Peek(PkgEnd);
    size_t Width = Lead == 0x0A ? 1 : Lead == 0x0B ? 2 : Lead == 0x0C ? 4 : Lead == 0x0E ? 8 : 0;
    if (At >= PkgEnd || !(Lead == 0x00 || Lead == 0x01 || Lead == 0xFF || Width != 0)) {
      return Decision::Undecided;
    }
    At++;
    uint64_t Value = Lead == 0x00 ? 0 : 1;
    if (Width != 0) {
      if (PkgEnd - At < Width) {
        return Decision::Undecided; // acpiexec runs what follows the block as if it never decided it
      }
      Value = 0;
      for (size_t Index = 0; Index < Width; Index++) {
        Value |= static_cast<uint64_t>(Code[At + Index]) << (8 * Index);
      }
      At += Width;
    }
    if (Value != 0 && static_cast<uint32_t>(Value) == 0) {
      return Decision::Undecided;
    }
    return Value != 0 ? Decision::Ran : Decision::Skipped;
  }

  void FieldTerm(uint16_t Op, size_t End, size_t Level) {
    size_t PkgEnd = PkgLength(End);
    UnlookedName(PkgEnd); // the region is not looked up while loading
    if (Op != FIELD_OP) {
      UnlookedName(PkgEnd);
    }
    if (Op == BANK_FIELD_OP) {
      Term(Pos::TermArg, PkgEnd, Level + 1, Op, 0); // BankValue
    }
    Skip(1, PkgEnd); // FieldFlags
    FieldList(PkgEnd);
  }

  /// A name in an operand position: a reference, or a call of the method it resolves to.
  void OperandName(Pos P, size_t End, size_t Level, uint16_t Owner) {
    NameInfo Name = NameString(End);
    if (P == Pos::NameData && !Rules.AnyOperand) {
      Refuse("a name as the object of Name");
    }
    int Node = Lookup(Name, false);
    if (Node == NONE) {
      // CondRefOf asks whether a name exists, except of a relative path of
      // several segments (CondRefOf (_SB.NOPE)): acpiexec drops the term there.
      bool RelativePath = !Name.Root && Name.Count > 1;
      if (Owner != COND_REF_OF || RelativePath) {
        throw Abandoned{At, true};
      }
      return;
    }
    const detail::Node &N = Nodes[Node];
    if (P == Pos::SimpleName || !N.Callable || N.Args == 0) {
      return;
    }
    if (Level > Limit.OperandLevel) {
      Refuse("operands nested deeper than the walk follows");
    }
    for (int Index = 0; Index < N.Args; Index++) {
      Term(Pos::TermArg, End, Level + 1, 0, 0);
    }
  }

  /// A FieldList up to End: each named element creates a Field unit in the current scope.
  void FieldList(size_t End) {
    while (At < End) {
      uint8_t Lead = Code[At];
      if (IsLead(Lead)) {
        if (End - At < 5 || !IsNameChar(Code[At + 1]) || !IsNameChar(Code[At + 2]) || !IsNameChar(Code[At + 3])) {
          Refuse("bad Field unit name");
        }
        uint32_t Unit;
        std::memcpy(&Unit, Code + At, 4);
        FieldUnit(Unit);
        At += 4;
        FieldWidth(End);
      } else if (Lead == 0x00) { // ReservedField
        At++;
        FieldWidth(End);
      } else if (Lead == 0x01) { // AccessField: AccessType, AccessAttrib
        Skip(3, End);
      } else if (Lead == 0x03) { // ExtendedAccessField: AccessType, ExtendedAccessAttrib, AccessLength
        Skip(4, End);
      } else if (Lead == 0x02) { // ConnectField: a BufferData or a NameString
        At++;
        if (At < End && Code[At] == BUFFER_OP) {
          At++;
          At = PkgLength(End);
        } else if (NameString(End).Count == 0) {
          Refuse("ConnectField of NullName");
        }
      } else {
        Refuse("bad FieldList element");
      }
    }
  }

  /// A Field unit: a new object, or the node of the object that held its name, taken over.
  void FieldUnit(uint32_t Unit) {
    int Existing = Child(Scope, Unit);
    if (Existing == NONE) {
      Add(Scope, Unit, Kind::FieldUnit, NewUnseen(Scope));
      return;
    }
    Node &N = Nodes[Existing];
    N.Unseen = N.Unseen || Unseen;
    N.What = Kind::FieldUnit;
    N.Callable = false;
    N.Args = 0;
    N.Target = NONE;
    N.Id = NextId++; // what was under it is gone
  }

  /// A field's bit width, a PkgLength whose value the walk does not need.
  void FieldWidth(size_t End) {
    if (At >= End) {
      Refuse("field width past the end of its list");
    }
    Skip(1 + (Code[At] >> 6), End);
  }

  /// PkgLength at At; returns where the package ends. With follow bytes the
  /// lead byte's bits 5:4 are reserved and not read.
  size_t PkgLength(size_t End) {
    size_t Start = At;
    uint8_t Lead = Byte(End);
    size_t Follow = Lead >> 6;
    size_t Length = Lead & 0x3F;
    if (Follow != 0) {
      Length = Lead & 0x0F;
      for (size_t Index = 0; Index < Follow; Index++) {
        Length |= static_cast<size_t>(Byte(End)) << (4 + 8 * Index);
      }
    }
    if (Length < Follow + 1 || Length > End - Start) {
      Refuse("package shorter than its PkgLength or past its enclosing object");
    }
    return Start + Length;
  }
};

} // namespace detail

/// Walks the whole code once.
inline Result Walk(const uint8_t *Code, size_t Size, const uint8_t (&Seg)[4], const Limits &Limit, Leniency Rules) {
  uint32_t SegWord;
  std::memcpy(&SegWord, Seg, 4);
  detail::Decoder Decoder(Code, Size, SegWord, Limit, Rules);
  return Decoder.Run();
}

/// The four bytes sought for Name, or false for an empty name or one longer than four.
inline bool NameSegFor(const char *Name, uint8_t (&Seg)[4]) {
  size_t Length = 0;
  while (Length < 5 && Name[Length] != '\0') {
    Length++;
  }
  if (Length < 1 || Length > 4) {
    return false;
  }
  std::memset(Seg, '_', 4);
  std::memcpy(Seg, Name, Length);
  return true;
}

/// FindAmlObject's outcome.
struct Match {
  EFI_STATUS Status = EFI_NOT_FOUND;
  size_t Opcode = 0, NameStart = 0, Data = 0;
  const char *Why = nullptr;
};

inline Match Find(const uint8_t *Code, size_t Size, const char *Name, const Limits &Limit, Leniency Rules = MODULE) {
  Match M;
  uint8_t Seg[4];
  if (!NameSegFor(Name, Seg)) {
    M.Status = EFI_INVALID_PARAMETER;
    return M;
  }
  Result R = Walk(Code, Size, Seg, Limit, Rules);
  M.Why = R.Why;
  if (R.Status == EFI_VOLUME_CORRUPTED || R.Status == EFI_OUT_OF_RESOURCES || R.Status == EFI_UNSUPPORTED) {
    M.Status = R.Status;
  } else if (R.Found) {
    M.Status = EFI_SUCCESS;
    M.Opcode = R.Opcode;
    M.NameStart = R.NameStart;
    M.Data = R.Data;
  }
  return M;
}

/// The update's outcome: its status and, on success, the bytes it writes.
struct Update {
  EFI_STATUS Status = EFI_NOT_FOUND;
  size_t WriteOffset = 0;       // where the written bytes start in the code
  std::vector<uint8_t> Written; // the integer as the encoding stores it
};

/// What SetAmlNameInteger does with the declaration that Find gave.
inline Update PlanUpdate(const uint8_t *Code, size_t Size, const Match &Found, uint64_t Value) {
  Update Plan;
  if (Found.Status != EFI_SUCCESS) {
    Plan.Status = Found.Status;
    return Plan;
  }
  size_t Data = Found.Data;
  if (Data >= Size) {
    Plan.Status = EFI_BAD_BUFFER_SIZE;
    return Plan;
  }
  uint8_t D = Code[Data];
  int Width = D == 0x00 || D == 0x01 ? 0 : D == 0x0A ? 1 : D == 0x0B ? 2 : D == 0x0C ? 4 : D == 0x0E ? 8 : -1;
  if (Width < 0 || (Width == 0 && Value > 1)) {
    Plan.Status = EFI_INVALID_PARAMETER;
    return Plan;
  }
  if (Data + 1 + static_cast<size_t>(Width) > Size) {
    Plan.Status = EFI_BAD_BUFFER_SIZE;
    return Plan;
  }
  if (Width == 0) {
    Plan.WriteOffset = Data;
    Plan.Written.push_back(static_cast<uint8_t>(Value));
  } else {
    Plan.WriteOffset = Data + 1;
    for (int Index = 0; Index < Width; Index++) {
      Plan.Written.push_back(static_cast<uint8_t>(Value >> (8 * Index)));
    }
  }
  Plan.Status = EFI_SUCCESS;
  return Plan;
}

inline Update PlanUpdate(const uint8_t *Code, size_t Size, const char *Name, uint64_t Value, const Limits &Limit,
                         Leniency Rules = MODULE) {
  return PlanUpdate(Code, Size, Find(Code, Size, Name, Limit, Rules), Value);
}

} // namespace amlref
