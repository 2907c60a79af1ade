#include "platform/os/write_back.h"

#include <fcntl.h>

void StartWriteBack(int handle) {
  // Only a hint: a file system that cannot take it is flushed as before.
  if (handle >= 0) (void)::sync_file_range(handle, 0, 0, SYNC_FILE_RANGE_WRITE);
}
