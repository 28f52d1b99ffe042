#include "AdversarialShapes.h"

#include <algorithm>
#include <stdexcept>

#include "CorpusTable.h"

namespace {

constexpr uint8_t UNIT_BITS = 8;
constexpr size_t LEVELS_PER_SCOPE = 8; // bodies nested inside one Scope: far below any nesting limit

constexpr uint32_t SegOf(const char (&Name)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(Name[0])) | static_cast<uint32_t>(Name[1]) << 8 |
         static_cast<uint32_t>(Name[2]) << 16 | static_cast<uint32_t>(Name[3]) << 24;
}

void AppendUsbc(AML_BYTES &Code) { Code.insert(Code.end(), std::begin(USBC_DECLARATION), std::end(USBC_DECLARATION)); }

/// Objects left for the table after the predefined ones, the Name (USBC) and
/// Reserved others.
size_t Budget(const NAME_CHOOSER &Chooser, size_t Reserved) {
  return IndexCapacity() - Chooser.NextNode - 1 - Reserved;
}

// Objects of one kind, as many as the index holds up to Count, all in one hash
// chain though they sit in many Devices of the root (a parent holds only
// about 70 segments of any one chain), then References statements, each
// inside one of those Devices and naming one of its objects, so that every
// lookup runs the whole chain.
enum class CHAIN_OBJECT { FieldUnit, Name, Device };

struct CHAIN_DEVICE {
  uint32_t Seg;
  std::vector<uint32_t> Members;
};

constexpr size_t CHAIN_MEMBERS_PER_DEVICE = 1000; // more than a parent has: every one it has

AML_BYTES ChainMembers(CHAIN_OBJECT Kind, uint32_t RegionSeg, const std::vector<uint32_t> &Members) {
  AML_BYTES Body;
  if (Kind == CHAIN_OBJECT::FieldUnit) {
    AppendField(Body, AML_PATH{true, 0, {RegionSeg}}, Members, UNIT_BITS);
  }
  for (uint32_t Member : Members) {
    if (Kind == CHAIN_OBJECT::Name) {
      AppendNameInteger(Body, Member, 0);
    } else if (Kind == CHAIN_OBJECT::Device) {
      AppendDevice(Body, Member, {});
    }
  }
  return Body;
}

AML_BYTES ChainReferences(CHAIN_OBJECT Kind, const CHAIN_DEVICE &Device, size_t Count) {
  AML_BYTES Body;
  for (size_t Index = 0; Index < Count; ++Index) {
    const AML_PATH Member = SegPath(Device.Members[Index % Device.Members.size()]);
    if (Kind == CHAIN_OBJECT::Device) {
      AppendScope(Body, Member, {}); // a scope opened again, and nothing more
    } else {
      AppendObjectType(Body, Member);
    }
  }
  AML_BYTES Out;
  AppendScope(Out, SegPath(Device.Seg), Body);
  return Out;
}

AML_BYTES OneChain(NAME_CHOOSER &Chooser, CHAIN_OBJECT Kind, size_t Count, size_t References) {
  AML_BYTES Code;
  const uint32_t RegionSeg = SegOf("REG0");
  if (Kind == CHAIN_OBJECT::FieldUnit) {
    CreateNode(Chooser);
    AppendSystemMemoryRegion(Code, RegionSeg, 0x100000, 0x1000);
  }
  const uint32_t Chain = ChainOf(Chooser, AML_ROOT_NODE, SegOf("CHN0"));
  std::vector<CHAIN_DEVICE> Devices;
  size_t Created = 0;
  for (size_t Ordinal = 0; Created < Count; ++Ordinal) {
    const size_t Room = Budget(Chooser, 1);
    if (Room < 2) {
      break; // no room for a Device and one of its members
    }
    CHAIN_DEVICE Device{PlainSeg(Chooser, Ordinal), {}};
    const AML_NODE_INDEX Parent = CreateNode(Chooser);
    std::set<uint32_t> Taken;
    Device.Members =
        CollidingSegs(Chooser, Parent, Chain, std::min({CHAIN_MEMBERS_PER_DEVICE, Count - Created, Room - 1}), Taken);
    for (size_t Member = 0; Member < Device.Members.size(); ++Member) {
      CreateNode(Chooser);
    }
    if (Device.Members.empty()) {
      throw std::runtime_error("a parent with no segment of the chain");
    }
    Created += Device.Members.size();
    AppendDevice(Code, Device.Seg, ChainMembers(Kind, RegionSeg, Device.Members));
    Devices.push_back(Device);
  }
  for (size_t Index = 0; Index < Devices.size(); ++Index) {
    const size_t Share = References / Devices.size() + (Index < References % Devices.size() ? 1 : 0);
    const AML_BYTES Scope = ChainReferences(Kind, Devices[Index], Share);
    Code.insert(Code.end(), Scope.begin(), Scope.end());
  }
  if (Created != Count) {
    throw std::runtime_error("the index holds fewer objects of one chain than the shape needs");
  }
  CreateNode(Chooser);
  AppendUsbc(Code);
  return Code;
}

