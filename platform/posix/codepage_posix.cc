// Wine's spelling of 8-bit names on disk (see codepage_posix.h); POSIX
// only.
#include "platform/posix/codepage_posix.h"

#include <iconv.h>
#include <stdlib.h>

#include <algorithm>
#include <iterator>

namespace platform::posix {
namespace {

// The locales whose ANSI code page under Wine 8 is not 1252, by language,
// country and script, as measured over the C library's list of locales.
// Wine runs a locale it does not know (ru_UA, sr_RS) as en-US, with 1252.
constexpr struct {
  int codePage;
  const char* locales;
} kLocaleCodePages[] = {
    {874, "th th_TH"},
    {932, "ja ja_JP"},
    {936, "zh zh_CN zh_SG"},
    {949, "ko ko_KR"},
    {950, "zh_HK zh_TW"},
    {1250, "bs cs cs_CZ hr hr_HR hu hu_HU pl pl_PL ro ro_RO sk sk_SK sl sl_SI sq sq_AL "
           "sr sr_ME@latin sr_RS@latin tk tk_TM"},
    {1251, "be be_BY bg bg_BG ky ky_KG mk mk_MK mn mn_MN ru ru_RU sah sah_RU "
           "sr_RS@cyrillic tg tg_TJ tt tt_RU uk uk_UA uz_UZ@cyrillic"},
    {1253, "el el_GR"},
    {1254, "az tr tr_TR uz"},
    {1255, "he he_IL"},
    {1256, "ar ar_AE ar_BH ar_DZ ar_EG ar_IQ ar_JO ar_KW ar_LB ar_LY ar_MA ar_OM ar_QA "
           "ar_SA ar_SY ar_TN ar_YE ckb ckb_IQ fa fa_IR ku sd ug ug_CN ur ur_IN ur_PK"},
    {1257, "et et_EE lt lt_LT lv lv_LV"},
    {1258, "vi vi_VN"},
    // Locales without an ANSI code page: Wine takes file names in UTF-8.
    {65001, "am am_ET as as_IN bn bn_BD bn_IN bo bo_CN chr chr_US dv dv_MV dz dz_BT "
            "gu gu_IN hi hi_IN hy hy_AM ka ka_GE kk kk_KZ km km_KH kn kn_IN kok kok_IN "
            "ks_IN@devanagari lo lo_LA mi mi_NZ ml ml_IN mni mni_IN mr mr_IN mt mt_MT "
            "my my_MM ne ne_NP om om_ET or or_IN pa pa_IN ps ps_AF sa sa_IN "
            "sd_IN@devanagari si si_LK so so_SO st st_ZA syr ta ta_IN ta_LK te te_IN "
            "ti ti_ER ti_ET ts ts_ZA ve ve_ZA yi"},
};

// Windows' single-byte code pages whose lower half is ASCII: the ANSI and
// OEM code pages of Wine's locales that have one byte a character, but
// 720, which the C library cannot convert. Double-byte code pages are left
// out: their second byte can be a backslash, which the stored path is
// split at.
constexpr int kSingleByte[] = {437, 737, 775, 850, 852, 855, 857, 858, 860, 861, 862,
                               863, 864, 865, 866, 869, 874, 1250, 1251, 1252, 1253, 1254,
                               1255, 1256, 1257, 1258};

// The upper half of the tosser's code page in UTF-8, read once; an empty
// entry is a byte without a character.
struct UpperHalf {
  bool read = false;
  bool usable = false;
  std::string chars[128];
};
UpperHalf upper;

bool HasWord(std::string_view list, std::string_view word) {
  while (!list.empty()) {
    std::size_t end = std::min(list.find(' '), list.size());
    if (list.substr(0, end) == word) return true;
    list.remove_prefix(std::min(end + 1, list.size()));
  }
  return false;
}

int ParseCodePage(const char* text) {
  int value = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9' || value > 65535) return 0;
    value = value * 10 + (*c - '0');
  }
  return value <= 65535 ? value : 0;
}

// One byte in UTF-8, converted on its own so that no converter combines
// it with the next (the C library's 1255 and 1258 would; Windows does
// not). Windows gives a byte from 0x80 to 0x9F that its code page leaves
// unassigned the C1 control of that number, and Wine names files so.
std::string ByteInUtf8(iconv_t converter, char byte) {
  char in[1] = {byte};
  char out[8];
  char* from = in;
  char* to = out;
  std::size_t fromLeft = 1, toLeft = sizeof out;
  iconv(converter, nullptr, nullptr, nullptr, nullptr);
  bool converted =
      iconv(converter, &from, &fromLeft, &to, &toLeft) != static_cast<std::size_t>(-1) &&
      iconv(converter, nullptr, nullptr, &to, &toLeft) != static_cast<std::size_t>(-1);
  if (converted && to > out) return std::string(out, to);
  if (static_cast<unsigned char>(byte) <= 0x9F) return std::string{'\xC2', byte};
  return "";
}

const UpperHalf& UpperHalfOfCodePage() {
  if (upper.read) return upper;
  upper.read = true;
  int codePage = TosserCodePage();
  if (std::find(std::begin(kSingleByte), std::end(kSingleByte), codePage) ==
      std::end(kSingleByte))
    return upper;
  std::string name = "CP" + std::to_string(codePage);
  iconv_t converter = iconv_open("UTF-8", name.c_str());
  if (converter == reinterpret_cast<iconv_t>(-1)) return upper;
  for (int i = 0; i < 128; ++i)
    upper.chars[i] = ByteInUtf8(converter, static_cast<char>(0x80 + i));
  iconv_close(converter);
  upper.usable = true;
  return upper;
}

}  // namespace

int LocaleCodePage(std::string_view locale) {
  std::string_view modifier;
  if (std::size_t at = locale.find('@'); at != std::string_view::npos) {
    modifier = locale.substr(at + 1);
    locale = locale.substr(0, at);
  }
  locale = locale.substr(0, locale.find('.'));  // the character set plays no part
  std::string key(locale);
  // Wine takes these modifiers for the script and drops any other.
  if (modifier == "latin" || modifier == "cyrillic" || modifier == "devanagari")
    key.append(1, '@').append(modifier);
  for (const auto& row : kLocaleCodePages)
    if (HasWord(row.locales, key)) return row.codePage;
  return 1252;
}

int TosserCodePage() {
  if (const char* chosen = getenv("PATHHOP_CODEPAGE"); chosen && *chosen)
    return ParseCodePage(chosen);
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"})
    if (const char* locale = getenv(variable); locale && *locale) return LocaleCodePage(locale);
  return LocaleCodePage("C");
}

std::string WineSpelling(std::string_view name) {
  auto high = [](char c) { return static_cast<unsigned char>(c) >= 0x80; };
  if (std::none_of(name.begin(), name.end(), high)) return "";
  const UpperHalf& half = UpperHalfOfCodePage();
  if (!half.usable) return "";
  std::string spelled;
  for (char c : name) {
    if (!high(c)) {
      spelled += c;
      continue;
    }
    const std::string& character = half.chars[static_cast<unsigned char>(c) - 0x80];
    if (character.empty()) return "";
    spelled += character;
  }
  return spelled;
}

void ForgetCodePage() { upper = UpperHalf(); }

}  // namespace platform::posix
