// The growable send buffer in which a request is assembled: the header, then
// the command's payloads back to back. The storage only grows and is reused
// from request to request until Release.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>

#include "client_library/include/KivDll.h"

namespace kivdll {

// One payload of a request: n bytes at data (nothing when n <= 0 or data is
// null).
struct Payload {
    const void* data = nullptr;
    int size = 0;
};

class TMessageBuilder {
  public:
    // Used length and write position become 0; the storage stays.
    void Reset();
    // Copies n bytes at the write position, growing the storage to exactly the
    // new end when it is too small. Appending 0 bytes changes nothing.
    void Append(const void* data, size_t n);
    // Reset, header, payloads in order; stores the total length in the
    // header's length field (also in the copy at the start of the buffer).
    // Returns the total length.
    size_t Build(MessageHeader& header, std::initializer_list<Payload> payloads);
    // Gives the storage back; the next request allocates it again.
    void Release();

    const unsigned char* data() const { return storage_.get(); }
    size_t size() const { return used_; }
    size_t capacity() const { return capacity_; }

  private:
    std::unique_ptr<unsigned char[]> storage_;
    size_t capacity_ = 0;
    size_t used_ = 0;
    size_t position_ = 0;
};

}  // namespace kivdll