AML_BYTES FieldUnitChain(NAME_CHOOSER &Chooser) { return OneChain(Chooser, CHAIN_OBJECT::FieldUnit, 16140, 60000); }
AML_BYTES NameChain(NAME_CHOOSER &Chooser) { return OneChain(Chooser, CHAIN_OBJECT::Name, 16000, 20000); }
AML_BYTES ReopenedScopes(NAME_CHOOSER &Chooser) { return OneChain(Chooser, CHAIN_OBJECT::Device, 16140, 60000); }

// A platform's shape: \_SB.PCI0 holds bridges, each bridge devices with an
// _ADR and four Names of every data kind; the bridges, the devices and the
// Names are all chosen to land in one hash chain.
constexpr size_t BRIDGE_DEVICES = 40;
constexpr size_t DEVICE_NAMES = 4;

AML_BYTES OrdinaryDevice(NAME_CHOOSER &Chooser, uint32_t Seg, uint32_t Chain, uint32_t Address) {
  const AML_NODE_INDEX Self = CreateNode(Chooser);
  std::set<uint32_t> Taken{SegOf("_ADR")};
  const std::vector<uint32_t> Names = CollidingSegs(Chooser, Self, Chain, DEVICE_NAMES, Taken);
  if (Names.size() != DEVICE_NAMES) {
    throw std::runtime_error("too few names of one chain for a device");
  }
  AML_BYTES Body;
  CreateNode(Chooser);
  AppendNameInteger(Body, SegOf("_ADR"), Address);
  AppendNameInteger(Body, Names[0], 0x0F);
  AppendNameString(Body, Names[1], "PNP0C0D");
  AppendNameBuffer(Body, Names[2], {0x79, 0x00});
  AppendNamePackage(Body, Names[3], {0, 3, Address});
  for (size_t Name = 0; Name < Names.size(); ++Name) {
    CreateNode(Chooser);
  }
  AML_BYTES Out;
  AppendDevice(Out, Seg, Body);
  return Out;
}

AML_BYTES OrdinaryChain(NAME_CHOOSER &Chooser) {
  const AML_NODE_INDEX Pci = CreateNode(Chooser);
  const uint32_t Chain = ChainOf(Chooser, Pci, SegOf("BR00"));
  const size_t DeviceNodes = 2 + DEVICE_NAMES;
  std::set<uint32_t> BridgesTaken;
  const std::vector<uint32_t> Bridges =
      CollidingSegs(Chooser, Pci, Chain, Budget(Chooser, 0) / (1 + BRIDGE_DEVICES * DeviceNodes), BridgesTaken);
  AML_BYTES Root;
  for (uint32_t Bridge : Bridges) {
    const AML_NODE_INDEX Self = CreateNode(Chooser);
    std::set<uint32_t> Taken;
    const std::vector<uint32_t> Devices = CollidingSegs(Chooser, Self, Chain, BRIDGE_DEVICES, Taken);
    AML_BYTES Body;
    for (size_t Index = 0; Index < Devices.size(); ++Index) {
      const AML_BYTES Device = OrdinaryDevice(Chooser, Devices[Index], Chain, static_cast<uint32_t>(Index << 16));
      Body.insert(Body.end(), Device.begin(), Device.end());
    }
    AppendDevice(Root, Bridge, Body);
  }
  AML_BYTES SystemBus;
  AppendDevice(SystemBus, SegOf("PCI0"), Root);
  AML_BYTES Code;
  AppendScope(Code, AML_PATH{true, 0, {SegOf("_SB_")}}, SystemBus);
  CreateNode(Chooser);
  AppendUsbc(Code);
  return Code;
}

