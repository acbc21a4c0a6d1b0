/*
 * Builds the program's bounded texts: status lines and time stamps go through Join, which holds
 * them to kMaxTextLength.
 */
#include "common/text.h"

#include "platform/platform.h"

std::string Join(std::initializer_list<std::string_view> parts) {
  std::string joined;
  for (std::string_view part : parts) {
    // joined never exceeds the limit, so this cannot wrap below zero; once it is full, later parts
    // add nothing.
    std::size_t room = kMaxTextLength - joined.size();
    joined.append(part.substr(0, room));
  }
  return joined;
}

std::string FieldText(const unsigned char* field, std::size_t width) {
  std::size_t length = 0;
  while (length < width && field[length] != 0) ++length;
  return std::string(reinterpret_cast<const char*>(field), length);
}

std::string PadRight(std::string_view text, std::size_t width, char fill) {
  std::string padded(text.substr(0, width));
  padded.resize(width, fill);
  return padded;
}

// A 10-character name gets 44 dots; one over 54 is cut, so the tail starts at the same column.
std::string StatusLine(std::string_view name, std::string_view tail) {
  constexpr std::size_t kStatusWidth = 54;
  return Join({PadRight(name, kStatusWidth, '.'), tail});
}

std::string DecimalText(std::int64_t n) { return std::to_string(n); }

std::string TimeStamp() {
  platform::LocalTime t = platform::Now();
  return Join({DecimalText(t.hour), ":", DecimalText(t.minute), ":",
               DecimalText(t.second), " ", DecimalText(t.day), "/",
               DecimalText(t.month), "/", DecimalText(t.year)});
}
