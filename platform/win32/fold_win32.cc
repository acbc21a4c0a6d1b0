// How Windows folds the letters of file names: each byte read in the code
// page the file functions take names in, and two bytes the same where the
// system's ordinal comparison without case (the file system's own upper
// case table) takes their characters as one, as NTFS compares names.
#include <windows.h>

#include "platform/platform.h"

namespace platform {
namespace {

// The fold of every byte, made at the first call: after Init, which
// chooses the code page of file names.
struct FoldState {
  bool made = false;
  char folded[256];
};
FoldState folds;

void MakeFolds() {
  UINT codePage = AreFileApisANSI() ? CP_ACP : CP_OEMCP;
  wchar_t wide[256];
  bool character[256];
  for (int b = 0; b < 256; ++b) {
    char byte = static_cast<char>(b);
    // A lead byte of a double-byte code page is no character on its own.
    character[b] = !IsDBCSLeadByteEx(codePage, static_cast<BYTE>(b)) &&
                   MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, &byte, 1, &wide[b], 1) == 1;
  }
  for (int b = 0; b < 256; ++b) {
    folds.folded[b] = static_cast<char>(b);
    if (!character[b]) continue;
    // The highest byte of the ones that compare equal: a lower-case letter
    // where the code page has both cases (0x61 above 0x41, and in 1252 0xFF
    // above 0x9F).
    for (int c = 255; c > b; --c)
      if (character[c] && CompareStringOrdinal(&wide[b], 1, &wide[c], 1, TRUE) == CSTR_EQUAL) {
        folds.folded[b] = static_cast<char>(c);
        break;
      }
  }
  folds.made = true;
}

}  // namespace

char FoldedChar(char c) {
  if (!folds.made) MakeFolds();
  return folds.folded[static_cast<unsigned char>(c)];
}

}  // namespace platform
