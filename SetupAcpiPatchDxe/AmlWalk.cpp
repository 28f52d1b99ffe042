// Namespace-level walk of AML code, in one pass. Each namespace-level term is
// decoded from the grammar table by one interpreter with a small stack of
// pending operand lists; bodies that create namespace objects are entered,
// every other package is stepped over by its length. Names are resolved
// against the objects created so far, as the loader resolves them.
#include "AmlWalk.h"

#include "AmlGrammar.h"

namespace {

/// Four name characters as one little-endian word; AML does not align them.
typedef UINT32 __attribute__((aligned(1), may_alias)) UNALIGNED_UINT32;
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);
UINT32 ReadSeg(CONST UINT8 *Bytes) { return *reinterpret_cast<CONST UNALIGNED_UINT32 *>(Bytes); }

/// A name segment: a lead character (A-Z, _) and three name characters (A-Z, 0-9, _).
inline __attribute__((always_inline)) BOOLEAN IsNameSeg(CONST UINT8 *Bytes) {
  CONST UINT8 *Info = AML_BYTE_INFO.Info;
  return ((Info[Bytes[0]] >> 1) & Info[Bytes[1]] & Info[Bytes[2]] & Info[Bytes[3]] & AML_BYTE_NAME_CHAR) != 0;
}
static_assert(AML_BYTE_LEAD_CHAR == AML_BYTE_NAME_CHAR << 1);

/// Offsets are 32-bit because an ACPI table's Length is.
constexpr UINTN AML_WALK_MAX_SIZE = 0xFFFFFFFF;

/// A decoded NameString.
struct NAME_PATH {
  UINT32 Next;   ///< offset just past the name
  UINT32 Segs;   ///< offset of its first name segment
  UINT32 Count;  ///< name segments; 0 for NullName
  UINT32 Carets; ///< ParentPrefixChars in front
  BOOLEAN Root;  ///< RootChar in front
};

/// The last name segment of a path with at least one.
UINT32 LastSeg(CONST UINT8 *Code, CONST NAME_PATH &Path) {
  return ReadSeg(Code + Path.Segs + (Path.Count - 1) * AML_NAME_SEG_SIZE);
}

/// A name of one segment behind at most one RootChar or ParentPrefixChar.
BOOLEAN IsSimpleName(CONST NAME_PATH &Path) { return Path.Count == 1 && Path.Carets + (Path.Root ? 1 : 0) <= 1; }

/// Any NameString at Code[Pos], Pos < End: prefixes, dual and multi-segment
/// paths, NullName; every segment made of name characters.
__attribute__((noinline)) BOOLEAN TakeNameString(CONST UINT8 *Code, UINT32 Pos, UINT32 End, NAME_PATH &Path) {
  Path.Root = false;
  Path.Carets = 0;
  if (End - Pos >= AML_NAME_SEG_SIZE && IsNameSeg(Code + Pos)) {
    // The plain one-segment name that nearly every object has.
    Path.Segs = Pos;
    Path.Count = 1;
    Path.Next = Pos + AML_NAME_SEG_SIZE;
    return true;
  }
  if (Code[Pos] == AML_ROOT_CHAR) {
    Path.Root = true;
    Pos++;
  } else {
    while (Pos < End && Code[Pos] == AML_PARENT_PREFIX_CHAR) {
      Path.Carets++;
      Pos++;
    }
  }
  if (Pos >= End) {
    return false;
  }
  UINT32 Count = 1;
  if (Code[Pos] == AML_DUAL_NAME_PREFIX) {
    Count = 2;
    Pos++;
  } else if (Code[Pos] == AML_MULTI_NAME_PREFIX) {
    if (End - Pos < 2 || Code[Pos + 1] == 0) {
      return false;
    }
    Count = Code[Pos + 1];
    Pos += 2;
  } else if (Code[Pos] == AML_NULL_NAME) {
    Count = 0;
    Pos++;
  }
  if ((End - Pos) / AML_NAME_SEG_SIZE < Count) {
    return false;
  }
  Path.Segs = Pos;
  for (UINT32 Seg = 0; Seg < Count; Seg++, Pos += AML_NAME_SEG_SIZE) {
    if (!IsNameSeg(Code + Pos)) {
      return false;
    }
  }
  Path.Count = Count;
  Path.Next = Pos;
  return true;
}

/// Opens a package at Pos, inside Limit: returns where it ends and moves Pos
/// past the PkgLength; 0 when it does not fit (a package is never empty of its PkgLength).
inline __attribute__((always_inline)) UINT32 OpenPackage(CONST UINT8 *Code, UINT32 &Pos, UINT32 Limit) {
  UINT32 Start = Pos;
  if (Start >= Limit) {
    return 0;
  }
  UINT32 Lead = Code[Start];
  UINT32 Follow = Lead >> 6;
  UINT32 Room = Limit - Start;
  UINT32 Length = Lead;
  if (Follow != 0) {
    if ((Lead & 0x30) != 0 || Room <= Follow) {
      return 0; // bits 5:4 are reserved once follow bytes carry the length
    }
    Length = (Lead & 0x0F) | static_cast<UINT32>(Code[Start + 1]) << 4;
    if (Follow > 1) {
      Length |= static_cast<UINT32>(Code[Start + 2]) << 12;
      if (Follow > 2) {
        Length |= static_cast<UINT32>(Code[Start + 3]) << 20;
      }
    }
  }
  if (Length <= Follow || Length > Room) {
    return 0;
  }
  Pos = Start + Follow + 1;
  return Start + Length;
}

