// The C exports of libKyrrel.so: the only symbols the library makes visible.
#include "kyrrel/vfs.h"
#include "memallocator.h"

KYRREL_API void SetUseMemPool(bool useMemPool) { kyrrel::MemAllocator::Instance().SetUseMemPool(useMemPool); }
