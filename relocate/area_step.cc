/*
 * Takes one area record through filter, new path and move. A selected record gets its new path
 * first and its files move afterwards, so by then only original still tells where they lie. A path
 * that is too long ends the run before the record or *changedCount is touched.
 */
#include "relocate/area_step.h"

#include "app/run_log.h"
#include "common/text.h"
#include "config/layout.h"
#include "relocate/base_mover.h"

constexpr int kExitPathTooLong = 13;

std::string SplitPath(std::string_view path) {
  std::size_t nameStart = 0;
  std::size_t nameEnd = std::string_view::npos;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == ':' || path[i] == '\\') {
      nameStart = i + 1;
      // A dot seen so far sat in a directory name: for C:\MAIL.OLD\NETS nameStart ends at 12 and
      // the result is NETS, uncut.
      nameEnd = std::string_view::npos;
    } else if (path[i] == '.') {
      nameEnd = i;
    }
  }
  std::size_t end = nameEnd == std::string_view::npos ? path.size() : nameEnd;
  return std::string(path.substr(nameStart, end - nameStart));
}

bool IsSelected(const unsigned char* record, const RunOptions& options) {
  unsigned type = RecordBaseType(record);
  // Each flag counts only for its own type, so a record of another type is never selected.
  bool format = (type == kBaseJam && options.jamAreas) ||
                (type == kBaseSquish && options.squishAreas);
  bool group = options.groupNumber == kEveryGroup ||
               RecordGroup(record) == options.groupNumber;
  return format && group;
}

std::string NewBasePath(const unsigned char* record, const RunOptions& options) {
  return Join({options.newPath, SplitPath(RecordPath(record))});
}

RunEnd RelocateArea(unsigned char* record, const unsigned char* original,
                    const RunOptions& options, std::uint32_t* changedCount) {
  if (!IsSelected(record, options)) return kGoOn;
  std::string name = RecordName(record);
  std::string newBase = NewBasePath(record, options);
  if (newBase.size() > kMaxPathLength) {
    LogLine("*** Error! New base path is too long:");
    LogLine(Join({name, "  ", newBase}));
    LogLine(Join({"Maximum is ", DecimalText(kMaxPathLength), " symbols."}));
    LogLine("*** Program halted.");
    return EndWith(kExitPathTooLong);
  }
  SetRecordPath(record, newBase);
  LogLine(StatusLine(name, " path changed OK."));
  // Counted before the move, because MoveBase lowers the count again for an area it puts back.
  ++*changedCount;
  if (!options.moveFiles) return kGoOn;
  return MoveBase(record, original, options, changedCount);
}