/// Why a term did not decode.
enum class FAILURE : UINT8 { None, Corrupted, CutOff, Full };

/// A body the walk is inside: what to go back to at its end.
struct BODY {
  UINT32 OuterEnd;
  UINT32 InnerEnd;
  AML_NODE_INDEX OuterScope;
  UINT8 OuterFlags;
};

struct PASS {
  AML_WALK *Walk;
  AML_NAMESPACE *Namespace;
  CONST UINT8 *Code;
  UINT32 Pos; ///< next byte; where the walk stopped when it fails
  UINT32 End; ///< end of the innermost body
  AML_NODE_INDEX Scope;
  UINT8 NewFlags; ///< AML_NODE_UNCERTAIN flags of the innermost body: its objects' flags
  UINTN Depth;    ///< bodies entered
  FAILURE Failure;
  // The namespace-level term being decoded.
  UINT32 TermStart;
  UINT16 TermOpcode;
  UINT8 TermShape;
  BOOLEAN Created;         ///< its name created NewNode (not an object that already stood there)
  BOOLEAN Added;           ///< NewNode is the node added last
  AML_NODE_INDEX Converted; ///< the Unresolved node it made its object, if any
  UINT8 ConvertedFlags;     ///< that node's flags before
  BOOLEAN Declared;        ///< it is the declaration sought
  AML_NODE_INDEX NewNode;  ///< the object or scope it names
  AML_NODE_INDEX RefNode;  ///< what its last NameRef resolved to
  UINTN NameOffset;
  // Set when the term opens a body.
  BOOLEAN EnterConditional;
  UINT32 BodyEnd;
};

/// Uncertain nodes that the innermost body does not share are not there for it.
UINT8 HiddenFlags(CONST PASS &Pass) { return AML_NODE_UNCERTAIN & static_cast<UINT8>(~Pass.NewFlags); }

/// The node a path starts from: the root, or the current scope and up one scope per caret; AML_NO_NODE past the root.
AML_NODE_INDEX PathStart(CONST PASS &Pass, CONST NAME_PATH &Path) {
  if (Path.Root) {
    return AML_ROOT_NODE;
  }
  AML_NODE_INDEX Node = Pass.Scope;
  for (UINT32 Caret = 0; Caret < Path.Carets; Caret++) {
    if (Node == AML_ROOT_NODE) {
      return AML_NO_NODE;
    }
    Node = Pass.Namespace->Nodes[Node].Parent;
  }
  return Node;
}

/// What a name refers to where the walk stands: a single plain segment by the
/// search rule toward the root, any other path exactly; AML_NO_NODE if nothing.
/// For an operand (not ForScope), a scope the walk did not see created is not
/// there either, unless the walk is inside such a scope.
__attribute__((noinline)) AML_NODE_INDEX Resolve(CONST PASS &Pass, CONST NAME_PATH &Path, BOOLEAN ForScope) {
  CONST AML_NAMESPACE *Namespace = Pass.Namespace;
  UINT8 Hidden = HiddenFlags(Pass);
  AML_NODE_INDEX Node = PathStart(Pass, Path);
  if (Node == AML_NO_NODE || Path.Count == 0) {
    return Node;
  }
  if (Path.Count == 1 && Path.Carets == 0 && !Path.Root) {
    Node = AmlNamespaceSearch(Namespace, Node, ReadSeg(Pass.Code + Path.Segs), Hidden);
  } else {
    for (UINT32 Seg = 0; Seg < Path.Count && Node != AML_NO_NODE; Seg++) {
      Node = AmlNamespaceChild(Namespace, Node, ReadSeg(Pass.Code + Path.Segs + Seg * AML_NAME_SEG_SIZE), Hidden);
    }
  }
  if (Node != AML_NO_NODE && !ForScope && (Pass.NewFlags & AML_NODE_UNSEEN) == 0 &&
      Namespace->Nodes[Node].Kind == AML_NODE_KIND::Unresolved) {
    return AML_NO_NODE;
  }
  return Node;
}

