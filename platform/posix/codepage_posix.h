// The names that Wine gives a Windows program's 8-bit file names on disk:
// the bytes read in the program's code page and written in UTF-8.
// Internal to the POSIX side, and POSIX only: on Windows the system itself
// reads a name's bytes in the program's code page.
#ifndef PATHHOP_PLATFORM_POSIX_CODEPAGE_POSIX_H_
#define PATHHOP_PLATFORM_POSIX_CODEPAGE_POSIX_H_

#include <string>
#include <string_view>

namespace platform::posix {

// The ANSI code page that Wine runs a program with under the POSIX locale
// name locale (such as "ru_RU.UTF-8"); 1252 for a locale Wine does not know.
int LocaleCodePage(std::string_view locale);

// The code page of the tosser's file names: PATHHOP_CODEPAGE when set,
// else the locale's ANSI code page (LC_ALL, LC_CTYPE, LANG, the first set);
// 0 when PATHHOP_CODEPAGE is not a number.
int TosserCodePage();

// The name as Wine puts name on disk; empty when name is all ASCII (Wine
// keeps it as it is), when the code page is not a single-byte one that
// the C library converts, or when a byte has no character in it.
std::string WineSpelling(std::string_view name);

// Forgets the chosen code page, so that the environment is read anew (for tests).
void ForgetCodePage();

}  // namespace platform::posix

#endif  // PATHHOP_PLATFORM_POSIX_CODEPAGE_POSIX_H_
