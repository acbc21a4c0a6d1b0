// The part of keelpost.cfg's layout that pathhop reads and writes. All
// numbers in the file are little-endian and unsigned.
#ifndef PATHHOP_CONFIG_LAYOUT_H_
#define PATHHOP_CONFIG_LAYOUT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

constexpr char kConfigFileName[] = "keelpost.cfg";

// The header, and the fields of it that place the area table.
constexpr std::size_t kHeaderSize = 4644;
constexpr std::size_t kLeadCountAt = 6;
constexpr std::size_t kAreaCountAt = 8;
constexpr std::size_t kAreaRecordSizeAt = 4630;
constexpr std::size_t kLeadRecordSizeAt = 4638;
constexpr std::size_t kExtraLengthAt = 4640;

// One area record, and its fields.
constexpr std::size_t kAreaRecordSize = 190;
constexpr std::size_t kNameAt = 0;
constexpr std::size_t kNameWidth = 52;
constexpr std::size_t kGroupAt = 61;
constexpr std::size_t kBaseTypeAt = 62;
constexpr std::size_t kPathAt = 82;
constexpr std::size_t kPathWidth = 56;
// The longest path the field takes together with its NUL.
constexpr std::size_t kMaxPathLength = kPathWidth - 1;

constexpr unsigned kBaseSquish = 2;
constexpr unsigned kBaseJam = 3;

struct ConfigHeader {
  unsigned char bytes[kHeaderSize];
  std::uint16_t leadCount;
  std::uint16_t areaCount;
  std::uint16_t areaRecordSize;
  std::uint16_t leadRecordSize;
  std::uint32_t extraLength;
  // Computed in 64 bits: a 32-bit sum could wrap into the header.
  std::uint64_t areaOffset;
};

// The loaded area table: areaCount records of recordSize bytes each.
struct AreaTable {
  unsigned char* block;
  std::size_t recordSize;
  std::size_t count;
};

// Fills the header's fields from its bytes.
void DecodeHeader(ConfigHeader* header);

// Bytes of the area table: the declared record size times the count.
std::size_t TableBytes(const ConfigHeader& header);
// Whether the area table lies wholly inside a file of fileSize bytes.
bool TableFits(const ConfigHeader& header, std::uint64_t fileSize);
// Whether the declared records hold the fields the program uses, and the
// line that refuses a file whose records do not.
bool RecordSizeAccepted(const ConfigHeader& header);
std::string RecordSizeRefusal(const ConfigHeader& header);

// Record i of the table.
unsigned char* AreaRecord(const AreaTable& table, std::size_t i);

std::string RecordName(const unsigned char* record);
std::string RecordPath(const unsigned char* record);
unsigned RecordGroup(const unsigned char* record);
// The low 4 bits of the word at kBaseTypeAt; the upper 12 belong to
// other settings.
unsigned RecordBaseType(const unsigned char* record);
// Writes path (at most kMaxPathLength characters) and a NUL to the start
// of the path field; the field's bytes after the NUL keep what they held.
void SetRecordPath(unsigned char* record, std::string_view path);

// The name of the base in a stored path: what follows its last ':' or
// '\\', up to the last '.' after that.
std::string SplitPath(std::string_view path);

// A path field, handed around whole.
struct PathField {
  unsigned char bytes[kPathWidth];
};
// The new path of the base whose path field is oldField, in newDirectory
// (its final backslash included): the directory and the base's name. The
// one place the new path is made: the plan, the record, the journal,
// recovery and the preview all take it from here.
std::string NewBasePath(std::string_view newDirectory, const unsigned char* oldField);
bool NewPathFits(std::string_view newBase);
// The new path field: oldField with NewBasePath and a NUL written over its
// start, as SetRecordPath writes the record. A path that does not fit is
// cut at kMaxPathLength; the run refuses it before (NewPathFits).
PathField NewPathField(std::string_view newDirectory, const unsigned char* oldField);

#endif  // PATHHOP_CONFIG_LAYOUT_H_
