/*
 * Turns the raw bytes of the header and of area records into numbers and texts, and builds the new
 * path of a base. DecodeHeader has to run first: TableBytes, TableFits and RecordSizeAccepted work
 * from the fields it fills, not from the bytes. The record functions rely on at least
 * kAreaRecordSize bytes behind their pointer, which is what RecordSizeAccepted tests.
 */
#include "config/layout.h"

#include <algorithm>
#include <cstring>

#include "common/text.h"

namespace {

std::uint16_t Word(const unsigned char* at) {
  return static_cast<std::uint16_t>(at[0] | at[1] << 8);
}

std::uint32_t DoubleWord(const unsigned char* at) {
  // Each byte is widened before its shift, as a top byte of 0x80 or more would not fit a signed
  // int.
  return static_cast<std::uint32_t>(at[0]) |
         static_cast<std::uint32_t>(at[1]) << 8 |
         static_cast<std::uint32_t>(at[2]) << 16 |
         static_cast<std::uint32_t>(at[3]) << 24;
}

}  // namespace

void DecodeHeader(ConfigHeader* header) {
  const unsigned char* b = header->bytes;
  header->leadCount = Word(b + kLeadCountAt);
  header->areaCount = Word(b + kAreaCountAt);
  header->areaRecordSize = Word(b + kAreaRecordSizeAt);
  header->leadRecordSize = Word(b + kLeadRecordSizeAt);
  header->extraLength = DoubleWord(b + kExtraLengthAt);
  // The area table follows the header, the extra bytes and the lead records: 10 extra bytes and 3
  // lead records of 100 give 4644 + 10 + 300 = 4954.
  header->areaOffset = kHeaderSize + std::uint64_t{header->extraLength} +
                       std::uint64_t{header->leadRecordSize} * header->leadCount;
}

std::size_t TableBytes(const ConfigHeader& header) {
  return std::size_t{header.areaRecordSize} * header.areaCount;
}

bool TableFits(const ConfigHeader& header, std::uint64_t fileSize) {
  std::size_t bytes = TableBytes(header);
  // An empty table fits whatever its offset. The offset is compared first so that the unsigned
  // subtraction cannot wrap.
  return bytes == 0 ||
         (header.areaOffset <= fileSize && fileSize - header.areaOffset >= bytes);
}

bool RecordSizeAccepted(const ConfigHeader& header) {
  return header.areaCount == 0 || header.areaRecordSize >= kAreaRecordSize;
}

std::string RecordSizeRefusal(const ConfigHeader& header) {
  return Join({"*** Error: Area record size ", DecimalText(header.areaRecordSize),
               " is smaller than ", DecimalText(kAreaRecordSize), "."});
}

unsigned char* AreaRecord(const AreaTable& table, std::size_t i) {
  return table.block + i * table.recordSize;
}

std::string RecordName(const unsigned char* record) {
  return FieldText(record + kNameAt, kNameWidth);
}

std::string RecordPath(const unsigned char* record) {
  return FieldText(record + kPathAt, kPathWidth);
}

unsigned RecordGroup(const unsigned char* record) { return record[kGroupAt]; }

unsigned RecordBaseType(const unsigned char* record) {
  // A word of 0x0123 gives 3, kBaseJam.
  return Word(record + kBaseTypeAt) & 0xF;
}

void SetRecordPath(unsigned char* record, std::string_view path) {
  std::memcpy(record + kPathAt, path.data(), path.size());
  record[kPathAt + path.size()] = 0;
}

std::string SplitPath(std::string_view path) {
  std::size_t nameStart = 0;
  std::size_t nameEnd = std::string_view::npos;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == ':' || path[i] == '\\') {
      nameStart = i + 1;
      // A dot found so far belonged to a directory, so it no longer ends the name: C:\A.B\NEWS
      // gives NEWS.
      nameEnd = std::string_view::npos;
    } else if (path[i] == '.') {
      nameEnd = i;
    }
  }
  std::size_t end = nameEnd == std::string_view::npos ? path.size() : nameEnd;
  return std::string(path.substr(nameStart, end - nameStart));
}

std::string NewBasePath(std::string_view newDirectory, const unsigned char* oldField) {
  return Join({newDirectory, SplitPath(FieldText(oldField, kPathWidth))});
}

bool NewPathFits(std::string_view newBase) { return newBase.size() <= kMaxPathLength; }

PathField NewPathField(std::string_view newDirectory, const unsigned char* oldField) {
  PathField field;
  std::memcpy(field.bytes, oldField, kPathWidth);
  std::string newBase = NewBasePath(newDirectory, oldField);
  // The cut leaves room for the NUL, at index 55 at the latest.
  std::size_t length = std::min(newBase.size(), kMaxPathLength);
  std::memcpy(field.bytes, newBase.data(), length);
  field.bytes[length] = 0;
  return field;
}
