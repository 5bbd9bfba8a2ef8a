/*
 * Encodes pictures through one TurboJPEG handle into memory that the caller provides.
 */
#include "gateway/records/jpeg_compressor.h"

#include <turbojpeg.h>

namespace kiv2zolt::records {

JpegCompressor::JpegCompressor() : handle_(tjInitCompress()) {}

JpegCompressor::~JpegCompressor() {
    if (handle_ != nullptr) tjDestroy(handle_);
}

unsigned long JpegCompressor::buffer_size(int width, int height) {
    // The subsampling must be the one compress uses, or the bound would not hold.
    return tjBufSize(width, height, TJSAMP_420);
}

int JpegCompressor::compress(const unsigned char* pixels, int width, int height, unsigned char* out,
                             unsigned long& out_size, int quality) {
    if (handle_ == nullptr || out == nullptr) return -999;
    unsigned char* buffer = out;
    // Pitch 0 means rows without padding; TJFLAG_NOREALLOC forbids replacing the caller's buffer.
    const int rc = tjCompress2(handle_, pixels, width, 0, height, TJPF_BGR, &buffer, &out_size,
                               TJSAMP_420, quality, TJFLAG_NOREALLOC);
    return rc == 0 ? 0 : -999;
}

}  // namespace kiv2zolt::records
