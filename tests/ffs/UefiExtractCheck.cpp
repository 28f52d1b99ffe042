// Checks a firmware volume with UEFITool's UEFIExtract, an independent
// reader: its "report" table and the per-item info.txt and body.bin of its
// "all" dump must show exactly the files expected, with valid checksums, the
// parsed dependency expressions, the TE header of the PEI module, and image
// section bodies byte-identical to the images. UEFIExtract exits 0 whatever
// it finds, so everything here is read from what it prints and writes.
//
//   UefiExtractCheck --uefiextract EXE --work DIR --volume FV
//                    --version-string TEXT --build-number N
//                    [--damage header|data|volume|every-header-byte]
//                    { --file GUID --kind peim|driver --ui NAME --image PATH
//                      --ffs PATH --depex TRUE|GUID [--depex GUID]...
//                      [--rebased-to ADDRESS] }...
//
// With --damage the check runs on a copy with one bit flipped (in the first
// file's header, in its data, or in the volume header) and passes only when
// that damage makes the check fail through UEFIExtract's own complaint;
// every-header-byte flips each header byte of the volume and its files in
// turn, and each flip must make the check fail. --rebased-to says that the
// file's TE image was rebased for its header at ADDRESS ("FfsPackage
// rebase"): its ImageBase then differs from the image file's, nothing else.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "FileInput.h"
#include "FileOutput.h"
#include "HexText.h"
#include "LittleEndian.h"

namespace fs = std::filesystem;

