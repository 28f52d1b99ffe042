#include "UsbcDeclaration.h"

#include <algorithm>
#include <cstring>

#include "AmlDisplay.h"
#include "AmlGrammar.h"
#include "AmlNameObject.h"
#include "AmlNodeText.h"
#include "AmlWalkRecord.h"
#include "HexText.h"
#include "LittleEndian.h"

namespace {

constexpr UINTN NOT_AT = ~static_cast<UINTN>(0);

/// What the report reads the walk's record with.
struct VIEW {
  const AML_WALK_RECORD &Record;
  const AML_NAMESPACE &Namespace;
  UINT32 Seg;
  std::vector<UINTN> Occurrences; ///< code offsets of the four characters, in order
};

UINTN TableOffset(UINTN CodeOffset) { return EFI_ACPI_AML_CODE_OFFSET + CodeOffset; }

std::string At(UINTN CodeOffset) { return FormatHex(TableOffset(CodeOffset)); }

std::string Path(const VIEW &View, AML_NODE_INDEX Node) { return AmlNodePath(View.Namespace, Node); }

BOOLEAN Holds(const AML_WALK_ITEM &Item, UINTN Offset) { return Item.Start <= Offset && Offset < Item.End; }

/// The four characters that stand for the object an Object, EnterBody or
/// FieldUnit event names: the first occurrence from its NameString on, which
/// is its last segment unless a segment before it is USBC too.
UINTN NameAt(const VIEW &View, const AML_WALK_ITEM &Item) {
  UINTN From = Item.Event == AML_WALK_EVENT::FieldUnit ? Item.Start : Item.NameOffset;
  if (From == AML_WALK_NO_NAME || Item.Node == AML_NO_NODE || View.Namespace.Nodes[Item.Node].Seg != View.Seg) {
    return NOT_AT;
  }
  for (UINTN Offset : View.Occurrences) {
    if (Offset >= From && Offset < Item.End) {
      return Offset;
    }
  }
  return NOT_AT;
}

/// The module-level block that Node was created in, as the report names it, or empty.
std::string BlockOf(const VIEW &View, AML_NODE_INDEX Node) {
  if ((View.Namespace.Nodes[Node].Flags & AML_NODE_CONDITIONAL) == 0) {
    return "";
  }
  const AML_WALK_EVENT_RECORD *Created = CreatingEvent(View.Record, Node);
  const AML_WALK_EVENT_RECORD *Block = Created == nullptr ? nullptr : BlockAround(View.Record, Created->Item.Start);
  return Block == nullptr ? "a module-level block" : AmlBlockText(Block->Item.Opcode, TableOffset(Block->Item.Start));
}

/// The scope nearest the root above Node that the walk opened without seeing it created, or AML_NO_NODE.
AML_NODE_INDEX UnseenScope(const VIEW &View, AML_NODE_INDEX Node) {
  AML_NODE_INDEX Found = AML_NO_NODE;
  for (AML_NODE_INDEX Up = View.Namespace.Nodes[Node].Parent; Up != AML_ROOT_NODE;
       Up = View.Namespace.Nodes[Up].Parent) {
    if (View.Namespace.Nodes[Up].Kind == AML_NODE_KIND::Unseen) {
      Found = Up;
    }
  }
  return Found;
}

/// What creates the scope Unseen, which the walk opened without seeing it
/// created, and so when the objects inside it exist.
std::string WhatCreates(const VIEW &View, AML_NODE_INDEX Unseen) {
  std::string Scope = Path(View, Unseen);
  for (AML_NODE_INDEX Node = 1; Node < View.Namespace.Count; Node++) {
    if ((View.Namespace.Nodes[Node].Flags & AML_NODE_CONDITIONAL) != 0 &&
        View.Namespace.Nodes[Node].Kind != AML_NODE_KIND::Unseen && Path(View, Node) == Scope) {
      return Scope + " is created only by " + AmlNodeKindNoun(View.Namespace.Nodes[Node].Kind) + " inside " +
             BlockOf(View, Node) + ": it exists only if that block runs its body";
    }
  }
  if (!View.Record.EnterBlocks) {
    return Scope + " is created by nothing the walk reads (a module-level block it steps over, or nothing): it "
                   "may not exist";
  }
  return Scope + " is created by no object of the table before it: the loader skips the Scope";
}

/// Each object named USBC but Declared.
std::vector<USBC_OBJECT> OtherObjects(const VIEW &View, AML_NODE_INDEX Declared) {
  std::vector<USBC_OBJECT> Objects;
  for (AML_NODE_INDEX Node = 1; Node < View.Namespace.Count; Node++) {
    const AML_NODE &Entry = View.Namespace.Nodes[Node];
    if (Node == Declared || Entry.Seg != View.Seg || Entry.Kind == AML_NODE_KIND::Unseen) {
      continue;
    }
    const AML_WALK_EVENT_RECORD *Created = CreatingEvent(View.Record, Node);
    USBC_OBJECT Object{Path(View, Node), AmlNodeKindNoun(Entry.Kind), Created != nullptr,
                       Created == nullptr ? 0 : TableOffset(Created->Item.Start), BlockOf(View, Node), "", ""};
    AML_NODE_INDEX Unseen = UnseenScope(View, Node);
    if (Unseen != AML_NO_NODE) {
      Object.Condition = "only if its scope exists (" + WhatCreates(View, Unseen) + ")";
    }
    Object.Text = Object.Path + ", " + Object.Kind;
    if (Object.Located) {
      Object.Text += " at offset " + FormatHex(Object.Offset);
    }
    if (!Object.Block.empty()) {
      Object.Text += ", only if " + Object.Block + " runs its body";
    }
    if (!Object.Condition.empty()) {
      Object.Text += ", " + Object.Condition;
    }
    if (Entry.Kind == AML_NODE_KIND::Name) {
      Object.Text += ": not the declaration the driver writes (the first Name written USBC, \\USBC or ^USBC, outside "
                     "module-level blocks)";
    }
    Objects.push_back(Object);
  }
  return Objects;
}

/// What a name that resolves to Node is, for a line of the report: its path,
/// then its kind and what it means for the option.
std::string ResolvedPath(const VIEW &View, AML_NODE_INDEX Node) { return Path(View, Node); }
std::string ResolvedKind(const VIEW &View, AML_NODE_INDEX Node, AML_NODE_INDEX Declared) {
  if (Node == Declared) {
    return "the object the driver writes";
  }
  return AmlNodeKindNoun(View.Namespace.Nodes[Node].Kind) +
         (Declared == AML_NO_NODE ? "" : ", not the object the driver writes: the option does not reach it");
}

/// Fills in what Read's name resolves to, and its lines: Always is the object
/// the name resolves to whatever module-level blocks the loader runs; Maybe
/// the one it resolves to if they all run. DeclaredIn: the scope the
/// declaration's term stands in, or empty.
void DescribeRead(const VIEW &View, AML_NODE_INDEX Declared, const std::string &DeclaredIn, AML_NODE_INDEX Always,
                  AML_NODE_INDEX Maybe, USBC_READ &Read) {
  std::string Readers;
  for (UINTN Index = 0; Index < Read.Readers.size(); Index++) {
    Readers += (Index == 0 ? "" : Index + 1 == Read.Readers.size() ? " and " : ", ") + Read.Readers[Index];
  }
  std::string Where = Read.Scope + (DeclaredIn == Read.Scope ? ", where the declaration stands" : "");
  std::string Who = Read.Methods ? (Read.Readers.size() == 1 ? "method " : "methods ") + Readers +
                                       (Read.Readers.size() == 1 ? " reads" : " read") + " USBC as "
                                 : "namespace-level code at offset " + Readers + " names USBC as ";
  Read.Resolved = Always != AML_NO_NODE;
  std::string Text = "in " + Where + ", " + Who;
  if (Read.Resolved) {
    Read.Object = Path(View, Always);
    Read.Kind = AmlNodeKindNoun(View.Namespace.Nodes[Always].Kind);
    Read.Written = Always == Declared;
    Text += ResolvedPath(View, Always) + ", " + ResolvedKind(View, Always, Declared);
  } else {
    Text += Read.Methods ? "no object of this table: when the method runs, the name resolves to an object another "
                           "table loads, or the method fails"
                         : "no object: the loader drops the term there";
  }
  Read.Lines.push_back(Text);
  std::string Block = Maybe == AML_NO_NODE || Maybe == Always ? "" : BlockOf(View, Maybe);
  if (!Block.empty()) {
    Read.IfBlock = Block;
    Read.IfObject = Path(View, Maybe);
    Read.IfKind = AmlNodeKindNoun(View.Namespace.Nodes[Maybe].Kind);
    Read.Lines.push_back("if " + Block + " runs its body, " + (Read.Readers.size() == 1 ? "it gets " : "they get ") +
                         ResolvedPath(View, Maybe) + " instead, " + ResolvedKind(View, Maybe, Declared));
  }
}

enum class BODY_NAME_FORM { Single, Root, Parent, Path };

/// How the four characters at Offset in a method body, which the walk does
/// not decode, are written, by the byte in front of them: behind a RootChar,
/// behind ParentPrefixChar, inside a longer name (a name character,
/// DualNamePrefix, or the count of MultiNamePrefix in front), or a name of
/// one segment. The search rule applies only to the last.
BODY_NAME_FORM NameFormIn(const VIEW &View, UINTN Offset) {
  const UINT8 *Code = View.Record.Code;
  UINT8 Before = Code[Offset - 1];
  if (Before == AML_ROOT_CHAR) {
    return BODY_NAME_FORM::Root;
  }
  if (Before == AML_PARENT_PREFIX_CHAR) {
    return BODY_NAME_FORM::Parent;
  }
  BOOLEAN Longer = (AML_GRAMMAR_TABLES.ByteInfo[Before] & AML_CHAR_NAME) != 0 || Before == AML_DUAL_NAME_PREFIX ||
                   (Offset >= 2 && Code[Offset - 2] == AML_MULTI_NAME_PREFIX);
  return Longer ? BODY_NAME_FORM::Path : BODY_NAME_FORM::Single;
}

/// For every scope whose namespace-level code or methods name USBC, the
/// object the name resolves to. At namespace level that is what the walk
/// resolved it to where it stood; in a method body, which the walk does not
/// decode, it is the search rule for a single segment from the method, run on
/// the whole namespace, as a method runs after the table is loaded.
std::vector<USBC_READ> ReadsOfUsbc(const VIEW &View, AML_NODE_INDEX Declared) {
  std::string DeclaredIn;
  for (const AML_WALK_EVENT_RECORD &Event : View.Record.Events) {
    if (Declared != AML_NO_NODE && Event.Item.Event == AML_WALK_EVENT::Object && Event.Item.Node == Declared) {
      DeclaredIn = Path(View, Event.Scope);
      break;
    }
  }
  struct GROUP {
    USBC_READ Read;
    AML_NODE_INDEX Always;
    AML_NODE_INDEX Maybe;
  };
  std::vector<GROUP> Groups;
  auto Add = [&](BOOLEAN Methods, AML_NODE_INDEX Scope, AML_NODE_INDEX Always, AML_NODE_INDEX Maybe,
                 const std::string &Reader) {
    std::string ScopePath = Path(View, Scope);
    for (GROUP &Group : Groups) {
      if (Group.Read.Methods == Methods && Group.Read.Scope == ScopePath && Group.Always == Always &&
          Group.Maybe == Maybe) {
        if (Group.Read.Readers.back() != Reader) {
          Group.Read.Readers.push_back(Reader);
        }
        return;
      }
    }
    USBC_READ Read{};
    Read.Scope = ScopePath;
    Read.Methods = Methods;
    Read.Readers.push_back(Reader);
    Groups.push_back({Read, Always, Maybe});
  };
  const UINT8 Never = AML_NODE_GONE;
  std::vector<std::string> Paths; ///< methods that name USBC in a form the report does not resolve
  USBC_READ PathReads{};
  BOOLEAN HasPathReads = false;
  for (const AML_WALK_EVENT_RECORD &Event : View.Record.Events) {
    const AML_WALK_ITEM &Item = Event.Item;
    BOOLEAN LastSegment = Item.End >= AML_NAME_SEG_SIZE &&
                          std::find(View.Occurrences.begin(), View.Occurrences.end(), Item.End - AML_NAME_SEG_SIZE) !=
                              View.Occurrences.end();
    if (Item.Event == AML_WALK_EVENT::Reference && LastSegment) {
      Add(false, Event.Scope, Item.Node, Item.Node, At(Item.Start));
      continue;
    }
    if (Item.Event != AML_WALK_EVENT::Object || Item.Node == AML_NO_NODE ||
        View.Namespace.Nodes[Item.Node].Kind != AML_NODE_KIND::Method) {
      continue;
    }
    UINTN Own = NameAt(View, Item);
    for (UINTN Offset : View.Occurrences) {
      if (!Holds(Item, Offset) || Offset == Own || Offset <= Item.NameOffset) {
        continue;
      }
      AML_NODE_INDEX Method = Item.Node;
      AML_NODE_INDEX Parent = View.Namespace.Nodes[Method].Parent;
      switch (NameFormIn(View, Offset)) {
      case BODY_NAME_FORM::Single:
        Add(true, Parent, AmlNamespaceSearch(&View.Namespace, Method, View.Seg, Never | AML_NODE_CONDITIONAL),
            AmlNamespaceSearch(&View.Namespace, Method, View.Seg, Never), Path(View, Method));
        break;
      case BODY_NAME_FORM::Root:
        Add(true, Parent, AmlNamespaceChild(&View.Namespace, AML_ROOT_NODE, View.Seg, Never | AML_NODE_CONDITIONAL),
            AmlNamespaceChild(&View.Namespace, AML_ROOT_NODE, View.Seg, Never), Path(View, Method));
        break;
      case BODY_NAME_FORM::Parent: {
        // Each ^ goes up one scope from the method's own.
        AML_NODE_INDEX Up = Method;
        for (UINTN Back = Offset; Back > 0 && View.Record.Code[Back - 1] == AML_PARENT_PREFIX_CHAR; Back--) {
          Up = View.Namespace.Nodes[Up].Parent;
        }
        Add(true, Parent, AmlNamespaceChild(&View.Namespace, Up, View.Seg, Never | AML_NODE_CONDITIONAL),
            AmlNamespaceChild(&View.Namespace, Up, View.Seg, Never), Path(View, Method));
        break;
      }
      case BODY_NAME_FORM::Path:
        if (Paths.empty() || Paths.back() != Path(View, Method)) {
          Paths.push_back(Path(View, Method));
        }
        break;
      }
    }
  }
  if (!Paths.empty()) {
    USBC_READ Read{};
    Read.Methods = true;
    Read.Readers = Paths;
    std::string Names;
    for (UINTN Index = 0; Index < Paths.size(); Index++) {
      Names += (Index == 0 ? "" : Index + 1 == Paths.size() ? " and " : ", ") + Paths[Index];
    }
    Read.Lines.push_back((Paths.size() == 1 ? "method " + Names + " names" : "methods " + Names + " name") +
                         " USBC in a path of more than one segment, which the report does not resolve "
                         "(the walk does not decode method bodies)");
    PathReads = Read;
    HasPathReads = true;
  }
  std::vector<USBC_READ> Reads;
  for (GROUP &Group : Groups) {
    DescribeRead(View, Declared, DeclaredIn, Group.Always, Group.Maybe, Group.Read);
    Reads.push_back(Group.Read);
  }
  if (HasPathReads) {
    Reads.push_back(PathReads);
  }
  return Reads;
}

BOOLEAN InAbandonedTerm(const VIEW &View, UINTN Offset) {
  for (const AML_WALK_EVENT_RECORD &Event : View.Record.Events) {
    if (Event.Item.Event == AML_WALK_EVENT::Abandoned && Holds(Event.Item, Offset)) {
      return true;
    }
  }
  return false;
}

/// A Reference event that stores into Declared when the loader runs it.
BOOLEAN StoresInto(const VIEW &View, const AML_WALK_ITEM &Item, AML_NODE_INDEX Declared) {
  return Item.Event == AML_WALK_EVENT::Reference && Item.Node == Declared && Item.Operand == AmlOperandTarget &&
         !InAbandonedTerm(View, Item.Start);
}

/// What the loader does to the declaration: code that stores into it, a scope that may not exist.
std::vector<USBC_OCCURRENCE> LoadFacts(const VIEW &View, AML_NODE_INDEX Declared) {
  std::vector<USBC_OCCURRENCE> Facts;
  std::string Declaration = Path(View, Declared);
  AML_NODE_INDEX Unseen = UnseenScope(View, Declared);
  if (Unseen != AML_NO_NODE) {
    Facts.push_back({0, WhatCreates(View, Unseen) +
                            "; the declaration in it exists, and the update takes effect, "
                            "only if " +
                            Path(View, Unseen) + " does"});
  }
  // A module-level block before it that creates an object of the same path:
  // if the loader runs it, that object holds the name and the declaration is
  // passed over.
  const AML_WALK_EVENT_RECORD *Declaring = CreatingEvent(View.Record, Declared);
  for (AML_NODE_INDEX Node = 1; Node < View.Namespace.Count && Declaring != nullptr; Node++) {
    const AML_WALK_EVENT_RECORD *Created = CreatingEvent(View.Record, Node);
    std::string Block = BlockOf(View, Node);
    if (Node != Declared && !Block.empty() && Created != nullptr && Created->Item.Start < Declaring->Item.Start &&
        Path(View, Node) == Declaration) {
      Facts.push_back({TableOffset(Created->Item.Start),
                       "if " + Block + " runs its body, " + AmlNodeKindNoun(View.Namespace.Nodes[Node].Kind) +
                           " at offset " + At(Created->Item.Start) + " creates " + Declaration +
                           " first: the loader passes over the declaration the driver writes, and the update takes "
                           "no effect"});
    }
  }
  for (const AML_WALK_EVENT_RECORD &Event : View.Record.Events) {
    const AML_WALK_ITEM &Item = Event.Item;
    if (!StoresInto(View, Item, Declared)) {
      continue;
    }
    std::string Text = "namespace-level code stores into " + Declaration + " (the target of " +
                       AmlOpcodeText(Item.Opcode) + ")";
    const AML_WALK_EVENT_RECORD *Block = Item.Conditional ? BlockAround(View.Record, Item.Start) : nullptr;
    if (Block != nullptr) {
      Text += " inside " + AmlBlockText(Block->Item.Opcode, TableOffset(Block->Item.Start));
    }
    Text += Block != nullptr ? ": the loader overwrites the option if it runs that body"
                             : ": the loader overwrites the option each time it loads the table";
    Facts.push_back({TableOffset(Item.Start), Text});
  }
  return Facts;
}

/// The body of a method, as the walk steps over it.
std::string InMethodBody(const std::string &Method) {
  return "in the body of method " + Method + ": the driver does not search method bodies";
}

/// The innermost term or body around Offset that the walk reported; nullptr when none is.
const AML_WALK_EVENT_RECORD *TermAround(const VIEW &View, UINTN Offset) {
  const AML_WALK_EVENT_RECORD *Found = nullptr;
  for (const AML_WALK_EVENT_RECORD &Event : View.Record.Events) {
    AML_WALK_EVENT Kind = Event.Item.Event;
    if ((Kind == AML_WALK_EVENT::Object || Kind == AML_WALK_EVENT::EnterBody || Kind == AML_WALK_EVENT::Abandoned ||
         Kind == AML_WALK_EVENT::Skipped || Kind == AML_WALK_EVENT::Lost) &&
        Holds(Event.Item, Offset) && (Found == nullptr || Event.Item.Start >= Found->Item.Start)) {
      Found = &Event;
    }
  }
  return Found;
}

/// " (inside the module-level If ...: ...)" for an event in a block, or empty.
std::string InBlock(const VIEW &View, const AML_WALK_ITEM &Item) {
  const AML_WALK_EVENT_RECORD *Block = Item.Conditional ? BlockAround(View.Record, Item.Start) : nullptr;
  return Block == nullptr ? ""
                          : " (inside " + AmlBlockText(Block->Item.Opcode, TableOffset(Block->Item.Start)) +
                                ", which the driver does not search)";
}

/// What the occurrence at code offset Offset is; empty for one that another line of the report covers.
std::string DescribeOccurrence(const VIEW &View, UINTN Offset, AML_NODE_INDEX Declared) {
  const AML_WALK_RECORD &Record = View.Record;
  if (Record.Status == EFI_VOLUME_CORRUPTED && Offset >= Record.FailOffset) {
    return "in code the walk could not decode (it lost step at offset " + At(Record.FailOffset) + ")";
  }
  for (const AML_WALK_EVENT_RECORD &Event : Record.Events) {
    const AML_WALK_ITEM &Item = Event.Item;
    if (Item.Event == AML_WALK_EVENT::FieldUnit && Item.Start == Offset) {
      return CreatingEvent(Record, Item.Node) == &Event ? ""
                                                        : "a Field unit of the path of " + Path(View, Item.Node) +
                                                              ", which already exists" + InBlock(View, Item);
    }
    if (Item.Event == AML_WALK_EVENT::Reference && Holds(Item, Offset)) {
      if (Item.Operand == AmlOperandNameRef) {
        return (Item.Node == AML_NO_NODE ? std::string("a name of no object the walk has seen")
                                         : "a reference to " + Path(View, Item.Node)) +
               ", the name that " + AmlOpcodeText(Item.Opcode) + " takes as its operand" + InBlock(View, Item);
      }
      if (Item.Node == AML_NO_NODE) {
        return "a name that resolves to nothing where the loader reads it: the loader drops the term there" +
               InBlock(View, Item);
      }
      if (StoresInto(View, Item, Declared)) {
        return "";
      }
      return "a reference to " + Path(View, Item.Node) + (Item.Call ? ", a call" : "") +
             (Item.Operand == AmlOperandTarget ? ", stored into" : "") +
             " at namespace level" + InBlock(View, Item);
    }
  }
  for (const AML_WALK_EVENT_RECORD &Event : Record.Events) {
    if (Event.Item.Event == AML_WALK_EVENT::Ended && Offset > Event.Item.Start) {
      return "after the Return at offset " + At(Event.Item.Start) +
             " at namespace level, where the loader stops loading the table";
    }
  }
  const AML_WALK_EVENT_RECORD *Term = TermAround(View, Offset);
  if (Term == nullptr) {
    return Record.Status == EFI_VOLUME_CORRUPTED
               ? "in the object the walk was decoding when it lost step at offset " + At(Record.FailOffset)
               : "outside every term the walk reported";
  }
  const AML_WALK_ITEM &Item = Term->Item;
  if (Item.Event == AML_WALK_EVENT::Lost) {
    return "in a module-level block that the walk could not read from offset " + At(Item.Start);
  }
  if (Item.Event == AML_WALK_EVENT::Abandoned) {
    return "in the " + AmlOpcodeText(Item.Opcode) + " at offset " + At(Item.Start) +
           ", which the loader drops at a name that resolves to nothing, is taken, or names a scope that does not "
           "exist";
  }
  if (Item.Event == AML_WALK_EVENT::Skipped) {
    return IsBlockOpcode(Item.Opcode)
               ? "in " + AmlBlockText(Item.Opcode, TableOffset(Item.Start)) +
                     ", whose body the loader does not run: its predicate is a constant that fails"
               : "in the " + AmlOpcodeText(Item.Opcode) + " at offset " + At(Item.Start) +
                     ", which the loader skips whole: its name is taken, its scope does not exist, or Scope does "
                     "not open what it names";
  }
  if (Item.Event == AML_WALK_EVENT::Object && Record.Status == EFI_VOLUME_CORRUPTED && Item.End > Record.FailOffset) {
    return "in the object the walk was decoding when it lost step at offset " + At(Record.FailOffset);
  }
  if (IsBlockOpcode(Item.Opcode) && (Item.Event == AML_WALK_EVENT::EnterBody || Item.Node == AML_NO_NODE)) {
    return "in " + AmlBlockText(Item.Opcode, TableOffset(Item.Start)) +
           ": the driver does not search it, as an AML loader creates its objects only if it runs the body";
  }
  if (Item.Node == AML_NO_NODE) {
    return "inside the namespace-level " + AmlOpcodeText(Item.Opcode) + " at offset " + At(Item.Start) + " in " +
           Path(View, Term->Scope) + ", in its data, not as a name it looks up" + InBlock(View, Item);
  }
  std::string Object = Path(View, Item.Node);
  AML_NODE_KIND Kind = View.Namespace.Nodes[Item.Node].Kind;
  if (NameAt(View, Item) == Offset) {
    if (CreatingEvent(Record, Item.Node) == Term && Kind != AML_NODE_KIND::Unseen) {
      return ""; // an object of its own, listed as such
    }
    return (AmlOpcodeClass(Item.Opcode).Flags & AML_OP_SCOPE) != 0
               ? "a Scope that reopens " + Object + InBlock(View, Item)
               : "a second declaration of " + Object + ", which already exists: the loader does not create it" +
                     InBlock(View, Item);
  }
  if (Kind == AML_NODE_KIND::Method && Item.Event == AML_WALK_EVENT::Object) {
    return InMethodBody(Object) + InBlock(View, Item);
  }
  if (Kind == AML_NODE_KIND::Name && Item.Event == AML_WALK_EVENT::Object) {
    return "in the data of Name " + Object + ", which the walk steps over" +
           InBlock(View, Item);
  }
  return Item.Event == AML_WALK_EVENT::EnterBody
             ? "in the name of the scope " + Object
             : "in the operands of " + AmlNodeKindNoun(Kind) + " " + Object + InBlock(View, Item);
}

void DescribeData(const DSDT_TABLE &Table, USBC_DECLARATION &Declaration) {
  const UINT8 *Base = Table.Bytes.data();
  Declaration.OperandSize = -1;
  Declaration.DataInTable = Declaration.DataOffset < Table.Length;
  if (!Declaration.DataInTable) {
    Declaration.Encoding = "none: the table ends right after the name";
    Declaration.CutOff = true;
    return;
  }
  Declaration.DataByte = Base[Declaration.DataOffset];
  Declaration.OperandSize = AmlIntegerOperandSize(Declaration.DataByte);
  Declaration.Updatable = Declaration.OperandSize >= 0;
  Declaration.Encoding = DescribeAmlDataByte(Base + Declaration.DataOffset, Table.Length - Declaration.DataOffset);
  if (!Declaration.Updatable) {
    Declaration.Encoding += ", not an integer constant the driver updates";
    return;
  }
  Declaration.CutOff = Declaration.DataOffset + 1 + static_cast<UINTN>(Declaration.OperandSize) > Table.Length;
  if (!Declaration.CutOff) {
    const size_t Width = static_cast<size_t>(Declaration.OperandSize);
    Declaration.CurrentValue = Width == 0 ? Declaration.DataByte : ReadLe(Base, Declaration.DataOffset + 1, Width);
    Declaration.LoaderValue = DsdtIntegerBits(Table) == 32 ? Declaration.CurrentValue & 0xFFFFFFFFU
                                                           : Declaration.CurrentValue;
    Declaration.Truncated = Declaration.LoaderValue != Declaration.CurrentValue;
  }
}

/// Whether the walk that reads module-level blocks ended as the driver's: it
/// records more objects, so it may fill the namespace index where the
/// driver's walk does not.
BOOLEAN EndsAsTheDriver(const AML_WALK_RECORD &Direct, const AML_WALK_RECORD &Blocks) {
  return Direct.Status == Blocks.Status && Direct.Declaration.Found == Blocks.Declaration.Found &&
         Direct.Declaration.OpcodeOffset == Blocks.Declaration.OpcodeOffset;
}

} // namespace

