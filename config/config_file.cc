/*
 * Keeps one configuration file handle for the whole process and does its reads, writes and flushes
 * through it. An open routine sets the handle; the header is read next, because its offset, count
 * and record size decide where the area table lies and how large it is. Loading and storing end
 * the run through RuntimeAbort on failure, while TryStoreAreaTable and SyncConfig hand back a
 * code.
 */
#include "config/config_file.h"

#include <cstdlib>
#include <cstring>

#include "common/abort.h"
#include "platform/platform.h"

namespace {

// The open keelpost.cfg, from its opening to its close.
platform::File configFile = platform::kNoFile;

}  // namespace

bool OpenConfig() {
  if (platform::OpenExisting(kConfigFileName, &configFile) != 0) return false;
  // Without the run lock the file is closed again and the handle cleared, so the caller sees the
  // same false as for a failed open.
  if (platform::LockRun(configFile)) return true;
  platform::Close(configFile);
  configFile = platform::kNoFile;
  return false;
}

int OpenConfigForReading(const std::string& name) {
  return platform::OpenForReading(name, &configFile);
}

int ConfigHeldByRun(bool* held) { return platform::RunLockHeld(configFile, held); }

void ReadHeader(ConfigHeader* header) {
  std::size_t got = 0;
  int code = platform::ReadAt(configFile, 0, header->bytes, kHeaderSize, &got);
  if (code != 0) RuntimeAbort(code);
  if (got != kHeaderSize) RuntimeAbort(kAbortShortRead);
  DecodeHeader(header);
}

void LoadAreaTable(const ConfigHeader& header, AreaTable* table) {
  // A block from an earlier load must be freed first, since its pointer is lost here.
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
  // The size comes from the header, so it must be the one the table was loaded with.
  std::size_t bytes = TableBytes(header);
  std::size_t put = 0;
  int code = platform::WriteAt(configFile, header.areaOffset, table.block,
                               bytes, &put);
  if (code != 0) RuntimeAbort(code);
  if (put != bytes) RuntimeAbort(kAbortShortWrite);
  code = platform::Sync(configFile);
  if (code != 0) RuntimeAbort(code);
}

// Returns a code instead of calling RuntimeAbort, so it can serve inside the abort cleanup, which
// an abort here would start again. A short write counts as a failure and skips the flush.
int TryStoreAreaTable(const ConfigHeader& header, const AreaTable& table) {
  if (configFile == platform::kNoFile) return platform::kErrorInvalidHandle;
  std::size_t bytes = TableBytes(header);
  std::size_t put = 0;
  int code = platform::WriteAt(configFile, header.areaOffset, table.block, bytes, &put);
  if (code == 0 && put != bytes) code = kAbortShortWrite;
  if (code == 0) code = platform::Sync(configFile);
  return code;
}

int SyncConfig() { return platform::Sync(configFile); }

bool ConfigStillNamed() { return platform::NamesFile(kConfigFileName, configFile); }

platform::FileState ConfigFileState() {
  platform::FileState state;
  int code = platform::OpenFileState(configFile, &state);
  if (code != 0) RuntimeAbort(code);
  return state;
}

bool ReadConfigBytes(std::uint64_t offset, void* buffer, std::size_t count) {
  std::size_t got = 0;
  int code = platform::ReadAt(configFile, offset, buffer, count, &got);
  if (code != 0) RuntimeAbort(code);
  return got == count;
}

void FreeAreaTable(AreaTable* table) {
  std::free(table->block);
  table->block = nullptr;
}

// Drops the result of the close, where CloseConfig aborts on a failure.
void CloseFinishedConfig() {
  if (configFile == platform::kNoFile) return;
  platform::Close(configFile);
  configFile = platform::kNoFile;
}

void CloseConfig() {
  if (configFile == platform::kNoFile) return;
  platform::File file = configFile;
  // Cleared before the close: if that fails and RuntimeAbort runs its cleanup, TryStoreAreaTable
  // finds no handle rather than a closed one.
  configFile = platform::kNoFile;
  int code = platform::Close(file);
  if (code != 0) RuntimeAbort(code);
}