namespace {

// The one message that UEFIExtract prints for every volume that is not the
// top of a flash image.
const char *const ALLOWED_MESSAGE = "parse: not a single Volume Top File is found, the image may be corrupted";
const char *const FFS2_GUID = "8C8CE578-8A3D-4F1C-9935-896185C32DD3";

constexpr size_t VOLUME_HEADER_SIZE = 72;
constexpr size_t FFS_HEADER_SIZE = 24;
constexpr size_t TE_HEADER_SIZE = 40;

struct EXPECTED_FILE {
  std::string Guid;
  std::string Kind;
  std::string Ui;
  std::string Image;
  std::string Ffs;
  std::vector<std::string> Depex;
  uint64_t RebasedTo = 0;  // TE header address the image was rebased for, 0 if not
};

struct OPTIONS {
  std::string UefiExtract;
  std::string Work;
  std::string Volume;
  std::string Version;
  std::string BuildNumber;
  std::string Damage;
  std::vector<EXPECTED_FILE> Files;
};

using PROBLEMS = std::vector<std::string>;
using BYTES = std::vector<unsigned char>;

/// Empty for a file UEFIExtract did not write: the checks that need one report it missing.
BYTES ReadBytes(const fs::path &Path) {
  BYTES Bytes;
  std::string Error;
  ReadWholeFile(Path.string(), Bytes, Error);
  return Bytes;
}

std::string ReadText(const fs::path &Path) {
  const BYTES Bytes = ReadBytes(Path);
  return std::string(Bytes.begin(), Bytes.end());
}

std::vector<std::string> Lines(const std::string &Text) {
  std::vector<std::string> Result;
  std::istringstream Stream(Text);
  std::string Line;
  while (std::getline(Stream, Line)) {
    if (!Line.empty() && Line.back() == '\r') {
      Line.pop_back();
    }
    Result.push_back(Line);
  }
  return Result;
}

std::string Trim(const std::string &Text) {
  const size_t First = Text.find_first_not_of(' ');
  if (First == std::string::npos) {
    return "";
  }
  return Text.substr(First, Text.find_last_not_of(' ') - First + 1);
}

// info.txt: "Key: value" lines; a key with an empty value collects the
// lines that follow it (the parsed dependency expression) up to the next
// key.
std::map<std::string, std::string> ReadInfo(const fs::path &Path, PROBLEMS &Problems) {
  std::map<std::string, std::string> Info;
  if (!fs::exists(Path)) {
    Problems.push_back("UEFIExtract wrote no " + Path.string());
    return Info;
  }
  std::string Open;
  for (const std::string &Line : Lines(ReadText(Path))) {
    const size_t Colon = Line.find(": ");
    const bool Key = Colon != std::string::npos || (!Line.empty() && Line.back() == ':');
    if (Key && !(Open == "Parsed expression" && Line.rfind("PUSH", 0) == 0)) {
      const std::string Name = Line.substr(0, Colon == std::string::npos ? Line.size() - 1 : Colon);
      const std::string Value = Colon == std::string::npos ? "" : Line.substr(Colon + 2);
      // "Type" comes twice, the item kind and then the type byte: the last
      // one stays.
      Info[Name] = Value;
      Open = Value.empty() ? Name : "";
    } else if (!Open.empty() && !Line.empty()) {
      Info[Open] += (Info[Open].empty() ? "" : "\n") + Line;
    }
  }
  return Info;
}

void Expect(const std::map<std::string, std::string> &Info, const std::string &Where, const std::string &Key,
            const std::string &Value, PROBLEMS &Problems) {
  const auto Found = Info.find(Key);
  if (Found == Info.end()) {
    Problems.push_back(Where + ": UEFIExtract gives no \"" + Key + "\"");
  } else if (Found->second != Value) {
    Problems.push_back(Where + ": \"" + Key + "\" is \"" + Found->second + "\", expected \"" + Value + "\"");
  }
}

// A checksum line reads "XXh, valid" or "XXh, invalid, should be YYh".
void ExpectValid(const std::map<std::string, std::string> &Info, const std::string &Where, const std::string &Key,
                 PROBLEMS &Problems) {
  const auto Found = Info.find(Key);
  if (Found == Info.end()) {
    Problems.push_back(Where + ": UEFIExtract gives no \"" + Key + "\"");
    return;
  }
  const std::string &Value = Found->second;
  const std::string Suffix = ", valid";
  if (Value.size() < Suffix.size() || Value.compare(Value.size() - Suffix.size(), Suffix.size(), Suffix) != 0) {
    Problems.push_back(Where + ": " + Key + " " + Value);
  }
}

std::string Quote(const std::string &Text) {
  std::string Quoted = "'";
  for (const char Character : Text) {
    Quoted += Character == '\'' ? std::string("'\\''") : std::string(1, Character);
  }
  return Quoted + "'";
}

// Runs UEFIExtract in Directory on Image and takes every line that it prints
// other than the allowed one as a problem.
void RunUefiExtract(const OPTIONS &Options, const fs::path &Directory, const std::string &Image,
                    const std::string &Mode, PROBLEMS &Problems) {
  const fs::path Output = Directory / (Mode + ".out");
  const std::string Command = "cd " + Quote(Directory.string()) + " && " + Quote(Options.UefiExtract) + " " +
                              Quote(Image) + " " + Mode + " > " + Quote(Output.string()) + " 2>&1";
  if (std::system(Command.c_str()) == -1) {
    Problems.push_back("cannot run " + Options.UefiExtract);
    return;
  }
  for (const std::string &Line : Lines(ReadText(Output))) {
    if (!Line.empty() && Line != ALLOWED_MESSAGE) {
      Problems.push_back("UEFIExtract " + Mode + ": " + Line);
    }
  }
}

struct FILE_KIND {
  const char *FileSubtype;
  const char *TypeByte;
  const char *DepexSubtype;
  const char *ImageSubtype;
};

FILE_KIND KindOf(const EXPECTED_FILE &File) {
  if (File.Kind == "peim") {
    return {"PEI module", "06h", "PEI dependency", "TE image"};
  }
  return {"DXE driver", "07h", "DXE dependency", "PE32 image"};
}

// The report table: the volume, then each file followed by its four
// sections in order, then at most the free space. Nothing else.
void CheckReport(const OPTIONS &Options, const fs::path &Report, PROBLEMS &Problems) {
  std::vector<std::string> Expected = {"Image|UEFI", std::string("Volume|FFSv2|- ") + FFS2_GUID};
  for (const EXPECTED_FILE &File : Options.Files) {
    const FILE_KIND Kind = KindOf(File);
    Expected.push_back(std::string("File|") + Kind.FileSubtype + "|-- " + File.Guid + " | " + File.Ui);
    Expected.push_back(std::string("Section|") + Kind.DepexSubtype + "|--- " + Kind.DepexSubtype + " section");
    Expected.push_back(std::string("Section|") + Kind.ImageSubtype + "|--- " + Kind.ImageSubtype + " section");
    Expected.push_back("Section|UI|--- UI section");
    Expected.push_back("Section|Version|--- Version section");
  }
  std::vector<std::string> Found;
  const std::vector<std::string> ReportLines = Lines(ReadText(Report));
  for (size_t Index = 1; Index < ReportLines.size(); Index++) {
    // Type | Subtype | Base | Size | CRC32 | Name (the name may hold " | ").
    std::vector<std::string> Columns;
    std::string Rest = ReportLines[Index];
    for (int Column = 0; Column < 5; Column++) {
      const size_t Bar = Rest.find('|');
      if (Bar == std::string::npos) {
        break;
      }
      Columns.push_back(Trim(Rest.substr(0, Bar)));
      Rest = Rest.substr(Bar + 1);
    }
    if (Columns.size() < 5) {
      continue;
    }
    const std::string Name = Trim(Rest);
    std::string Row = Columns[0] + "|" + Columns[1];
    if (Columns[0] == "Volume" || Columns[0] == "File" || Columns[0] == "Section") {
      Row += "|" + Name;
    }
    Found.push_back(Row);
  }
  if (!Found.empty() && Found.back() == "Free space|") {
    Found.pop_back();
  }
  if (ReportLines.empty()) {
    Problems.push_back("UEFIExtract wrote no report " + Report.string());
    return;
  }
  if (Found != Expected) {
    std::string Text = "report rows differ; found:";
    for (const std::string &Row : Found) {
      Text += "\n    " + Row;
    }
    Text += "\n  expected:";
    for (const std::string &Row : Expected) {
      Text += "\n    " + Row;
    }
    Problems.push_back(Text);
  }
}

std::string ExpectedDepex(const EXPECTED_FILE &File) {
  if (File.Depex.size() == 1 && File.Depex[0] == "TRUE") {
    return "TRUE\nEND";
  }
  std::string Text;
  for (size_t Index = 0; Index < File.Depex.size(); Index++) {
    Text += "PUSH " + File.Depex[Index] + "\n";
    if (Index > 0) {
      Text += "AND\n";
    }
  }
  return Text + "END";
}

// UEFIExtract's form of a number: hex digits and "h".
std::string UefiExtractHex(uint64_t Value) { return HexDigits(Value) + "h"; }

// The image as the file should hold it: rebased, ImageBase (TE offset 16)
// is the header address less StrippedSize - 40.
BYTES ExpectedImage(const EXPECTED_FILE &File) {
  BYTES Image = ReadBytes(File.Image);
  if (File.RebasedTo != 0 && Image.size() >= 24) {
    const uint64_t Base = File.RebasedTo - (ReadLe16(Image.data(), 6) - 40u);
    WriteLe64(Image.data(), 16, Base);
  }
  return Image;
}

// What UEFIExtract must read from the PEI module's TE header: the values in
// the image file, and the module's design (IA32, boot-service-driver
// subsystem, one section, entry at the base of code, image base 0 unless
// rebased for a place in flash).
void CheckTeHeader(const std::map<std::string, std::string> &Info, const std::string &Where, const BYTES &Image,
                   uint64_t RebasedTo, PROBLEMS &Problems) {
  if (Image.size() < TE_HEADER_SIZE) {
    Problems.push_back(Where + ": the image file holds no whole TE header");
    return;
  }
  Expect(Info, Where, "Signature", "5A56h", Problems);
  Expect(Info, Where, "Machine type", "x86", Problems);
  Expect(Info, Where, "Number of sections", "1", Problems);
  Expect(Info, Where, "Subsystem", "0Bh", Problems);
  const uint32_t StrippedSize = ReadLe16(Image.data(), 6);
  Expect(Info, Where, "Stripped size", UefiExtractHex(StrippedSize) + " (" + std::to_string(StrippedSize) + ")",
         Problems);
  Expect(Info, Where, "Base of code", UefiExtractHex(ReadLe32(Image.data(), 12)), Problems);
  Expect(Info, Where, "Address of entry point", UefiExtractHex(ReadLe32(Image.data(), 12)), Problems);
  const uint64_t Adjust = StrippedSize - 40;
  Expect(Info, Where, "Image base", UefiExtractHex(RebasedTo == 0 ? 0 : RebasedTo - Adjust), Problems);
  Expect(Info, Where, "Adjusted image base", UefiExtractHex(RebasedTo == 0 ? Adjust : RebasedTo), Problems);
}

void CheckBody(const fs::path &Body, const BYTES &Expected, const std::string &Reference, const std::string &Where,
               PROBLEMS &Problems) {
  if (!fs::exists(Body) || ReadBytes(Body) != Expected) {
    Problems.push_back(Where + ": extracted body differs from " + Reference);
  }
}

void CheckDump(const OPTIONS &Options, const fs::path &Dump, PROBLEMS &Problems) {
  const fs::path VolumeDir = Dump / (std::string("0 ") + FFS2_GUID);
  const auto Volume = ReadInfo(VolumeDir / "info.txt", Problems);
  Expect(Volume, "volume", "FileSystem GUID", FFS2_GUID, Problems);
  Expect(Volume, "volume", "Erase polarity", "1", Problems);
  Expect(Volume, "volume", "Revision", "2", Problems);
  ExpectValid(Volume, "volume", "Checksum", Problems);

  for (size_t Index = 0; Index < Options.Files.size(); Index++) {
    const EXPECTED_FILE &File = Options.Files[Index];
    const FILE_KIND Kind = KindOf(File);
    const fs::path FileDir = VolumeDir / (std::to_string(Index) + " " + File.Ui);
    const std::string Where = File.Ui;
    const auto Info = ReadInfo(FileDir / "info.txt", Problems);
    Expect(Info, Where, "File GUID", File.Guid, Problems);
    Expect(Info, Where, "Type", Kind.TypeByte, Problems);
    Expect(Info, Where, "Attributes", "40h", Problems);
    Expect(Info, Where, "State", "F8h", Problems);
    ExpectValid(Info, Where, "Header checksum", Problems);
    ExpectValid(Info, Where, "Data checksum", Problems);
    // The deliverable .ffs is the file in the volume, byte for byte.
    BYTES InVolume = ReadBytes(FileDir / "header.bin");
    const BYTES Body = ReadBytes(FileDir / "body.bin");
    InVolume.insert(InVolume.end(), Body.begin(), Body.end());
    if (InVolume != ReadBytes(File.Ffs)) {
      Problems.push_back(Where + ": file in the volume differs from " + File.Ffs);
    }

    const std::string Depex = Where + " depex";
    const fs::path DepexDir = FileDir / (std::string("0 ") + Kind.DepexSubtype + " section");
    const auto DepexInfo = ReadInfo(DepexDir / "info.txt", Problems);
    Expect(DepexInfo, Depex, "Parsed expression", ExpectedDepex(File), Problems);

    const std::string ImageWhere = Where + " image";
    const fs::path ImageDir = FileDir / (std::string("1 ") + Kind.ImageSubtype + " section");
    const auto ImageInfo = ReadInfo(ImageDir / "info.txt", Problems);
    if (File.Kind == "peim") {
      CheckTeHeader(ImageInfo, ImageWhere, ReadBytes(File.Image), File.RebasedTo, Problems);
    } else {
      Expect(ImageInfo, ImageWhere, "Machine type", "x86-64", Problems);
      Expect(ImageInfo, ImageWhere, "Subsystem", "000Bh", Problems);
    }
    CheckBody(ImageDir / "body.bin", ExpectedImage(File), File.Image, ImageWhere, Problems);

    const auto Ui = ReadInfo(FileDir / "2 UI section" / "info.txt", Problems);
    Expect(Ui, Where + " UI", "Text", File.Ui, Problems);
    const auto Version = ReadInfo(FileDir / "3 Version section" / "info.txt", Problems);
    Expect(Version, Where + " version", "Build number", Options.BuildNumber, Problems);
    Expect(Version, Where + " version", "Version string", Options.Version, Problems);
  }
}

PROBLEMS CheckVolume(const OPTIONS &Options, const BYTES &Volume) {
  PROBLEMS Problems;
  const fs::path Work = Options.Work;
  fs::remove_all(Work);
  for (const char *Mode : {"report", "all"}) {
    const fs::path Directory = Work / Mode;
    fs::create_directories(Directory);
    std::string Error;
    if (!WriteFileAtomically((Directory / "volume.fv").string(), Volume, Error)) {
      Problems.push_back(Error);
      continue;
    }
    RunUefiExtract(Options, Directory, "volume.fv", Mode, Problems);
  }
  CheckReport(Options, Work / "report" / "volume.fv.report.txt", Problems);
  CheckDump(Options, Work / "all" / "volume.fv.dump", Problems);
  return Problems;
}

struct DAMAGE {
  const char *Name;
  size_t Offset;       // of the flipped byte in the volume
  const char *Report;  // what UEFIExtract must say about it
};

bool ParseOptions(int Count, char **Arguments, OPTIONS &Options) {
  for (int Index = 1; Index + 1 < Count; Index += 2) {
    const std::string Name = Arguments[Index];
    const std::string Value = Arguments[Index + 1];
    EXPECTED_FILE *File = Options.Files.empty() ? nullptr : &Options.Files.back();
    if (Name == "--uefiextract") Options.UefiExtract = Value;
    else if (Name == "--work") Options.Work = Value;
    else if (Name == "--volume") Options.Volume = Value;
    else if (Name == "--version-string") Options.Version = Value;
    else if (Name == "--build-number") Options.BuildNumber = Value;
    else if (Name == "--damage") Options.Damage = Value;
    else if (Name == "--file") Options.Files.push_back(EXPECTED_FILE{Value, "", "", "", "", {}, 0});
    else if (File == nullptr) return false;
    else if (Name == "--kind") File->Kind = Value;
    else if (Name == "--ui") File->Ui = Value;
    else if (Name == "--image") File->Image = Value;
    else if (Name == "--ffs") File->Ffs = Value;
    else if (Name == "--depex") File->Depex.push_back(Value);
    else if (Name == "--rebased-to") File->RebasedTo = std::strtoull(Value.c_str(), nullptr, 0);
    else return false;
  }
  if (Count % 2 == 0 || Options.UefiExtract.empty() || Options.Work.empty() || Options.Volume.empty() ||
      Options.Files.empty()) {
    return false;
  }
  for (const EXPECTED_FILE &File : Options.Files) {
    if ((File.Kind != "peim" && File.Kind != "driver") || File.Ui.empty() || File.Image.empty() ||
        File.Ffs.empty() || File.Depex.empty()) {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int Count, char **Arguments) {
  OPTIONS Options;
  if (!ParseOptions(Count, Arguments, Options)) {
    std::fprintf(stderr, "UefiExtractCheck: bad arguments (see the comment at the top of UefiExtractCheck.cpp)\n");
    return 2;
  }
  BYTES Volume = ReadBytes(Options.Volume);
  if (Volume.size() < VOLUME_HEADER_SIZE + FFS_HEADER_SIZE) {
    std::fprintf(stderr, "UefiExtractCheck: %s is too short to be the volume\n", Options.Volume.c_str());
    return 1;
  }

  if (Options.Damage.empty()) {
    const PROBLEMS Problems = CheckVolume(Options, Volume);
    for (const std::string &Problem : Problems) {
      std::printf("FAIL %s\n", Problem.c_str());
    }
    if (Problems.empty()) {
      std::printf("UEFIExtract reads %zu file(s) as expected in %s\n", Options.Files.size(), Options.Volume.c_str());
    }
    return Problems.empty() ? 0 : 1;
  }

  // Bits flipped: a byte of the first file's name, a byte 64 bytes into its
  // data (inside its image section), and the volume header's reserved byte.
  const size_t FirstFile = VOLUME_HEADER_SIZE;
  const DAMAGE Damages[] = {
      {"header", FirstFile + 5, "invalid header checksum"},
      {"data", FirstFile + FFS_HEADER_SIZE + 64, "invalid data checksum"},
      {"volume", 54, "volume header checksum is invalid"},
  };
  if (Options.Damage == "every-header-byte") {
    // Each byte of the volume header and of every file header, one at a
    // time: no flipped bit may pass the check.
    std::vector<size_t> Offsets;
    for (size_t Offset = 0; Offset < VOLUME_HEADER_SIZE; Offset++) {
      Offsets.push_back(Offset);
    }
    size_t File = VOLUME_HEADER_SIZE;
    for (size_t Index = 0; Index < Options.Files.size() && File + FFS_HEADER_SIZE <= Volume.size(); Index++) {
      for (size_t Offset = File; Offset < File + FFS_HEADER_SIZE; Offset++) {
        Offsets.push_back(Offset);
      }
      File = (File + ReadLe24(Volume.data(), File + 20) + 7) / 8 * 8;
    }
    size_t Passed = 0;
    for (const size_t Offset : Offsets) {
      BYTES Damaged = Volume;
      Damaged[Offset] ^= 0x01;
      if (CheckVolume(Options, Damaged).empty()) {
        std::printf("FAIL a bit flipped at volume offset %zu passes the check\n", Offset);
        Passed++;
      }
    }
    std::printf("%zu header bytes flipped one at a time, %zu passed the check\n", Offsets.size(), Passed);
    return Passed == 0 && Offsets.size() == VOLUME_HEADER_SIZE + FFS_HEADER_SIZE * Options.Files.size() ? 0 : 1;
  }
  for (const DAMAGE &Damage : Damages) {
    if (Options.Damage != Damage.Name) {
      continue;
    }
    Volume[Damage.Offset] ^= 0x01;
    const PROBLEMS Problems = CheckVolume(Options, Volume);
    bool Reported = false;
    for (const std::string &Problem : Problems) {
      std::printf("seen: %s\n", Problem.c_str());
      Reported = Reported || Problem.find(Damage.Report) != std::string::npos;
    }
    if (!Reported) {
      std::printf("FAIL flipping a bit at volume offset %zu: UEFIExtract did not say \"%s\"\n", Damage.Offset,
                  Damage.Report);
      return 1;
    }
    std::printf("flipping a bit at volume offset %zu: UEFIExtract says \"%s\" and the check fails\n", Damage.Offset,
                Damage.Report);
    return 0;
  }
  std::fprintf(stderr, "UefiExtractCheck: --damage must be header, data, volume or every-header-byte\n");
  return 2;
}