/// Creates Seg in Parent, or finds the object that already holds the name
/// there (the loader then creates nothing). A scope that the walk named
/// before it saw it created (Unresolved) becomes the object. What stands in
/// a scope that may not exist, or is made so from inside one, may not exist
/// either.
__attribute__((noinline)) AML_NODE_INDEX CreateObject(PASS &Pass, AML_NODE_INDEX Parent, UINT32 Seg, AML_NODE_KIND Kind) {
  AML_NAMESPACE *Namespace = Pass.Namespace;
  CONST AML_NODE &Scope = Namespace->Nodes[Parent];
  UINT8 Flags = static_cast<UINT8>(Pass.NewFlags | (Scope.Flags & AML_NODE_UNCERTAIN) |
                                   (Scope.Kind == AML_NODE_KIND::Unresolved ? AML_NODE_UNSEEN : 0));
  AML_NODE_INDEX Node = AmlNamespaceFindOrAdd(Namespace, Parent, Seg, HiddenFlags(Pass), Kind, Flags, Pass.Added);
  Pass.Created = true;
  Pass.Converted = AML_NO_NODE;
  if (Node == AML_NO_NODE) {
    Pass.Failure = FAILURE::Full;
    return Node;
  }
  if (Pass.Added) {
    return Node;
  }
  AML_NODE &Existing = Namespace->Nodes[Node];
  if (Existing.Kind == AML_NODE_KIND::Unresolved && Kind != AML_NODE_KIND::Unresolved) {
    Pass.Converted = Node;
    Pass.ConvertedFlags = Existing.Flags;
    Existing.Kind = Kind;
    Existing.Flags |= Flags;
    return Node;
  }
  Pass.Created = Kind == AML_NODE_KIND::Unresolved && Existing.Kind == AML_NODE_KIND::Unresolved;
  return Node;
}

/// The scope of a path past the root, which the loader never opens: one node
/// under the root whose name no name can match, so nothing resolves to it.
AML_NODE_INDEX NowhereNode(PASS &Pass) {
  AML_NODE_INDEX Node = CreateObject(Pass, AML_ROOT_NODE, 0, AML_NODE_KIND::Unresolved);
  if (Node != AML_NO_NODE) {
    Pass.Namespace->Nodes[Node].Flags |= AML_NODE_NOWHERE;
  }
  return Node;
}

/// The scope that the last segment of a path is created in. Scopes on the
/// way that the walk has not seen created become Unresolved nodes. AML_NO_NODE
/// for a path past the root, and when the index is full (Pass.Failure says so).
AML_NODE_INDEX ParentFor(PASS &Pass, CONST NAME_PATH &Path) {
  if (Path.Count == 1 && Path.Carets == 0 && !Path.Root) {
    return Pass.Scope; // the plain name nearly every object has
  }
  AML_NODE_INDEX Node = PathStart(Pass, Path);
  for (UINT32 Seg = 0; Seg + 1 < Path.Count && Node != AML_NO_NODE; Seg++) {
    Node = CreateObject(Pass, Node, ReadSeg(Pass.Code + Path.Segs + Seg * AML_NAME_SEG_SIZE),
                        AML_NODE_KIND::Unresolved);
  }
  return Node;
}

/// Kind of the object that a term of each own shape creates, from AmlShapeName on.
constexpr AML_NODE_KIND OBJECT_KINDS[] = {
    AML_NODE_KIND::Name,          AML_NODE_KIND::Device, AML_NODE_KIND::Processor,   AML_NODE_KIND::PowerResource,
    AML_NODE_KIND::Method,        AML_NODE_KIND::External, AML_NODE_KIND::Alias,     AML_NODE_KIND::BufferField,
    AML_NODE_KIND::BufferField,   AML_NODE_KIND::Mutex,  AML_NODE_KIND::Event,       AML_NODE_KIND::OperationRegion,
    AML_NODE_KIND::DataRegion,
};
static_assert(sizeof(OBJECT_KINDS) == AmlShapeCount - AmlShapeName);

AML_NODE_KIND KindOfTerm(UINT8 Shape, UINT16 Opcode) {
  constexpr UINT16 THERMAL_ZONE_OP = AML_EXT_OP_PREFIX << 8 | 0x85;
  return Opcode == THERMAL_ZONE_OP ? AML_NODE_KIND::ThermalZone : OBJECT_KINDS[Shape - AmlShapeName];
}

/// Whether an observer listens: never in the driver's walk, which carries no
/// observer code at all.
template <BOOLEAN Observed> BOOLEAN Watching(CONST PASS &Pass) {
  if constexpr (Observed) {
    return Pass.Walk->Visit != nullptr;
  } else {
    return false;
  }
}

__attribute__((noinline)) VOID Notify(CONST PASS &Pass, AML_WALK_EVENT Event, UINT16 Opcode, UINTN Start, UINTN End,
                                      UINTN NameOffset, AML_NODE_INDEX Node, UINT8 Operand = 0, BOOLEAN Call = false) {
  AML_WALK *Walk = Pass.Walk;
  AML_WALK_ITEM Item = {Event,  Operand, (Pass.NewFlags & AML_NODE_CONDITIONAL) != 0, Call, Pass.Created, Opcode,
                        Node,   Start,   End,                                         NameOffset, Pass.Depth};
  Walk->Visit(Walk->VisitContext, &Item);
}

