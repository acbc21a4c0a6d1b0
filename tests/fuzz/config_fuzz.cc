// libFuzzer target: a keelpost.cfg through the header rules, the table
// walk, the base name and the rewrite, as the run applies them; and the
// same bytes as a run journal.
#include <cstdint>
#include <cstring>
#include <vector>

#include "run/journal/journal.h"
#include "run/journal/plan.h"
#include "common/crc32c.h"
#include "run/run_options.h"
#include "config/layout.h"
#include "platform/platform.h"
#include "run/area_step.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

RunOptions OptionsFrom(std::uint8_t choice) {
  RunOptions options;
  options.jamAreas = (choice & 1) != 0;
  options.squishAreas = (choice & 2) != 0;
  if (choice & 4) options.groupNumber = static_cast<std::uint16_t>(choice >> 3);
  options.newPath = (choice & 0x80) ? "D:\\A\\RATHER\\LONG\\NEW\\DIRECTORY\\FOR\\BASES\\"
                                    : "D:\\NEW\\";
  return options;
}

void RewriteRecord(unsigned char* record, std::size_t size, const RunOptions& options) {
  std::string name = SplitPath(RecordPath(record));
  Check(name.find(':') == std::string::npos && name.find('\\') == std::string::npos);
  if (!IsSelected(record, options)) return;
  std::string newBase = NewBasePath(options.newPath, record + kPathAt);
  if (newBase.size() > kMaxPathLength) return;
  std::vector<unsigned char> before(record, record + size);
  SetRecordPath(record, newBase);
  Check(RecordPath(record) == newBase);
  // Only the new path and its NUL change.
  for (std::size_t i = 0; i < size; ++i) {
    bool inPath = i >= kPathAt && i <= kPathAt + newBase.size();
    Check(inPath || record[i] == before[i]);
  }
}

// A journal's lead (magic, version, build, length), then data, then the
// CRC-32C of it all.
std::string SealedJournal(const std::uint8_t* data, std::size_t size) {
  std::string out("PHJOURN\x1a", 8);
  out.append("\x02\0\0\0L", 5);
  std::uint64_t length = 8 + 5 + 8 + size + 4;
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(length >> (8 * i)));
  out.append(reinterpret_cast<const char*>(data), size);
  std::uint32_t crc = Crc32c(0, reinterpret_cast<const unsigned char*>(out.data()), out.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(crc >> (8 * i)));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The same bytes as a run journal that the next run would find: never a
  // read past them, whatever they hold.
  RunPlan plan;
  DecodeJournal(data, size, &plan);
  // The same bytes as the body of a journal whose check holds, so that the
  // decoding goes past the CRC.
  std::string sealed = SealedJournal(data, size);
  DecodeJournal(reinterpret_cast<const unsigned char*>(sealed.data()), sealed.size(), &plan);
  // Each input's names and directories would otherwise stay to the end.
  EndPlan();
  if (size < kHeaderSize) return 0;
  ConfigHeader header;
  std::memcpy(header.bytes, data, kHeaderSize);
  DecodeHeader(&header);
  if (!RecordSizeAccepted(header) || !TableFits(header, size)) return 0;
  // The table in a block of exactly its size, as the run loads it, so that
  // any step past it is caught.
  std::size_t bytes = TableBytes(header);
  if (bytes == 0) return 0;
  unsigned char* block = new unsigned char[bytes];
  std::memcpy(block, data + header.areaOffset, bytes);
  AreaTable table{block, header.areaRecordSize, header.areaCount};
  RunOptions options = OptionsFrom(data[0]);
  for (std::size_t i = 0; i < table.count; ++i)
    RewriteRecord(AreaRecord(table, i), table.recordSize, options);
  delete[] block;
  return 0;
}
