#include "common/allocator.h"

#include <malloc.h>

namespace vek {

// Preparing a song runs a chain of passes, each of which reads the file into
// arrays of tens of megabytes and frees them when it has written its output.
// By default glibc serves blocks above 128 KB (its threshold then rises to
// the largest block freed) with fresh mappings that go back to the kernel
// when freed, and trims the top of the heap once 128 KB there are free; so
// every pass paid again for zero-filled pages, one fault per 4 KB, which took
// a third to two thirds of a preparation. With both thresholds raised the
// blocks come from the heap and are reused by the next pass. The price is
// that the process keeps the pages of its largest preparation (about 100 MB
// for a 300,000-event song) until it ends.
void KeepFreedMemoryForReuse() {
  mallopt(M_MMAP_THRESHOLD, 32 << 20);  // the largest value glibc accepts on 64 bits
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
}

}  // namespace vek