/// The NewName of the term being decoded, Path already taken: opens, finds or
/// creates its node. FALSE when the term cannot stand.
BOOLEAN TakeNewName(PASS &Pass, CONST NAME_PATH &Path) {
  if (Pass.TermOpcode == AML_SCOPE_OP) {
    // The scope must exist; one that the walk did not see created (made by a
    // module-level If it stepped over, or by nothing) is opened as Unresolved.
    AML_NODE_INDEX Node = Resolve(Pass, Path, true);
    if (Node == AML_NO_NODE) {
      AML_NODE_INDEX Parent = ParentFor(Pass, Path);
      if (Parent == AML_NO_NODE) {
        Node = NowhereNode(Pass); // past the root: the loader skips the whole Scope
      } else {
        Node = CreateObject(Pass, Parent, LastSeg(Pass.Code, Path), AML_NODE_KIND::Unresolved);
        if (Node == AML_NO_NODE) {
          return false;
        }
      }
    }
    Pass.NewNode = Node;
    return Pass.Failure == FAILURE::None;
  }
  if (Path.Count == 0) {
    return false; // NullName names no object
  }
  AML_NODE_INDEX Parent = ParentFor(Pass, Path);
  if (Parent == AML_NO_NODE) {
    // Past the root no object is created; a body is read as one that never exists.
    Pass.NewNode = Pass.Failure == FAILURE::None ? NowhereNode(Pass) : AML_NO_NODE;
    Pass.Created = false;
    return Pass.Failure == FAILURE::None;
  }
  if (Pass.TermShape == AmlShapeAlias && Pass.RefNode == AML_NO_NODE) {
    return true; // an Alias of nothing creates nothing
  }
  UINT32 Seg = LastSeg(Pass.Code, Path);
  Pass.NewNode = CreateObject(Pass, Parent, Seg, KindOfTerm(Pass.TermShape, Pass.TermOpcode));
  if (Pass.NewNode == AML_NO_NODE) {
    return false;
  }
  AML_NODE &Node = Pass.Namespace->Nodes[Pass.NewNode];
  if (Pass.TermShape == AmlShapeAlias && Pass.Created && Pass.RefNode != AML_NO_NODE) {
    Node.Flags |= Pass.Namespace->Nodes[Pass.RefNode].Flags & (AML_NODE_CALLABLE | AML_NODE_ARGS_MASK);
  }

  AML_WALK *Walk = Pass.Walk;
  if (Pass.TermShape == AmlShapeName && Pass.Created &&
      (Node.Flags & (AML_NODE_CONDITIONAL | AML_NODE_NOWHERE)) == 0 && Seg == Walk->NameSeg && IsSimpleName(Path) &&
      !Walk->Declaration.Found) {
    Walk->Declaration = {true, Pass.NewNode, Pass.TermStart, Pass.NameOffset, Path.Next};
    Pass.Declared = true;
    // A data object cut off by the end of the code is a declaration that
    // does not fit, not code that loses step.
    UINTN Size = Walk->Size;
    INTN Operand = Path.Next < Size ? AmlIntegerOperandSize(Pass.Code[Path.Next]) : 0;
    if (Path.Next == Size || (Operand > 0 && Size - Path.Next - 1 < static_cast<UINTN>(Operand))) {
      Pass.Failure = FAILURE::CutOff;
      return false;
    }
  }
  return true;
}

/// A FieldList from Pos up to End: each named element creates a Field unit in the current scope.
template <BOOLEAN Observed> BOOLEAN TakeFieldList(PASS &Pass, UINT32 End) {
  CONST UINT8 *Code = Pass.Code;
  UINT32 Pos = Pass.Pos;
  while (Pos < End) {
    UINT32 Lead = Code[Pos];
    UINT32 Width = 0; // bytes of fixed data after the lead byte, for the unnamed elements
    if ((AML_BYTE_INFO.Info[Lead] & AML_BYTE_LEAD_CHAR) != 0) {
      if (End - Pos <= AML_NAME_SEG_SIZE || !IsNameSeg(Code + Pos)) {
        return false;
      }
      AML_NODE_INDEX Unit = CreateObject(Pass, Pass.Scope, ReadSeg(Code + Pos), AML_NODE_KIND::FieldUnit);
      if (Unit == AML_NO_NODE) {
        return false;
      }
      if (Watching<Observed>(Pass)) {
        Notify(Pass, AML_WALK_EVENT::FieldUnit, Pass.TermOpcode, Pos, Pos + AML_NAME_SEG_SIZE, Pos, Unit);
      }
      Pos += AML_NAME_SEG_SIZE - 1; // then the bit width, encoded as a PkgLength
      Lead = 0;
    }
    if (Lead == 0x00) {
      // NamedField's or ReservedField's width.
      if (++Pos == End) {
        return false;
      }
      Width = Code[Pos] >> 6;
    } else if (Lead == 0x01) {
      Width = 2; // AccessField: AccessType, AccessAttrib
    } else if (Lead == 0x03) {
      Width = 3; // ExtendedAccessField: AccessType, ExtendedAccessAttrib, AccessLength
    } else if (Lead == 0x02) {
      // ConnectField: a NameString, or a buffer of resource data.
      Pos++;
      if (Pos >= End) {
        return false;
      }
      if (Code[Pos] == 0x11) {
        Pos++;
        Pos = OpenPackage(Code, Pos, End);
        if (Pos == 0) {
          return false;
        }
      } else {
        NAME_PATH Path;
        if (!TakeNameString(Code, Pos, End, Path) || Path.Count == 0) {
          return false;
        }
        Pos = Path.Next;
      }
      continue;
    } else {
      return false;
    }
    if (End - Pos <= Width) {
      return false;
    }
    Pos += Width + 1;
  }
  Pass.Pos = Pos;
  return true;
}

