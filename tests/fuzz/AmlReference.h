// A second, deliberately plain model of where an AML loader declares a Name:
// a recursive-descent decoder of the namespace-level TermList, written from
// the AML grammar (ACPI 6.5, section 20.2) and from what ACPICA's loader was
// measured to do, not from the module's operand tables or its interpreter.
// The fuzzers compare the module against it byte for byte.
//
// The loader's rules it follows, in one pass:
//  - it keeps a namespace of the objects created so far (the predefined ones
//    first); a plain single segment is searched from the current scope up to
//    the root, a path with `\`, `^` or several segments names one place;
//  - a name in a TermArg, SuperName or Target position that resolves to a
//    Method (or an Alias of one) is a call with that method's argument count;
//    the operands of ObjectType and RefOf and the source of CondRefOf never
//    are (acpiexec reads CondRefOf's target as a call: "While creating Arg 1");
//  - a name that resolves to nothing (except as an operand of CondRefOf) drops
//    the namespace-level term there: its object is not created (a Name's
//    stays, untyped, and holds its name), and reading goes on right after the
//    name;
//  - External creates an object that is not callable and holds its name; a
//    second object of a name in one scope is not created, nor one whose parent
//    is past the root;
//  - module-level If, Else and While are stepped over whole, methods too, and
//    the data of a Buffer or VarPackage after its size, a TermArg;
//  - a Scope whose target does not exist is opened as an unresolved scope: the
//    objects created in it, or under it by a path, exist only if it does, so
//    nothing outside it sees them, while code inside it reads as if it existed
//    (the first object of a name in a scope is the one that exists then). A
//    Name (USBC) in it is still the declaration the driver writes;
//  - a body named past the root (Scope (^X) at the root) opens nowhere: the
//    loader creates nothing in it, and no declaration in it is taken.
//
// Where the model refuses because the driver's walk does (ACPICA would not),
// it says so: bodies nested deeper than AML_WALK_MAX_DEPTH, operands nested
// deeper than AML_WALK_MAX_OPERANDS, more objects than the walk's namespace
// index holds (counted as the walk counts them, unresolved scopes on a path
// included), and a NullName as the name of an object (Method (NullName, 3):
// acpiexec creates nothing and reads on).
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

#include "AmlNamespace.h"
#include "AmlWalk.h"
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

// Limits of the driver's walk, from its headers; code that needs more is refused.
inline constexpr size_t MAX_BODY_DEPTH = AML_WALK_MAX_DEPTH;
inline constexpr size_t MAX_OPERAND_LEVEL = AML_WALK_MAX_OPERANDS;
inline constexpr size_t MAX_NODES = AML_NAMESPACE_MAX_NODES;

struct Result {
  EFI_STATUS Status = EFI_SUCCESS; // EFI_SUCCESS, EFI_BAD_BUFFER_SIZE, EFI_OUT_OF_RESOURCES or EFI_VOLUME_CORRUPTED
  bool Found = false;
  size_t Opcode = 0, NameStart = 0, Data = 0;
  const char *Why = nullptr; // why the code does not decode
  size_t At = 0;
};

