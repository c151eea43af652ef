#include "platform/Memory.h"

#include <cstdlib>  // defines __GLIBC__ on glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace quillary::platform {

void returnFreedMemory() {
#if defined(__GLIBC__)
    // glibc returns only the top of the heap by itself; freed blocks below a live one stay.
    ::malloc_trim(0);
#endif
}

}  // namespace quillary::platform