/// The operand list of a call with the most arguments a method takes.
constexpr UINT64 SEVEN_TERMS = AmlOperands(AmlOperandTerm, AmlOperandTerm, AmlOperandTerm, AmlOperandTerm,
                                           AmlOperandTerm, AmlOperandTerm) |
                               static_cast<UINT64>(AmlOperandTerm) << (6 * AML_OPERAND_BITS);

/// What became of a namespace-level term.
enum class TERM : UINT8 {
  Lost,      ///< it does not decode: Pass.Failure says why, when it is not plain corruption
  Decoded,   ///< whole, up to Pass.Pos
  Enter,     ///< decoded up to its body, which Pass.BodyEnd ends and whose scope is Pass.NewNode
  Abandoned, ///< a name at Pass.Pos - 1 does not resolve: the loader drops the term there, with its object
};

/// The name in an operand position: what it resolves to, and whether it
/// calls. The loader drops the whole term at a name that resolves to nothing,
/// except inside CondRefOf, whose purpose that is.
template <BOOLEAN Observed>
TERM TakeOperandName(PASS &Pass, UINT32 Operand, UINT16 Opcode, UINT32 Limit, UINT32 &Args) {
  NAME_PATH Path;
  if (!TakeNameString(Pass.Code, Pass.Pos, Limit, Path)) {
    return TERM::Lost;
  }
  AML_NODE_INDEX Node = Resolve(Pass, Path, false);
  UINT8 Flags = Node != AML_NO_NODE ? Pass.Namespace->Nodes[Node].Flags : 0;
  BOOLEAN Call = Operand != AmlOperandSimpleName && (Flags & AML_NODE_CALLABLE) != 0;
  Args = Call ? Flags & AML_NODE_ARGS_MASK : 0;
  if (Watching<Observed>(Pass)) {
    Notify(Pass, AML_WALK_EVENT::Reference, Opcode, Pass.Pos, Path.Next, Pass.Pos, Node, static_cast<UINT8>(Operand),
           Call);
  }
  Pass.Pos = Path.Next;
  constexpr UINT16 COND_REF_OF_OP = AML_EXT_OP_PREFIX << 8 | 0x12;
  return Node == AML_NO_NODE && Opcode != COND_REF_OF_OP ? TERM::Abandoned : TERM::Decoded;
}