namespace detail {

enum class Pos { TermObj, TermArg, SuperName, SimpleName, NameData };

enum class Kind : uint8_t {
  Root, Scope, Unresolved, Device, Processor, PowerResource, ThermalZone, Name, Method, External, Alias,
  Region, FieldUnit, BufferField, Mutex, Event, DataRegion,
};

constexpr int NONE = -1;
constexpr uint16_t COND_REF_OF = 0x5B12;

struct Node {
  uint32_t Seg = 0;
  int Parent = 0;
  Kind What = Kind::Root;
  int Args = 0;
  bool Callable = false;
  bool Unseen = false;  // exists only if an unresolved scope does
  bool Nowhere = false; // made in a body named past the root: never exists
  bool Live = true;
  int Older = -1; // the node made before it of the same parent and segment
};

struct Refused {
  const char *Why;
  size_t At;
};
struct CutOff {};
struct Full {};
struct Abandoned {
  size_t Resume;
};

inline bool IsLead(uint8_t C) { return (C >= 'A' && C <= 'Z') || C == '_'; }
inline bool IsNameChar(uint8_t C) { return IsLead(C) || (C >= '0' && C <= '9'); }
inline bool StartsName(uint8_t C) { return IsLead(C) || C == '\\' || C == '^' || C == 0x2E || C == 0x2F; }
inline uint32_t Seg4(const char *S) {
  return static_cast<uint32_t>(static_cast<uint8_t>(S[0])) | static_cast<uint32_t>(static_cast<uint8_t>(S[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(S[2])) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(S[3])) << 24;
}

class Decoder {
public:
  Decoder(const uint8_t *Code, size_t Size, uint32_t Seg, Leniency Rules)
      : Code(Code), Size(Size), Seg(Seg), Rules(Rules) {
    Nodes.reserve(16 + Size / 8);
    Newest.reserve(16 + Size / 8);
    Nodes.push_back(Node{}); // the root
    struct {
      const char *Name;
      Kind What;
      int Args;
    } const Predefined[] = {{"_GPE", Kind::Scope, 0}, {"_PR_", Kind::Scope, 0}, {"_SB_", Kind::Scope, 0},
                            {"_SI_", Kind::Scope, 0}, {"_TZ_", Kind::Scope, 0}, {"_GL_", Kind::Mutex, 0},
                            {"_OS_", Kind::Name, 0},  {"_OSI", Kind::Method, 1}, {"_REV", Kind::Name, 0}};
    for (const auto &P : Predefined) {
      int Index = Add(0, Seg4(P.Name), P.What, false);
      Nodes[Index].Args = P.Args;
      Nodes[Index].Callable = P.What == Kind::Method;
    }
  }

  Result Run() {
    try {
      TermList(Size, 0);
    } catch (const Refused &R) {
      Out.Status = EFI_VOLUME_CORRUPTED;
      Out.Why = R.Why;
      Out.At = R.At;
    } catch (const CutOff &) {
      Out.Status = EFI_BAD_BUFFER_SIZE;
    } catch (const Full &) {
      Out.Status = EFI_OUT_OF_RESOURCES;
    }
    return Out;
  }

private:
  const uint8_t *Code;
  size_t Size;
  uint32_t Seg;
  Leniency Rules;
  size_t At = 0;
  Result Out;

  // The namespace: every node ever made, and the nodes of each (parent, segment) in creation order.
  std::vector<Node> Nodes;
  std::unordered_map<uint64_t, int> Newest; // the last node made of each parent and segment
  size_t LiveCount = 1; // the root, as the walk's index counts it
  int Scope = 0;        // the body the walk is in
  bool Unseen = false;  // ... inside an unresolved scope
  bool Nowhere = false; // ... inside a body named past the root, which the loader never opens

  // The namespace-level term being read: what to take back if it is dropped.
  int Made = NONE;          // the object it added
  int Converted = NONE;     // the unresolved scope it turned into its object
  bool Declared = false;
  bool LastCreated = false; // the last object named was created by its term
  bool TermIsName = false;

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

  static uint64_t Key(int Parent, uint32_t Name) { return static_cast<uint64_t>(Parent) << 32 | Name; }

  int Add(int Parent, uint32_t Name, Kind What, bool IsUnseen) {
    if (LiveCount == MAX_NODES) {
      throw Full{}; // the walk's index is full; the loader has no such limit
    }
    Node N;
    N.Seg = Name;
    N.Parent = Parent;
    N.What = What;
    N.Unseen = IsUnseen;
    N.Nowhere = Nowhere;
    Nodes.push_back(N);
    int Index = static_cast<int>(Nodes.size() - 1);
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

  /// What an unresolved scope makes is there for code inside one; what a body
  /// past the root makes is there only for code inside such a body.
  bool Visible(const Node &N) const { return N.Live && (!N.Unseen || Unseen) && (!N.Nowhere || Nowhere); }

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
    if (First == 0x00) {
      return Name; // NullName
    }
    size_t Count = 1;
    if (First == 0x2E) {
      Count = 2;
    } else if (First == 0x2F) {
      Count = Byte(End);
      if (Count == 0) {
        Refuse("MultiNamePath of no segment");
      }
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

  /// The object a name refers to here, or NONE. An unresolved scope is no
  /// object for an operand, except inside an unresolved scope, which reads as
  /// if the scopes it needs existed.
  int Lookup(const NameInfo &Name, bool ForScope) const {
    int Node = PathStart(Name);
    if (Node == NONE || Name.Count == 0) {
      return Node;
    }
    if (Name.Count == 1 && !Name.Root && Name.Carets == 0) {
      uint32_t Segment = SegAt(Name, 0);
      for (;;) {
        int Found = Child(Node, Segment);
        if (Found != NONE || Node == 0) {
          Node = Found;
          break;
        }
        Node = Nodes[Node].Parent;
      }
    } else {
      for (size_t Index = 0; Index < Name.Count; Index++) {
        Node = Child(Node, SegAt(Name, Index));
        if (Node == NONE) {
          break;
        }
      }
    }
    if (Node != NONE && !ForScope && !Unseen && Nodes[Node].What == Kind::Unresolved) {
      return NONE;
    }
    return Node;
  }

  /// The scope a new object of Name goes into; scopes missing on the way are
  /// made unresolved. NONE past the root.
  int ParentFor(const NameInfo &Name) {
    int Node = PathStart(Name);
    for (size_t Index = 0; Index + 1 < Name.Count && Node != NONE; Index++) {
      int Next = Child(Node, SegAt(Name, Index));
      if (Next == NONE) {
        Next = Add(Node, SegAt(Name, Index), Kind::Unresolved, NewUnseen(Node));
      }
      Node = Next;
    }
    return Node;
  }

  /// Whether an object made in Parent here exists only if an unresolved scope
  /// does: made inside one, or under one by a path.
  bool NewUnseen(int Parent) const { return Unseen || Nodes[Parent].What == Kind::Unresolved; }

  /// Creates Name in Parent unless an object holds it there; returns the object, and whether it is new.
  int Create(int Parent, uint32_t Name, Kind What, bool &Created) {
    int Existing = Child(Parent, Name);
    Created = true;
    if (Existing == NONE) {
      Made = Add(Parent, Name, What, NewUnseen(Parent));
      return Made;
    }
    Node &N = Nodes[Existing];
    if (N.What == Kind::Unresolved) {
      // A scope named before the walk saw it (External too): this is the object,
      // and it exists only where the code that made it does.
      N.What = What;
      N.Unseen = N.Unseen || Unseen;
      N.Nowhere = N.Nowhere || Nowhere;
      Converted = Existing;
      return Existing;
    }
    Created = false;
    return Existing;
  }

  /// The object a term names, Name already read; returns it (NONE: no object).
  /// Scope opens the scope it names instead.
  int NewObject(const NameInfo &Name, Kind What, bool IsScope, bool IsName, int AliasOf = NONE,
                bool IsAlias = false) {
    LastCreated = false;
    if (IsScope) {
      int Node = Lookup(Name, true);
      if (Node != NONE) {
        return Node;
      }
      int Parent = ParentFor(Name);
      if (Parent == NONE) {
        return NONE; // past the root
      }
      return Add(Parent, LastSeg(Name), Kind::Unresolved, NewUnseen(Parent));
    }
    if (Name.Count == 0) {
      Refuse("NullName as the name of an object");
    }
    int Parent = ParentFor(Name);
    if (Parent == NONE) {
      return NONE; // past the root: not created
    }
    if (IsAlias && AliasOf == NONE) {
      return NONE; // an Alias of nothing creates nothing
    }
    bool Created = false;
    int Node = Create(Parent, LastSeg(Name), What, Created);
    LastCreated = Created;
    if (!Created) {
      return Node;
    }
    if (IsAlias) {
      Nodes[Node].Callable = Nodes[AliasOf].Callable;
      Nodes[Node].Args = Nodes[AliasOf].Args;
    }
    bool Simple = Name.Count == 1 && Name.Carets + (Name.Root ? 1 : 0) <= 1;
    if (IsName && Simple && SegAt(Name, 0) == Seg && !Out.Found && !Nowhere) {
      Out.Found = true;
      Out.Opcode = Name.Start - 1;
      Out.NameStart = Name.Start;
      Out.Data = At;
      Declared = true;
      // The integer cut off by the end of the code: a declaration that does not fit.
      size_t Width = 0;
      if (At < Size) {
        uint8_t D = Code[At];
        Width = D == 0x0A ? 1 : D == 0x0B ? 2 : D == 0x0C ? 4 : D == 0x0E ? 8 : 0;
      }
      if (At >= Size || Size - At - 1 < Width) {
        throw CutOff{};
      }
    }
    return Node;
  }

  /// The loader drops the term: what it created is not there.
  void Drop() {
    int Object = Made != NONE ? Made : Converted;
    if (TermIsName && Object != NONE) {
      Nodes[Object].What = Kind::External; // an untyped object that holds the name
      Nodes[Object].Callable = false;
    } else if (Made != NONE) {
      Remove(Made);
    }
    if (Converted != NONE && !TermIsName) {
      Nodes[Converted].What = Kind::Unresolved;
      Nodes[Converted].Callable = false;
      Nodes[Converted].Args = 0;
    }
    if (Declared) {
      Out.Found = false;
    }
  }

  /// TermList up to End: the namespace objects of a body.
  void TermList(size_t End, size_t Depth) {
    bool AfterIf = false;
    while (At < End) {
      uint8_t Lead = Code[At];
      if (Lead == 0xA1 && !AfterIf && !Rules.LoneElse) {
        Refuse("Else without If");
      }
      AfterIf = Lead == 0xA0;
      Made = NONE;
      Converted = NONE;
      Declared = false;
      TermIsName = Lead == 0x08;
      try {
        Term(Pos::TermObj, End, 1, 0, Depth);
      } catch (const Abandoned &A) {
        Drop();
        At = A.Resume;
      }
    }
  }

  /// The body of an object that opens Node (NONE: a path past the root).
  void Body(int Node, size_t PkgEnd, size_t Depth) {
    if (Depth == MAX_BODY_DEPTH) {
      Refuse("bodies nested deeper than the walk follows");
    }
    int OuterScope = Scope;
    bool OuterUnseen = Unseen;
    bool OuterNowhere = Nowhere;
    if (Node == NONE) {
      // Opened nowhere: a scope that no name reaches, whose objects no one
      // outside sees and the loader never creates.
      Node = static_cast<int>(Nodes.size());
      Nodes.push_back(detail::Node{});
      Nodes.back().What = Kind::Unresolved;
      Nodes.back().Unseen = true;
      Nowhere = true;
    }
    Unseen = Unseen || Nodes[Node].Unseen || Nodes[Node].What == Kind::Unresolved;
    Scope = Node;
    TermList(PkgEnd, Depth + 1);
    Scope = OuterScope;
    Unseen = OuterUnseen;
    Nowhere = OuterNowhere;
  }

  /// A name in an operand position: a reference, or a call of the method it resolves to.
  void OperandName(Pos P, size_t End, size_t Level, uint16_t Owner) {
    NameInfo Name = NameString(End);
    if (P == Pos::NameData && !Rules.AnyOperand) {
      Refuse("a name as the object of Name");
    }
    int Node = Lookup(Name, false);
    if (Node == NONE) {
      if (Owner != COND_REF_OF) {
        throw Abandoned{At};
      }
      return;
    }
    const detail::Node &N = Nodes[Node];
    if (P == Pos::SimpleName || !N.Callable || N.Args == 0) {
      return;
    }
    if (Level > MAX_OPERAND_LEVEL) {
      Refuse("operands nested deeper than the walk follows");
    }
    for (int Index = 0; Index < N.Args; Index++) {
      Term(Pos::TermArg, End, Level + 1, 0, 0);
    }
  }

  void Operands(size_t End, size_t Level, uint16_t Owner, std::initializer_list<Pos> List) {
    for (Pos P : List) {
      Term(P, End, Level + 1, Owner, 0);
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
        bool Created;
        Create(Scope, Unit, Kind::FieldUnit, Created);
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
        if (At < End && Code[At] == 0x11) {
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

  /// A field's bit width, a PkgLength whose value the walk does not need.
  void FieldWidth(size_t End) {
    if (At >= End) {
      Refuse("field width past the end of its list");
    }
    Skip(1 + (Code[At] >> 6), End);
  }

  /// PkgLength at At; returns where the package ends.
  size_t PkgLength(size_t End) {
    size_t Start = At;
    uint8_t Lead = Byte(End);
    size_t Follow = Lead >> 6;
    size_t Length = Lead & 0x3F;
    if (Follow != 0) {
      if (Lead & 0x30) {
        Refuse("PkgLength bits 5:4 set with follow bytes");
      }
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

  /// One term in position P; Level counts the operand lists around it in its
  /// namespace-level term; Owner is the opcode whose operand it is.
  void Term(Pos P, size_t End, size_t Level, uint16_t Owner, size_t Depth) {
    size_t Start = At;
    uint8_t Op = Byte(End);
    bool Lenient = Rules.AnyOperand;

    if (StartsName(Op)) {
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

    uint16_t Code16 = Op;
    if (Op == 0x5B) {
      if (At >= End) {
        Refuse("ExtOpPrefix at the end of its object");
      }
      Code16 = static_cast<uint16_t>(0x5B00 | Code[At++]);
    }

    // Which classes may stand where.
    bool IsData = Code16 == 0x00 || Code16 == 0x01 || Code16 == 0xFF || (Code16 >= 0x0A && Code16 <= 0x0E) ||
                  Code16 == 0x5B30 || (Code16 >= 0x11 && Code16 <= 0x13);
    bool IsLocalArg = Code16 >= 0x60 && Code16 <= 0x6E;
    bool IsReference = Code16 == 0x71 || Code16 == 0x83 || Code16 == 0x88; // RefOf, DerefOf, Index
    bool IsType2 = (Code16 >= 0x70 && Code16 <= 0x85) || (Code16 >= 0x87 && Code16 <= 0x89) || Code16 == 0x8E ||
                   (Code16 >= 0x90 && Code16 <= 0x99) || (Code16 >= 0x9C && Code16 <= 0x9E) || Code16 == 0x5B12 ||
                   Code16 == 0x5B1F || Code16 == 0x5B23 || Code16 == 0x5B25 || Code16 == 0x5B28 || Code16 == 0x5B29 ||
                   Code16 == 0x5B33;
    bool Allowed = true;
    switch (P) {
    case Pos::TermObj:
      Allowed = Code16 != 0x5B31; // Debug is only a target
      break;
    case Pos::TermArg:
      Allowed = IsData || IsLocalArg || IsType2;
      break;
    case Pos::NameData:
      Allowed = IsData;
      break;
    case Pos::SuperName:
    case Pos::SimpleName:
      Allowed = IsLocalArg || IsReference || Code16 == 0x5B31 || Code16 == 0x00; // 0x00: NullName target
      break;
    }
    if (!Allowed && !Lenient) {
      Refuse("opcode not allowed in this position");
    }
    if (Code16 == 0xA1 && P != Pos::TermObj && !Rules.LoneElse) {
      Refuse("Else without If");
    }
    // Code blocks and the objects a loader creates are never operands,
    // however lenient the rules: taking one as a value means the decode lost step.
    bool IsBody = Code16 == 0x10 || Code16 == 0x5B82 || Code16 == 0x5B83 || Code16 == 0x5B84 || Code16 == 0x5B85;
    bool IsBlock = (Code16 >= 0xA0 && Code16 <= 0xA2) || Code16 == 0x5B81 || Code16 == 0x5B86 || Code16 == 0x5B87;
    bool IsNamedObject = Code16 == 0x06 || Code16 == 0x08 || Code16 == 0x14 || Code16 == 0x15 ||
                         (Code16 >= 0x8A && Code16 <= 0x8D) || Code16 == 0x8F || Code16 == 0x5B13 ||
                         Code16 == 0x5B01 || Code16 == 0x5B02 || Code16 == 0x5B80 || Code16 == 0x5B88;
    if (P != Pos::TermObj && (IsBody || IsBlock || IsNamedObject)) {
      Refuse("a code block or a named object inside another term");
    }
    // Every operand but an integer constant holds a place in the walk's bounded
    // list of pending operands, one per level below the namespace-level term.
    bool IntegerConstant = Code16 == 0x00 || Code16 == 0x01 || (Code16 >= 0x0A && Code16 <= 0x0E && Code16 != 0x0D);
    if (!IntegerConstant && Level > MAX_OPERAND_LEVEL) {
      Refuse("operands nested deeper than the walk follows");
    }

    switch (Code16) {
    // Leaves: constants, LocalX, ArgX, statements without operands.
    case 0x00: case 0x01: case 0xFF: case 0x9F: case 0xA3: case 0xA5: case 0xCC:
    case 0x5B30: case 0x5B31: case 0x5B33:
    case 0x60: case 0x61: case 0x62: case 0x63: case 0x64: case 0x65: case 0x66: case 0x67:
    case 0x68: case 0x69: case 0x6A: case 0x6B: case 0x6C: case 0x6D: case 0x6E:
      return;
    case 0x0A: Skip(1, End); return;
    case 0x0B: Skip(2, End); return;
    case 0x0C: Skip(4, End); return;
    case 0x0E: Skip(8, End); return;
    case 0x0D:
      for (;;) {
        uint8_t C = Byte(End);
        if (C == 0) {
          return;
        }
        if (C >= 0x80 && !Rules.AnyStringByte) {
          Refuse("string character above 0x7F");
        }
      }
    case 0x06: { // Alias: the source is looked up, never called, never drops the term
      NameInfo Source = NameString(End);
      if (Source.Count == 0) {
        Refuse("NullName as the source of an Alias");
      }
      int Target = Lookup(Source, false);
      NameInfo Name = NameString(End);
      NewObject(Name, Kind::Alias, false, false, Target, true);
      return;
    }
    case 0x08: { // Name
      NameInfo Name = NameString(End);
      NewObject(Name, Kind::Name, false, true);
      Term(Pos::NameData, End, Level + 1, 0x08, 0);
      return;
    }
    case 0x10: case 0x5B82: case 0x5B85: case 0x5B83: case 0x5B84: { // Scope, Device, ThermalZone, Processor, PowerResource
      size_t PkgEnd = PkgLength(End);
      NameInfo Name = NameString(PkgEnd);
      Kind What = Code16 == 0x5B82 ? Kind::Device
                  : Code16 == 0x5B85 ? Kind::ThermalZone
                  : Code16 == 0x5B83 ? Kind::Processor
                                     : Kind::PowerResource;
      int Node = NewObject(Name, What, Code16 == 0x10, false);
      if (Code16 == 0x5B83) {
        Skip(1 + 4 + 1, PkgEnd);
      } else if (Code16 == 0x5B84) {
        Skip(1 + 2, PkgEnd);
      }
      Body(Node, PkgEnd, Depth);
      return;
    }
    case 0x14: { // Method: its flags give the argument count of calls by its name
      size_t PkgEnd = PkgLength(End);
      int Node = NewObject(NameString(PkgEnd), Kind::Method, false, false);
      uint8_t Flags = Byte(PkgEnd);
      if (LastCreated) {
        Nodes[Node].Args = Flags & 7;
        Nodes[Node].Callable = true;
      }
      At = PkgEnd;
      return;
    }
    case 0x15: { // External: an object that holds its name, never a call
      NameInfo Name = NameString(End);
      NewObject(Name, Kind::External, false, false);
      Byte(End); // ObjectType
      Byte(End); // ArgumentCount
      return;
    }
    // Buffer and VarPackage: a TermArg size, looked up like any other, then data.
    case 0x11: case 0x13: {
      size_t PkgEnd = PkgLength(End);
      Term(Pos::TermArg, PkgEnd, Level + 1, Code16, 0);
      At = PkgEnd;
      return;
    }
    // Stepped over whole: Package, If, Else, While.
    case 0x12: case 0xA0: case 0xA1: case 0xA2:
      At = PkgLength(End);
      return;
    case 0x5B81: case 0x5B86: case 0x5B87: { // Field, IndexField, BankField: the region is not looked up while loading
      size_t PkgEnd = PkgLength(End);
      RegionName(PkgEnd);
      if (Code16 != 0x5B81) {
        RegionName(PkgEnd);
      }
      if (Code16 == 0x5B87) {
        Term(Pos::TermArg, PkgEnd, Level + 1, Code16, 0); // BankValue
      }
      Skip(1, PkgEnd); // FieldFlags
      FieldList(PkgEnd);
      return;
    }
    }

    const Pos T = Pos::TermArg, S = Pos::SuperName, N = Pos::SimpleName;
    switch (Code16) {
    case 0x70: case 0x9D: Operands(End, Level, Code16, {T, S}); return;  // Store, CopyObject
    case 0x71: case 0x8E: Operands(End, Level, Code16, {N}); return;     // RefOf, ObjectType
    case 0x75: case 0x76: case 0x87:                                    // Increment, Decrement, SizeOf
    case 0x5B24: case 0x5B26: case 0x5B27: case 0x5B2A:                 // Signal, Reset, Release, Unload
      Operands(End, Level, Code16, {S}); return;
    case 0x72: case 0x73: case 0x74: case 0x77: case 0x79: case 0x7A: case 0x7B: case 0x7C: case 0x7D: case 0x7E:
    case 0x7F: case 0x84: case 0x85: case 0x88: case 0x9C:
      Operands(End, Level, Code16, {T, T, S}); return;                  // dyadic with a target, Index, ToString
    case 0x78: Operands(End, Level, Code16, {T, T, S, S}); return;      // Divide
    case 0x80: case 0x81: case 0x82: case 0x96: case 0x97: case 0x98: case 0x99: case 0x5B28: case 0x5B29:
      Operands(End, Level, Code16, {T, S}); return;                     // monadic with a target
    case 0x83: case 0x92: case 0xA4: case 0x5B21: case 0x5B22:
      Operands(End, Level, Code16, {T}); return;                        // DerefOf, LNot, Return, Stall, Sleep
    case 0x86: case 0x5B25: Operands(End, Level, Code16, {S, T}); return; // Notify, Wait
    case 0x90: case 0x91: case 0x93: case 0x94: case 0x95: Operands(End, Level, Code16, {T, T}); return;
    case 0x9E: Operands(End, Level, Code16, {T, T, T, S}); return;      // Mid
    case 0x5B12: Operands(End, Level, Code16, {N, S}); return;          // CondRefOf
    case 0x5B1F: Operands(End, Level, Code16, {T, T, T, T, T, T}); return; // LoadTable
    case 0x89: // Match
      Term(T, End, Level + 1, Code16, 0);
      Skip(1, End);
      Term(T, End, Level + 1, Code16, 0);
      Skip(1, End);
      Term(T, End, Level + 1, Code16, 0);
      Term(T, End, Level + 1, Code16, 0);
      return;
    case 0x8A: case 0x8B: case 0x8C: case 0x8D: case 0x8F: case 0x5B13: { // CreateXField, CreateField
      Operands(End, Level, Code16, {T, T});
      if (Code16 == 0x5B13) {
        Term(T, End, Level + 1, Code16, 0);
      }
      NewObject(NameString(End), Kind::BufferField, false, false);
      return;
    }
    case 0x5B01: NewObject(NameString(End), Kind::Mutex, false, false); Skip(1, End); return;
    case 0x5B02: NewObject(NameString(End), Kind::Event, false, false); return;
    case 0x5B20: RegionName(End); Term(S, End, Level + 1, Code16, 0); return; // Load
    case 0x5B23: Term(S, End, Level + 1, Code16, 0); Skip(2, End); return;    // Acquire
    case 0x5B32: Skip(1 + 4, End); Term(T, End, Level + 1, Code16, 0); return; // Fatal
    case 0x5B80: // OperationRegion
      NewObject(NameString(End), Kind::Region, false, false);
      Skip(1, End);
      Term(T, End, Level + 1, Code16, 0);
      Term(T, End, Level + 1, Code16, 0);
      return;
    case 0x5B88: // DataRegion
      NewObject(NameString(End), Kind::DataRegion, false, false);
      for (int I = 0; I < 3; I++) {
        Term(T, End, Level + 1, Code16, 0);
      }
      return;
    default:
      At = Start;
      Refuse("unknown opcode");
    }
  }

  /// The name of an object that a term uses without looking it up: a Field's region, Load's source.
  void RegionName(size_t End) {
    if (NameString(End).Count == 0) {
      Refuse("NullName as the name of an object");
    }
  }
};

} // namespace detail

/// Walks the whole code once.
inline Result Walk(const uint8_t *Code, size_t Size, const uint8_t (&Seg)[4], Leniency Rules) {
  uint32_t SegWord;
  std::memcpy(&SegWord, Seg, 4);
  detail::Decoder Decoder(Code, Size, SegWord, Rules);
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

inline Match Find(const uint8_t *Code, size_t Size, const char *Name, Leniency Rules = MODULE) {
  Match M;
  uint8_t Seg[4];
  if (!NameSegFor(Name, Seg)) {
    M.Status = EFI_INVALID_PARAMETER;
    return M;
  }
  Result R = Walk(Code, Size, Seg, Rules);
  M.Why = R.Why;
  if (R.Status == EFI_VOLUME_CORRUPTED || R.Status == EFI_OUT_OF_RESOURCES) {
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

inline Update PlanUpdate(const uint8_t *Code, size_t Size, const char *Name, uint64_t Value,
                         Leniency Rules = MODULE) {
  return PlanUpdate(Code, Size, Find(Code, Size, Name, Rules), Value);
}

} // namespace amlref
