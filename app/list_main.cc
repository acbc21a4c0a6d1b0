// pathhop-list: prints each area of a keelpost.cfg with its name, group
// letter, format and stored path, to check a configuration before and
// after a run. Usage: pathhop-list [file], keelpost.cfg by default. Given
// pathhop's own arguments it previews that run instead (app/preview.h).
#include <string>
#include <vector>

#include "run/console.h"
#include "run/exit_codes.h"
#include "app/preview.h"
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
  platform::EndQuietlyOnClosedOutput();
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (WantsPreview(args)) return Preview(args);
  std::string name = argc > 1 ? argv[1] : kConfigFileName;
  if (!OpenConfigForReading(name)) {
    ConsoleLine(Join({"*** Error opening ", name, "!"}));
    return kExitConfigNotOpened;
  }
  ConfigHeader header;
  ReadHeader(&header);
  AreaTable table;
  if (!RecordSizeAccepted(header)) {
    ConsoleLine(RecordSizeRefusal(header));
    CloseConfig();
    return kExitBadRecordSize;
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
  return kExitOk;
}
