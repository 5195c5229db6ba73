// The C library allocator's settings for this program.
#pragma once

namespace vek {

// Called once at program start, before any thread exists: freed memory
// stays with the process for the next allocation instead of going back to
// the kernel. See allocator.cpp for why.
void KeepFreedMemoryForReuse();

}  // namespace vek
