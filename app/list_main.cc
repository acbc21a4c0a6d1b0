// pathhop-list: prints each area of a keelpost.cfg with its name, group
// letter, format and stored path, to check a configuration before and
// after a run. Usage: pathhop-list [file], keelpost.cfg by default.
#include <string>

#include "app/console.h"
#include "common/text.h"
#include "config/config_file.h"
#include "platform/platform.h"

namespace {

std::string GroupLetter(unsigned group) {
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ123456";
  return group < 32 ? std::string(1, kLetters[group]) : "?";
}

std::string FormatName(unsigned type) {
  if (type == kBaseJam) return "JAM";
  if (type == kBaseSquish) return "Squish";
  return Join({"type ", DecimalText(type)});
}

}  // namespace

int main(int argc, char** argv) {
  platform::Init();
  std::string name = argc > 1 ? argv[1] : kConfigFileName;
  if (!OpenConfigForReading(name)) {
    ConsoleLine(Join({"*** Error opening ", name, "!"}));
    return 2;
  }
  ConfigHeader header;
  ReadHeader(&header);
  AreaTable table;
  if (!RecordSizeAccepted(header)) {
    ConsoleLine(RecordSizeRefusal(header));
    CloseConfig();
    return 100;
  }
  LoadAreaTable(header, &table);
  for (std::size_t i = 0; i < table.count; ++i) {
    const unsigned char* record = AreaRecord(table, i);
    ConsoleLine(Join({PadRight(RecordName(record), 24, ' '), " ", GroupLetter(RecordGroup(record)),
                      "  ", PadRight(FormatName(RecordBaseType(record)), 7, ' '), " ",
                      RecordPath(record)}));
  }
  FreeAreaTable(&table);
  CloseConfig();
  return 0;
}
