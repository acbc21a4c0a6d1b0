/*
 * Compares and hashes names byte by byte through platform::FoldedChar, so two names that
 * SameFolded calls equal also get the same FoldedHash.
 */
#include "common/fold.h"

#include "platform/platform.h"

std::string Folded(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) c = platform::FoldedChar(c);
  return folded;
}

bool SameFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (platform::FoldedChar(a[i]) != platform::FoldedChar(b[i])) return false;
  return true;
}

// FNV-1a over the folded bytes.
std::uint64_t FoldedHash(std::string_view name) {
  std::uint64_t hash = 14695981039346656037ull;
  for (char c : name) {
    // Without the cast, a negative char would sign-extend and flip the upper hash bits.
    hash ^= static_cast<unsigned char>(platform::FoldedChar(c));
    hash *= 1099511628211ull;
  }
  return hash;
}
