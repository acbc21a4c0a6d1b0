#include "platform/posix/identity_posix.h"

#include <gtest/gtest.h>
#include <sys/sysmacros.h>

namespace {

// Only an id of the file system's own tells it after a reboot or a
// replug: one made from the device number (xfs) proves no more than the
// device number does.
TEST(Identity, FileSystemIdOnlyWhereItIsTheFileSystemsOwn) {
  const dev_t device = makedev(259, 300);
  const struct {
    const char* what;
    std::uint32_t halves[2];
    std::uint64_t own;
  } kCases[] = {
      {"from the UUID (ext4, btrfs)", {0x01693977, 0x5ccd986e}, 0x016939775ccd986eu},
      {"none (FUSE)", {0, 0}, 0},
      {"the device number as user space encodes it (xfs)", {(300 & 0xff) | (259 << 8) |
                                                             ((300 & ~0xffu) << 12), 0}, 0},
      {"the device number as the kernel keeps it", {259u << 20 | 300, 0}, 0},
      {"another device's number, a lower half of 0", {0x1234, 0}, 0x123400000000u},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(platform::posix::OwnFileSystemId(c.halves, device), c.own) << c.what;
}

}  // namespace