/// Decodes the namespace-level term at Pass.Pos, inside Pass.End, through the
/// grammar table. Bodies of namespace objects cannot open inside a term.
template <BOOLEAN Observed> __attribute__((noinline)) TERM DecodeTerm(PASS &Pass) {
  CONST UINT8 *CONST Code = Pass.Code;
  UINT32 Start = Pass.Pos;
  UINT32 Opcode = Code[Start];
  UINT32 Shape = AML_BYTE_INFO.Info[Opcode] & AML_BYTE_SHAPE_MASK;
  if (Shape == AmlShapeExtOp) {
    if (Pass.End - Start < 2 || Code[Start + 1] >= AML_EXT_OP_COUNT) {
      return TERM::Lost;
    }
    Opcode = AML_EXT_OP_PREFIX << 8 | Code[Start + 1];
    Shape = AML_EXT_OP_SHAPE.Shape[Code[Start + 1]];
    Pass.Pos += 2;
  } else if (Shape != AmlShapeNameString) {
    Pass.Pos++; // a bare name at namespace level is the term itself: a call, or a reference that does nothing
  }
  if (Shape == AmlShapeInvalid || Shape == AmlShapeExtOp) {
    return TERM::Lost;
  }
  Pass.TermStart = Start;
  Pass.TermOpcode = static_cast<UINT16>(Opcode);
  Pass.TermShape = static_cast<UINT8>(Shape);
  Pass.Created = false;
  Pass.Added = false;
  Pass.Converted = AML_NO_NODE;
  Pass.Declared = false;
  Pass.NewNode = AML_NO_NODE;
  Pass.RefNode = AML_NO_NODE;
  Pass.NameOffset = AML_WALK_NO_NAME;

  // Pending operand lists, with the opcode each belongs to and the end that
  // its operands must keep inside (its package's, once it opened one).
  UINT64 Pending[AML_WALK_MAX_OPERANDS];
  UINT32 Limits[AML_WALK_MAX_OPERANDS];
  UINT16 Opcodes[AML_WALK_MAX_OPERANDS];
  UINTN Count = 1;
  Pending[0] = AML_SHAPE_OPERANDS[Shape];
  Limits[0] = Pass.End;
  Opcodes[0] = static_cast<UINT16>(Opcode);

  while (Count != 0) {
    UINTN Level = Count - 1;
    UINT32 Operand = static_cast<UINT32>(Pending[Level]) & AML_OPERAND_MASK;
    Pending[Level] >>= AML_OPERAND_BITS;
    UINT32 Limit = Limits[Level];
    if (Operand == AmlOperandEnd) {
      Count--;
      continue;
    }
    if (Operand == AmlOperandSkipBody || Operand == AmlOperandEnterBody) {
      if (Pass.Pos > Limit) {
        return TERM::Lost; // the operands in front of the body ran past its package
      }
      BOOLEAN Block = Observed && Level == 0 && (Shape == AmlShapeIf || Shape == AmlShapeElse);
      if (Operand == AmlOperandEnterBody || Block) {
        // Scope, Device, ...: the body's objects go into the scope it names;
        // a module-level block (an observer walk only) keeps the scope.
        Pass.EnterConditional = Block;
        Pass.BodyEnd = Limit;
        if (Block) {
          Pass.NewNode = Pass.Scope;
        }
        return Pass.NewNode == AML_NO_NODE ? TERM::Lost : TERM::Enter;
      }
      Pass.Pos = Limit;
      continue;
    }
    if (Operand == AmlOperandFieldList) {
      if (Pass.Pos > Limit || !TakeFieldList<Observed>(Pass, Limit)) {
        return TERM::Lost;
      }
      continue;
    }
    if (Pass.Pos >= Limit) {
      return TERM::Lost; // every other operand takes at least one byte
    }

    switch (Operand) {
    case AmlOperandTerm:
    case AmlOperandSuperName:
    case AmlOperandSimpleName: {
      // Integer constants are most operands: no list of their own.
      INTN IntegerSize = AmlIntegerOperandSize(Code[Pass.Pos]);
      if (IntegerSize >= 0) {
        if (Limit - Pass.Pos - 1 < static_cast<UINT32>(IntegerSize)) {
          return TERM::Lost;
        }
        Pass.Pos += 1 + static_cast<UINT32>(IntegerSize);
        break;
      }
      UINT32 Byte = Code[Pass.Pos];
      UINT32 Inner = AML_BYTE_INFO.Info[Byte] & AML_BYTE_SHAPE_MASK;
      UINT64 Operands;
      if (Inner == AmlShapeNameString) {
        UINT32 Args;
        TERM Name = TakeOperandName<Observed>(Pass, Operand, Opcodes[Level], Limit, Args);
        if (Observed && Name == TERM::Abandoned && Shape == AmlShapeIf) {
          // The loader skips a block whose predicate it cannot evaluate (an observer walk only).
          Pass.Pos = Limits[0];
          return TERM::Decoded;
        }
        if (Name != TERM::Decoded || Args == 0) {
          if (Name != TERM::Decoded) {
            return Name;
          }
          break;
        }
        Operands = SEVEN_TERMS & ((1ULL << (AML_OPERAND_BITS * Args)) - 1); // the call's Args TermArgs
      } else {
        Pass.Pos++;
        if (Inner == AmlShapeExtOp) {
          if (Pass.Pos >= Limit || Code[Pass.Pos] >= AML_EXT_OP_COUNT) {
            return TERM::Lost;
          }
          Byte = AML_EXT_OP_PREFIX << 8 | Code[Pass.Pos];
          Inner = AML_EXT_OP_SHAPE.Shape[Code[Pass.Pos++]];
        }
        // A code block or an object of its own as an operand: the walk lost step.
        if (Inner < AmlShapeLeaf || Inner >= AmlShapeFirstOwnTerm) {
          return TERM::Lost;
        }
        Operands = AML_SHAPE_OPERANDS[Inner];
      }
      if (Count == AML_WALK_MAX_OPERANDS) {
        return TERM::Lost;
      }
      Pending[Count] = Operands;
      Limits[Count] = Limit;
      Opcodes[Count] = static_cast<UINT16>(Byte);
      Count++;
      break;
    }
    case AmlOperandNameRef:
    case AmlOperandNewName: {
      NAME_PATH Path;
      if (!TakeNameString(Code, Pass.Pos, Limit, Path)) {
        return TERM::Lost;
      }
      if (Operand == AmlOperandNewName) {
        Pass.NameOffset = Pass.Pos;
        if (!TakeNewName(Pass, Path)) {
          return TERM::Lost;
        }
      } else {
        if (Path.Count == 0) {
          return TERM::Lost;
        }
        // Only an Alias needs to know what it names: it is callable when its source is.
        if (Shape == AmlShapeAlias || Watching<Observed>(Pass)) {
          Pass.RefNode = Resolve(Pass, Path, false);
        }
        if (Watching<Observed>(Pass)) {
          Notify(Pass, AML_WALK_EVENT::Reference, Opcodes[Level], Pass.Pos, Path.Next, Pass.Pos, Pass.RefNode,
                 static_cast<UINT8>(Operand));
        }
      }
      Pass.Pos = Path.Next;
      break;
    }
    case AmlOperandPkgLength: {
      UINT32 PkgEnd = OpenPackage(Code, Pass.Pos, Limit);
      if (PkgEnd == 0) {
        return TERM::Lost;
      }
      Limits[Level] = PkgEnd;
      if ((Shape == AmlShapeIf || Shape == AmlShapeElse) && !(Observed && Pass.Walk->EnterBlocks)) {
        // Module-level code: what it creates depends on what it computes.
        Pass.Pos = PkgEnd;
        return TERM::Decoded;
      }
      break;
    }
    case AmlOperandString:
      while (Code[Pass.Pos] != 0) {
        if (++Pass.Pos == Limit) {
          return TERM::Lost;
        }
      }
      Pass.Pos++;
      break;
    case AmlOperandArgCount:
      if (Pass.Created) {
        // Only a Method is called: the loader reads the name of an External as a plain reference.
        AML_NODE &Node = Pass.Namespace->Nodes[Pass.NewNode];
        Node.Flags |= static_cast<UINT8>((Code[Pass.Pos] & AML_METHOD_ARG_COUNT_MASK) |
                                         (Node.Kind == AML_NODE_KIND::Method ? AML_NODE_CALLABLE : 0));
      }
      Pass.Pos++;
      break;
    default: {
      // Byte, Word, DWord, QWord data.
      UINT32 Size = 1U << (Operand - AmlOperandByte);
      if (Limit - Pass.Pos < Size) {
        return TERM::Lost;
      }
      Pass.Pos += Size;
      break;
    }
    }
  }
  return TERM::Decoded;
}

