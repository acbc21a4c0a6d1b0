/*
 * Folds one byte at a time through FoldedChar, so comparing and hashing need no folded copy.
 */
#include "platform/fold.h"

#include "platform/platform.h"

namespace platform {

std::string Folded(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) c = FoldedChar(c);
  return folded;
}

bool SameFolded(std::string_view a, std::string_view b) {
  // Folding keeps a name's length, and this bounds b[i] below.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (FoldedChar(a[i]) != FoldedChar(b[i])) return false;
  return true;
}

// FNV-1a over the folded bytes.
std::uint64_t FoldedHash(std::string_view name) {
  std::uint64_t hash = 14695981039346656037ull;
  for (char c : name) {
    // Without the cast, bytes above 127 would sign-extend into the upper bits where char is
    // signed.
    hash ^= static_cast<unsigned char>(FoldedChar(c));
    hash *= 1099511628211ull;
  }
  return hash;
}

}  // namespace platform
