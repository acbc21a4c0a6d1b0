// CRC-32C (Castagnoli, polynomial 0x1EDC6F41 reflected as 0x82F63B78), as
// iSCSI (RFC 3720), ext4 and btrfs use it: it finds every error burst of up
// to 32 bits and every odd number of flipped bits in what it covers.
#ifndef PATHHOP_COMMON_CRC32C_H_
#define PATHHOP_COMMON_CRC32C_H_

#include <cstddef>
#include <cstdint>

// Continues a CRC over count more bytes; start with crc 0. The result of
// one call over a whole text equals that of calls over its parts in order.
std::uint32_t Crc32c(std::uint32_t crc, const unsigned char* bytes, std::size_t count);

#endif  // PATHHOP_COMMON_CRC32C_H_
