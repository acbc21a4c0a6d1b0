// Access to keelpost.cfg: open, read the header, load and store the area
// table, close. The file stays open from OpenConfig to CloseConfig.
#ifndef PATHHOP_CONFIG_CONFIG_FILE_H_
#define PATHHOP_CONFIG_CONFIG_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "config/layout.h"
#include "platform/platform.h"

// Opens keelpost.cfg in the current directory for reading and writing and
// takes the run lock; false when it cannot be opened (missing, read-only,
// held) or another run has it open.
bool OpenConfig();
// Opens a configuration file for reading only, for listing it; 0 or the
// code of the failed open.
int OpenConfigForReading(const std::string& name);
// Sets *held to whether another run holds the run lock of the open file,
// found without taking it; the code of a probe that failed otherwise.
int ConfigHeldByRun(bool* held);
// Reads the header; a short file is a runtime abort.
void ReadHeader(ConfigHeader* header);
// Reads the area table into a block of its own; a table that does not lie
// wholly inside the file is a runtime abort.
void LoadAreaTable(const ConfigHeader& header, AreaTable* table);
// Writes the whole table back in place and flushes it to stable storage.
void StoreAreaTable(const ConfigHeader& header, const AreaTable& table);
// Writes the table back in place and flushes it, as far as the file
// allows; gives the error code instead of ending the run.
int TryStoreAreaTable(const ConfigHeader& header, const AreaTable& table);
// Flushes what was written to the file to stable storage; gives the
// error code.
int SyncConfig();
// Whether the name keelpost.cfg still denotes the open file.
bool ConfigStillNamed();
// The identity of the open file.
platform::FileState ConfigFileState();
// Reads count bytes at offset into buffer; false when the file ends
// before them.
bool ReadConfigBytes(std::uint64_t offset, void* buffer, std::size_t count);
// Releases the table.
void FreeAreaTable(AreaTable* table);
// Closes the file; nothing is written by closing. Does nothing when the
// file is not open.
void CloseConfig();
// Closes the file once the run's changes are final and on disk: a failure
// can no longer change what the run did, so it is not reported.
void CloseFinishedConfig();

#endif  // PATHHOP_CONFIG_CONFIG_FILE_H_