/// The loader drops a term at a name that does not resolve: the object the
/// term named is not created, and it is not the declaration sought.
VOID DropTerm(PASS &Pass) {
  // A Name's node is made as the loader meets its name, and stays, holding the
  // name with no value; other objects are made whole or not at all.
  if (Pass.TermShape != AmlShapeName && Pass.NewNode != AML_NO_NODE) {
    if (Pass.Added) {
      AmlNamespaceRemoveLast(Pass.Namespace, Pass.NewNode);
    } else if (Pass.Converted == Pass.NewNode) {
      Pass.Namespace->Nodes[Pass.Converted].Kind = AML_NODE_KIND::Unresolved;
      Pass.Namespace->Nodes[Pass.Converted].Flags = Pass.ConvertedFlags;
    }
  }
  if (Pass.Declared) {
    Pass.Walk->Declaration = {};
    Pass.Walk->Declaration.Node = AML_NO_NODE;
  }
  Pass.NewNode = AML_NO_NODE;
  Pass.Created = false;
}

/// The short road for the two objects that make up most of every table: a
/// Method, and a Name whose data is an integer or a string, both named by one
/// plain name segment. It does what the grammar table's lists for them do (a test walks
/// real tables both ways); anything else, or anything out of the ordinary, it
/// leaves to DecodeTerm. TRUE when it took the term.
BOOLEAN TakeMethodOrName(PASS &Pass) {
  CONST UINT8 *CONST Code = Pass.Code;
  UINT32 Start = Pass.Pos;
  UINT32 Pos = Start + 1;
  UINT32 End = Pass.End;
  UINT8 Flags = 0;
  AML_NODE_KIND Kind;
  UINT32 Next;
  if (Code[Start] == AML_METHOD_OP) {
    End = OpenPackage(Code, Pos, End);
    if (End == 0 || End - Pos <= AML_NAME_SEG_SIZE || !IsNameSeg(Code + Pos)) {
      return false;
    }
    Kind = AML_NODE_KIND::Method;
    Flags = AML_NODE_CALLABLE | (Code[Pos + AML_NAME_SEG_SIZE] & AML_METHOD_ARG_COUNT_MASK);
    Next = End;
  } else {
    if (End - Pos <= AML_NAME_SEG_SIZE || !IsNameSeg(Code + Pos)) {
      return false;
    }
    Next = Pos + AML_NAME_SEG_SIZE;
    UINT8 Data = Code[Next];
    INTN Size = AmlIntegerOperandSize(Data);
    if (Size >= 0) {
      if (End - Next - 1 < static_cast<UINT32>(Size)) {
        return false;
      }
      Next += 1 + static_cast<UINT32>(Size);
    } else if (Data == AML_STRING_PREFIX) {
      do {
        if (++Next == End) {
          return false;
        }
      } while (Code[Next] != 0);
      Next++;
    } else {
      return false;
    }
    Kind = AML_NODE_KIND::Name;
  }
  UINT32 Seg = ReadSeg(Code + Pos);
  Pass.TermStart = Start;
  AML_NODE_INDEX Node = CreateObject(Pass, Pass.Scope, Seg, Kind);
  if (Node == AML_NO_NODE) {
    return false; // full: DecodeTerm says so
  }
  AML_WALK *Walk = Pass.Walk;
  if (Pass.Created) {
    Pass.Namespace->Nodes[Node].Flags |= Flags;
  }
  if (Pass.Created && Kind == AML_NODE_KIND::Name && Seg == Walk->NameSeg && !Walk->Declaration.Found &&
      (Pass.Namespace->Nodes[Node].Flags & (AML_NODE_CONDITIONAL | AML_NODE_NOWHERE)) == 0) {
    Walk->Declaration = {true, Node, Start, Pos, Pos + AML_NAME_SEG_SIZE};
  }
  Pass.Pos = Next;
  return true;
}