// Levels L1 … LCount, each a Device in the one before, written LEVELS_PER_SCOPE
// deep at a time inside a Scope of the path reached so far.
struct LEVELS {
  std::vector<uint32_t> Segs;
  std::vector<AML_NODE_INDEX> Nodes; // Nodes[0] the root, Nodes[I] level I
};

AML_BYTES NestedLevels(NAME_CHOOSER &Chooser, size_t Count, LEVELS &Levels) {
  Levels.Nodes.assign(1, AML_ROOT_NODE);
  for (size_t Level = 0; Level < Count; ++Level) {
    Levels.Segs.push_back(SegOf("L000") +
                          static_cast<uint32_t>((Level / 100) << 8 | (Level / 10 % 10) << 16 | (Level % 10) << 24));
    Levels.Nodes.push_back(CreateNode(Chooser));
  }
  AML_BYTES Code;
  for (size_t First = 0; First < Count; First += LEVELS_PER_SCOPE) {
    AML_BYTES Body;
    for (size_t Level = std::min(Count, First + LEVELS_PER_SCOPE); Level-- > First;) {
      AML_BYTES Outer;
      AppendDevice(Outer, Levels.Segs[Level], Body);
      Body.swap(Outer);
    }
    if (First == 0) {
      Code.insert(Code.end(), Body.begin(), Body.end());
    } else {
      AppendScope(Code, AML_PATH{true, 0, {Levels.Segs.begin(), Levels.Segs.begin() + First}}, Body);
    }
  }
  return Code;
}

/// Field units of the root that fill each of Chains with as many objects as
/// the index holds, none named by a segment in Taken.
void FillChains(NAME_CHOOSER &Chooser, AML_BYTES &Code, const std::vector<uint32_t> &Chains, std::set<uint32_t> Taken) {
  const uint32_t RegionSeg = SegOf("FILL");
  Taken.insert(RegionSeg);
  CreateNode(Chooser);
  AppendSystemMemoryRegion(Code, RegionSeg, 0x200000, 0x1000);
  const size_t Each = Budget(Chooser, 0) / Chains.size();
  std::vector<uint32_t> Units;
  for (uint32_t Chain : Chains) {
    for (uint32_t Seg : CollidingSegs(Chooser, AML_ROOT_NODE, Chain, Each, Taken)) {
      CreateNode(Chooser);
      Units.push_back(Seg);
    }
  }
  AppendField(Code, AML_PATH{true, 0, {RegionSeg}}, Units, 1);
}

std::vector<uint32_t> Distinct(std::vector<uint32_t> Chains) {
  std::sort(Chains.begin(), Chains.end());
  Chains.erase(std::unique(Chains.begin(), Chains.end()), Chains.end());
  return Chains;
}

// 253 nested Devices, then references from the deepest one to a Name of the
// root, each searched up every scope; the chain that each of those lookups
// runs is full of other objects.
constexpr size_t DEEP_LEVELS = 253;

AML_BYTES DeepSearch(NAME_CHOOSER &Chooser) {
  LEVELS Levels;
  AML_BYTES Code = NestedLevels(Chooser, DEEP_LEVELS, Levels);
  const uint32_t Target = SegOf("RTNM");
  CreateNode(Chooser);
  AppendNameInteger(Code, Target, 1);
  std::vector<uint32_t> Chains;
  for (AML_NODE_INDEX Scope : Levels.Nodes) {
    Chains.push_back(ChainOf(Chooser, Scope, Target));
  }
  FillChains(Chooser, Code, Distinct(Chains), {Target, Levels.Segs[0], SegOf("USBC")});
  AML_BYTES References;
  for (size_t Index = 0; Index < 20000; ++Index) {
    AppendObjectType(References, SegPath(Target));
  }
  AppendScope(Code, AML_PATH{true, 0, Levels.Segs}, References);
  CreateNode(Chooser);
  AppendUsbc(Code);
  return Code;
}

// 255 nested Devices, then paths of all 255 segments to the deepest: as
// NamePaths of ObjectType, or as Scope paths opened again. Each segment's
// lookup runs a chain full of other objects.
constexpr size_t LONG_PATH_LEVELS = 255;
constexpr size_t LONG_PATH_REFERENCES = 300;

