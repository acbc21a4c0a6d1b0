// Access to keelpost.cfg: open, read the header, load and store the area
// table, close. The file stays open from OpenConfig to CloseConfig.
#ifndef PATHHOP_CONFIG_CONFIG_FILE_H_
#define PATHHOP_CONFIG_CONFIG_FILE_H_

#include <cstddef>
#include <string>

#include "config/layout.h"

// Opens keelpost.cfg in the current directory for reading and writing;
// false when it cannot be opened (missing, read-only, held).
bool OpenConfig();
// Opens another configuration file for reading only, for listing it.
bool OpenConfigForReading(const std::string& name);
// Reads the header; a short file is a runtime abort.
void ReadHeader(ConfigHeader* header);
// Reads the area table into a block of its own; a table that does not lie
// wholly inside the file is a runtime abort.
void LoadAreaTable(const ConfigHeader& header, AreaTable* table);
// Writes the whole table back in place and flushes it to stable storage.
void StoreAreaTable(const ConfigHeader& header, const AreaTable& table);
// Keeps a copy of the table as read, for RestoreOriginalTable.
void KeepOriginalTable(const AreaTable& table);
// Record i of the kept copy; nullptr when no copy was kept.
const unsigned char* OriginalRecord(const AreaTable& table, std::size_t i);
// After a failed write of the table, writes the kept copy back, as far as
// the file allows; reports nothing.
void RestoreOriginalTable(const ConfigHeader& header);
// Releases the table and its kept copy.
void FreeAreaTable(AreaTable* table);
// Closes the file; nothing is written by closing. Does nothing when the
// file is not open.
void CloseConfig();

#endif  // PATHHOP_CONFIG_CONFIG_FILE_H_
