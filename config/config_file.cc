#include "config/config_file.h"

#include <cstdlib>
#include <cstring>

#include "common/abort.h"
#include "platform/platform.h"

namespace {

platform::File configFile = platform::kNoFile;

// The table as it was read, kept while moves depend on it, and whether
// the write of the new table has begun.
unsigned char* originalTable = nullptr;
bool storeBegun = false;

}  // namespace

bool OpenConfig() {
  return platform::OpenExisting(kConfigFileName, &configFile) == 0;
}

bool OpenConfigForReading(const std::string& name) {
  return platform::OpenForReading(name, &configFile) == 0;
}

void ReadHeader(ConfigHeader* header) {
  std::size_t got = 0;
  int code = platform::ReadAt(configFile, 0, header->bytes, kHeaderSize, &got);
  if (code != 0) RuntimeAbort(code);
  if (got != kHeaderSize) RuntimeAbort(kAbortShortRead);
  DecodeHeader(header);
}

void LoadAreaTable(const ConfigHeader& header, AreaTable* table) {
  table->block = nullptr;
  table->recordSize = header.areaRecordSize;
  table->count = header.areaCount;
  std::size_t bytes = TableBytes(header);
  if (bytes == 0) return;
  // Checked before the block is obtained, so that a count in a short file
  // never costs the memory it declares.
  std::uint64_t size = 0;
  int code = platform::FileSize(configFile, &size);
  if (code != 0) RuntimeAbort(code);
  if (!TableFits(header, size)) RuntimeAbort(kAbortShortRead);
  table->block = static_cast<unsigned char*>(std::malloc(bytes));
  if (table->block == nullptr) RuntimeAbort(kAbortNoMemory);
  std::size_t got = 0;
  code = platform::ReadAt(configFile, header.areaOffset, table->block, bytes,
                          &got);
  if (code != 0) RuntimeAbort(code);
  if (got != bytes) RuntimeAbort(kAbortShortRead);
}

void StoreAreaTable(const ConfigHeader& header, const AreaTable& table) {
  std::size_t bytes = TableBytes(header);
  storeBegun = true;
  std::size_t put = 0;
  int code = platform::WriteAt(configFile, header.areaOffset, table.block,
                               bytes, &put);
  if (code != 0) RuntimeAbort(code);
  if (put != bytes) RuntimeAbort(kAbortShortWrite);
  code = platform::Sync(configFile);
  if (code != 0) RuntimeAbort(code);
}

void KeepOriginalTable(const AreaTable& table) {
  std::size_t bytes = table.recordSize * table.count;
  if (bytes == 0) return;
  originalTable = static_cast<unsigned char*>(std::malloc(bytes));
  if (originalTable == nullptr) RuntimeAbort(kAbortNoMemory);
  std::memcpy(originalTable, table.block, bytes);
}

const unsigned char* OriginalRecord(const AreaTable& table, std::size_t i) {
  if (originalTable == nullptr) return nullptr;
  return originalTable + i * table.recordSize;
}

void RestoreOriginalTable(const ConfigHeader& header) {
  if (!storeBegun || originalTable == nullptr || configFile == platform::kNoFile) return;
  std::size_t put = 0;
  if (platform::WriteAt(configFile, header.areaOffset, originalTable,
                        TableBytes(header), &put) == 0)
    platform::Sync(configFile);
}

void FreeAreaTable(AreaTable* table) {
  std::free(table->block);
  table->block = nullptr;
  std::free(originalTable);
  originalTable = nullptr;
  storeBegun = false;
}

void CloseConfig() {
  if (configFile == platform::kNoFile) return;
  platform::File file = configFile;
  configFile = platform::kNoFile;
  int code = platform::Close(file);
  if (code != 0) RuntimeAbort(code);
}
