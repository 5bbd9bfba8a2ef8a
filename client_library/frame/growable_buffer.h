// TGrowableBuffer: the library's reusable receive buffers (live pictures,
// archive frames). It only grows: when a reply needs more than it holds, the
// old storage is released and exactly the new size is allocated. Sizes come
// from servers, so growth is refused above kMaxPart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "client_library/include/KivDll.h"

namespace kivdll {

// The largest part a server may announce for one receive (64 MiB).
inline constexpr int64_t kMaxPart = KIVDLL_MAX_PART;

class TGrowableBuffer {
  public:
    // Makes room for n bytes. False, without touching the storage, when n is
    // negative or above kMaxPart. n = 0 changes nothing.
    bool Reserve(int64_t n);
    // Gives the storage back.
    void Release();

    unsigned char* data() const { return storage_.get(); }
    size_t size() const { return size_; }

  private:
    std::unique_ptr<unsigned char[]> storage_;
    size_t size_ = 0;
};

}  // namespace kivdll
