// The files of a message base: its stored path followed by one extension
// per file, appended in upper case, in the order in which they move.
#ifndef PATHHOP_CONFIG_BASE_FILES_H_
#define PATHHOP_CONFIG_BASE_FILES_H_

#include <cstddef>
#include <iterator>
#include <string>

#include "common/text.h"
#include "config/layout.h"

inline constexpr const char* kJamExtensions[] = {".JHR", ".JDX", ".JDT", ".JLR"};
inline constexpr const char* kSquishExtensions[] = {".SQI", ".SQD", ".SQL"};

// The file whose byte at offset 0 other programs lock while they write the
// base: JAM's .JHR, as the JAM message base proposal (JAM-001) has it, and
// Squish's .SQD, as the Squish MsgAPI locks it (_SquishLock in API_SQ.C of
// the Squish Developers Kit).
inline std::size_t LockFileOf(unsigned baseType) { return baseType == kBaseJam ? 0 : 1; }

// The extensions of a base of this type (JAM or Squish), and their count.
inline const char* const* ExtensionsOf(unsigned baseType, std::size_t* count) {
  if (baseType == kBaseJam) {
    *count = std::size(kJamExtensions);
    return kJamExtensions;
  }
  *count = std::size(kSquishExtensions);
  return kSquishExtensions;
}

// The extensions of the record's format and how many there are.
inline const char* const* BaseExtensions(const unsigned char* record, std::size_t* count) {
  return ExtensionsOf(RecordBaseType(record), count);
}

// The stored name of file f of a base whose path field is pathField.
inline std::string BaseFileName(const unsigned char* pathField, unsigned baseType, std::size_t f) {
  std::size_t count = 0;
  return Join({FieldText(pathField, kPathWidth), ExtensionsOf(baseType, &count)[f]});
}

#endif  // PATHHOP_CONFIG_BASE_FILES_H_