USBC_DECLARATION DescribeUsbcDeclaration(DSDT_TABLE &Table) {
  USBC_DECLARATION Declaration{};
  UINT8 *Base = Table.Bytes.data();
  const UINT8 *Code = DsdtCode(Table);
  const UINTN Size = DsdtCodeSize(Table);
  const UINT32 Seg = ReadLe32(USBC_NAME, 0);
  // The driver's walk; then one that also reads module-level blocks, whose
  // record is the report's where it ends as the driver's.
  AML_WALK_RECORD Direct = RecordAmlWalk(Code, Size, Seg, false);
  AML_WALK_RECORD Blocks = RecordAmlWalk(Code, Size, Seg, true);
  const AML_WALK_RECORD &Record = EndsAsTheDriver(Direct, Blocks) ? Blocks : Direct;
  Declaration.Decoded = Direct.Status != EFI_VOLUME_CORRUPTED;
  Declaration.Full = Direct.Status == EFI_OUT_OF_RESOURCES;
  Declaration.FailOffset = TableOffset(Direct.FailOffset);

  VIEW View{Record, *Record.Namespace, Seg, {}};
  for (UINTN Offset = 0; Offset + AML_NAME_SEG_SIZE <= Size; Offset++) {
    if (std::memcmp(Code + Offset, USBC_NAME, AML_NAME_SEG_SIZE) == 0) {
      View.Occurrences.push_back(Offset);
    }
  }

  AML_OBJECT_INFO Info;
  Declaration.Found = !EFI_ERROR(FindAmlObject(DsdtCode(Table), Size, USBC_NAME, AML_OBJECT_KIND_NAME, &Info));
  AML_NODE_INDEX Declared = AML_NO_NODE;
  UINTN DeclaredName = NOT_AT;
  if (Declaration.Found) {
    Declaration.OpcodeOffset = static_cast<UINTN>(Info.OpcodePtr - Base);
    Declaration.NameOffset = static_cast<UINTN>(Info.NamePtr - Base);
    Declaration.DataOffset = static_cast<UINTN>(Info.DataPtr - Base);
    DeclaredName = Declaration.DataOffset - AML_NAME_SEG_SIZE - EFI_ACPI_AML_CODE_OFFSET;
    UINT8 Lead = Base[Declaration.NameOffset];
    Declaration.NameForm = Declaration.NameOffset + AML_NAME_SEG_SIZE == Declaration.DataOffset ? "plain"
                           : Lead == AML_ROOT_CHAR                                              ? "\\ root"
                                                                                                : "^ parent";
    if (Record.Declaration.Found && TableOffset(Record.Declaration.OpcodeOffset) == Declaration.OpcodeOffset) {
      Declared = Record.Declaration.Node;
      Declaration.Path = Path(View, Declared);
    }
    DescribeData(Table, Declaration);
  }

  Declaration.Objects = OtherObjects(View, Declared);
  if (Declaration.Decoded) {
    if (Declared != AML_NO_NODE) {
      Declaration.Load = LoadFacts(View, Declared);
    }
    Declaration.Reads = ReadsOfUsbc(View, Declared);
  }
  for (UINTN Offset : View.Occurrences) {
    if (Offset == DeclaredName) {
      continue;
    }
    std::string Text = DescribeOccurrence(View, Offset, Declared);
    if (!Text.empty()) {
      Declaration.Elsewhere.push_back({TableOffset(Offset), Text});
    }
  }
  return Declaration;
}
