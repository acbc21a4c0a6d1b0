// Texts are 8-bit byte strings of at most 255 characters, handed to the
// console, the run log and the file system unchanged.
#ifndef PATHHOP_COMMON_TEXT_H_
#define PATHHOP_COMMON_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

constexpr std::size_t kMaxTextLength = 255;

// The parts joined, keeping the first 255 characters of the result.
std::string Join(std::initializer_list<std::string_view> parts);

// The text of a fixed character field: up to its first NUL, or the whole
// field when it has none.
std::string FieldText(const unsigned char* field, std::size_t width);

// The text filled with fill up to width characters, or cut to width.
std::string PadRight(std::string_view text, std::size_t width, char fill);

// Decimal text with no fill and a leading '-' for negative values.
std::string DecimalText(std::int64_t n);

// An area's status line: its name in a 54-character column filled with
// dots, then tail.
std::string StatusLine(std::string_view name, std::string_view tail);

// Local time and date as H:M:S D/M/Y without leading zeros.
std::string TimeStamp();

#endif  // PATHHOP_COMMON_TEXT_H_
