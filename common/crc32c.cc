/*
 * Computes CRC-32C eight bytes per step from tables built at compile time, then takes the
 * remaining bytes singly.
 */
#include "common/crc32c.h"

#include <array>

namespace {

constexpr std::uint32_t kPolynomial = 0x82F63B78u;

// Eight tables for slicing by eight bytes at a time: table k gives the CRC
// of a byte followed by k zero bytes.
using Tables = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr Tables MakeTables() {
  Tables t{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ kPolynomial : c >> 1;
    t[0][n] = c;
  }
  // Runs the previous table's entry through one more zero byte, so table 0 must be complete first.
  for (std::size_t k = 1; k < 8; ++k)
    for (std::size_t n = 0; n < 256; ++n) t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFF];
  return t;
}

constexpr Tables kTables = MakeTables();

}  // namespace

std::uint32_t Crc32c(std::uint32_t crc, const unsigned char* bytes, std::size_t count) {
  // Undoes the previous call's final inversion, so calls chain; a starting 0 becomes all ones.
  crc = ~crc;
  for (; count >= 8; bytes += 8, count -= 8) {
    std::uint32_t low = crc ^ (std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 |
                               std::uint32_t{bytes[2]} << 16 | std::uint32_t{bytes[3]} << 24);
    // Byte 0 has seven more bytes behind it, hence table 7; byte 7 has none, hence table 0.
    crc = kTables[7][low & 0xFF] ^ kTables[6][(low >> 8) & 0xFF] ^
          kTables[5][(low >> 16) & 0xFF] ^ kTables[4][low >> 24] ^ kTables[3][bytes[4]] ^
          kTables[2][bytes[5]] ^ kTables[1][bytes[6]] ^ kTables[0][bytes[7]];
  }
  for (; count > 0; ++bytes, --count) crc = (crc >> 8) ^ kTables[0][(crc ^ *bytes) & 0xFF];
  return ~crc;
}
