// Starting a file's way to the disk early. A writer that flushes many files
// together (one flush of their file system at the end, not one per file)
// starts each file's write as soon as the file is complete: the disk then
// works while the next file is made, and the flush at the end waits for
// less.
#pragma once

// Starts writing the open file's changed pages without waiting for them;
// promises nothing about when they arrive (only a flush does).
void StartWriteBack(int handle);