/// The whole walk.
template <BOOLEAN Observed> EFI_STATUS WalkBodies(PASS &Pass) {
  BODY Bodies[AML_WALK_MAX_DEPTH];
  UINTN &Depth = Pass.Depth;
  UINTN BlockDepth = AML_WALK_MAX_DEPTH; // depth of the outermost module-level block entered

  for (;;) {
    if (Pass.Pos >= Pass.End) {
      if (Depth == 0) {
        return EFI_SUCCESS;
      }
      if (Watching<Observed>(Pass)) {
        Notify(Pass, AML_WALK_EVENT::LeaveBody, 0, Pass.End, Pass.End, AML_WALK_NO_NAME, Pass.Scope);
      }
      Depth--;
      Pass.End = Bodies[Depth].OuterEnd;
      Pass.Scope = Bodies[Depth].OuterScope;
      Pass.NewFlags = Bodies[Depth].OuterFlags;
      if (Observed && Depth == BlockDepth) {
        BlockDepth = AML_WALK_MAX_DEPTH;
      }
      continue;
    }

    UINT32 Start = Pass.Pos;
    Pass.Failure = FAILURE::None;
    TERM Term = TERM::Lost;
    if constexpr (!Observed) {
      // The driver's walk takes the common objects by a short road; an
      // observer's walk reads every term through the grammar table, and a test
      // holds the two to the same result.
      UINT8 Opcode = Pass.Code[Start];
      if ((Opcode == AML_METHOD_OP || Opcode == AML_NAME_OP) && TakeMethodOrName(Pass)) {
        continue;
      }
    }
    if (Term == TERM::Lost) {
      Term = DecodeTerm<Observed>(Pass);
    }
    if (Term == TERM::Enter && Depth == AML_WALK_MAX_DEPTH) {
      Term = TERM::Lost;
    }
    if (Term == TERM::Lost) {
      if (Pass.Failure == FAILURE::Full) {
        return EFI_OUT_OF_RESOURCES;
      }
      if (Pass.Failure == FAILURE::CutOff) {
        return EFI_BAD_BUFFER_SIZE;
      }
      if (!Observed || BlockDepth == AML_WALK_MAX_DEPTH) {
        return EFI_VOLUME_CORRUPTED;
      }
      // An observer walk goes on after a module-level block it cannot read.
      if (Watching<Observed>(Pass)) {
        Notify(Pass, AML_WALK_EVENT::Lost, 0, Pass.Pos, Bodies[BlockDepth].InnerEnd, AML_WALK_NO_NAME, Pass.Scope);
      }
      Depth = BlockDepth;
      BlockDepth = AML_WALK_MAX_DEPTH;
      Pass.Pos = Bodies[Depth].InnerEnd;
      Pass.End = Bodies[Depth].OuterEnd;
      Pass.Scope = Bodies[Depth].OuterScope;
      Pass.NewFlags = Bodies[Depth].OuterFlags;
      continue;
    }
    if (Term == TERM::Abandoned) {
      DropTerm(Pass);
    }
    if (Term != TERM::Enter) {
      if (Watching<Observed>(Pass)) {
        Notify(Pass, Term == TERM::Abandoned ? AML_WALK_EVENT::Abandoned : AML_WALK_EVENT::Object, Pass.TermOpcode,
               Start, Pass.Pos, Pass.NameOffset, Pass.NewNode);
      }
      continue;
    }
    if (Watching<Observed>(Pass)) {
      Notify(Pass, AML_WALK_EVENT::EnterBody, Pass.TermOpcode, Start, Pass.BodyEnd, Pass.NameOffset, Pass.NewNode);
    }
    if (Observed && Pass.EnterConditional && BlockDepth == AML_WALK_MAX_DEPTH) {
      BlockDepth = Depth;
    }
    Bodies[Depth] = {Pass.End, Pass.BodyEnd, Pass.Scope, Pass.NewFlags};
    Depth++;
    CONST AML_NODE &Scope = Pass.Namespace->Nodes[Pass.NewNode];
    Pass.NewFlags |= static_cast<UINT8>((Scope.Flags & AML_NODE_UNCERTAIN) |
                                        (Scope.Kind == AML_NODE_KIND::Unresolved ? AML_NODE_UNSEEN : 0) |
                                        (Pass.EnterConditional ? AML_NODE_CONDITIONAL : 0));
    Pass.End = Pass.BodyEnd;
    Pass.Scope = Pass.NewNode;
  }
}

} // namespace

namespace {

template <BOOLEAN Observed> EFI_STATUS WalkOnce(IN OUT AML_WALK *Walk) {
  Walk->FailOffset = 0;
  Walk->Declaration = {};
  Walk->Declaration.Node = AML_NO_NODE;
  AmlNamespaceReset(Walk->Namespace, Walk->Size);
  if (Walk->Size > AML_WALK_MAX_SIZE) {
    return EFI_VOLUME_CORRUPTED;
  }
  PASS Pass;
  Pass.Walk = Walk;
  Pass.Namespace = Walk->Namespace;
  Pass.Code = Walk->Code;
  Pass.Pos = 0;
  Pass.End = static_cast<UINT32>(Walk->Size);
  Pass.Scope = AML_ROOT_NODE;
  Pass.NewFlags = 0;
  Pass.Depth = 0;
  EFI_STATUS Status = WalkBodies<Observed>(Pass);
  Walk->FailOffset = Pass.Pos;
  return Status;
}

} // namespace

EFI_STATUS WalkAmlNamespace(IN OUT AML_WALK *Walk) { return WalkOnce<false>(Walk); }

EFI_STATUS ObserveAmlNamespace(IN OUT AML_WALK *Walk) { return WalkOnce<true>(Walk); }