AML_BYTES LongPaths(NAME_CHOOSER &Chooser, bool AsScopes) {
  LEVELS Levels;
  AML_BYTES Code = NestedLevels(Chooser, LONG_PATH_LEVELS, Levels);
  std::vector<uint32_t> Chains;
  for (size_t Level = 0; Level < LONG_PATH_LEVELS; ++Level) {
    Chains.push_back(ChainOf(Chooser, Levels.Nodes[Level], Levels.Segs[Level]));
  }
  FillChains(Chooser, Code, Distinct(Chains), {Levels.Segs[0], SegOf("USBC")});
  const AML_PATH Deepest{true, 0, Levels.Segs};
  AML_BYTES References;
  for (size_t Index = 0; Index < LONG_PATH_REFERENCES; ++Index) {
    if (AsScopes) {
      AppendScope(References, Deepest, {});
    } else {
      AppendObjectType(References, Deepest);
    }
  }
  // Inside the first level, as code of a scope: iasl takes a statement whose
  // result goes nowhere only there, and the paths are absolute.
  AppendScope(Code, SegPath(Levels.Segs[0]), References);
  CreateNode(Chooser);
  AppendUsbc(Code);
  return Code;
}

AML_BYTES LongNamePaths(NAME_CHOOSER &Chooser) { return LongPaths(Chooser, false); }
AML_BYTES LongScopePaths(NAME_CHOOSER &Chooser) { return LongPaths(Chooser, true); }

// Field units of the root up to the index's capacity with the Name (USBC)
// its last object, or one more, so that the Name finds the index full.
AML_BYTES IndexFilled(NAME_CHOOSER &Chooser, size_t Beyond) {
  AML_BYTES Code;
  const uint32_t RegionSeg = SegOf("REG0");
  CreateNode(Chooser);
  AppendSystemMemoryRegion(Code, RegionSeg, 0x100000, 0x1000);
  const size_t Room = Budget(Chooser, 0);
  std::vector<uint32_t> Units;
  for (size_t Ordinal = 0; Units.size() < Room + Beyond; ++Ordinal) {
    if (PlainSeg(Chooser, Ordinal) != RegionSeg) {
      Units.push_back(PlainSeg(Chooser, Ordinal));
    }
  }
  for (size_t Unit = 0; Unit < Units.size(); ++Unit) {
    CreateNode(Chooser);
  }
  AppendField(Code, AML_PATH{true, 0, {RegionSeg}}, Units, 1);
  CreateNode(Chooser);
  AppendUsbc(Code);
  return Code;
}

AML_BYTES IndexFull(NAME_CHOOSER &Chooser) { return IndexFilled(Chooser, 0); }
AML_BYTES IndexOverflow(NAME_CHOOSER &Chooser) { return IndexFilled(Chooser, 1); }

// As many Scopes as the index holds objects, each of a path that climbs past
// the root: the loader opens none of them.
AML_BYTES PastRoot(NAME_CHOOSER &Chooser) {
  AML_BYTES Code;
  const size_t Count = Budget(Chooser, 0) + 1;
  for (size_t Ordinal = 0; Ordinal < Count; ++Ordinal) {
    AppendScope(Code, AML_PATH{false, 1, {PlainSeg(Chooser, Ordinal)}}, {});
    ++Chooser.SkippedTerms;
  }
  CreateNode(Chooser);
  AppendUsbc(Code);
  return Code;
}

} // namespace

// clang-format off
const std::vector<ADVERSARIAL_SHAPE> ADVERSARIAL_SHAPES = {
    {"chain-field-units", "16,140 Field units in one hash chain, then 60,000 ObjectType references to them",
     FieldUnitChain},
    {"chain-names", "16,000 Names in one hash chain, then 20,000 ObjectType references to them", NameChain},
    {"chain-ordinary", "bridges of \\_SB.PCI0, their Devices and Names (integer, string, buffer, package) in one chain",
     OrdinaryChain},
    {"deep-search", "20,000 references searched up 253 nested Devices, each lookup's chain full", DeepSearch},
    {"long-namepaths", "300 ObjectType of a 255-segment path, each segment's chain full", LongNamePaths},
    {"long-scope-paths", "300 Scopes of a 255-segment path, each segment's chain full", LongScopePaths},
    {"reopened-scopes", "16,140 Devices in one hash chain, then 60,000 Scopes that open them again", ReopenedScopes},
    {"index-full", "Field units up to the index's 16,384 objects, the Name (USBC) the last", IndexFull},
    {"index-overflow", "one Field unit more: the Name (USBC) is object 16,385", IndexOverflow},
    {"past-root", "16,374 Scopes of paths past the root (^NAME at the root)", PastRoot},
};
// clang-format on
