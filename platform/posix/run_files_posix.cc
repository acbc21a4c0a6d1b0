// The life of what the POSIX side keeps of a run's files
// (run_files_posix.h): its end closes the directory handles and the
// descriptors of copies never flushed, and forgets every listing.
#include "platform/posix/run_files_posix.h"

#include <unistd.h>

#include "platform/platform.h"

namespace platform {

namespace posix {

RunFiles runFiles;

}  // namespace posix

void BeginRunFiles() { EndRunFiles(); }

void EndRunFiles() {
  for (const auto& [directory, fd] : posix::runFiles.handles)
    if (fd >= 0) close(fd);
  for (const posix::PendingVolume& pending : posix::runFiles.pendingVolumes)
    close(pending.descriptor);
  posix::runFiles = posix::RunFiles{};
}

}  // namespace platform
