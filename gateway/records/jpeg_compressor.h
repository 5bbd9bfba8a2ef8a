// One TurboJPEG compression handle: made at construction, freed at
// destruction. Not thread-safe; callers sharing one instance serialise.
#pragma once

namespace kiv2zolt::records {

class JpegCompressor {
  public:
    JpegCompressor();
    ~JpegCompressor();
    JpegCompressor(const JpegCompressor&) = delete;
    JpegCompressor& operator=(const JpegCompressor&) = delete;

    // The largest JPEG that compress can produce for that size (4:2:0).
    static unsigned long buffer_size(int width, int height);

    // Encodes width x height pixels of 3 bytes each (blue, green, red), rows of
    // exactly width * 3 bytes, top row first, with 4:2:0 subsampling. `out`
    // must hold at least buffer_size(width, height) bytes and is never
    // reallocated; `out_size` holds the buffer's size on entry and the JPEG's
    // size on return. Returns 0 on success, -999 on failure.
    int compress(const unsigned char* pixels, int width, int height, unsigned char* out,
                 unsigned long& out_size, int quality);

  private:
    void* handle_;
};

}  // namespace kiv2zolt::records
