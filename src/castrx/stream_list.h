#pragma once

#include <cstdint>

// The first stream of a SETUP or TEARDOWN body (binary property list):
//   { "streams": [ { "type": <int>, "audioFormat": <int, optional>, ... } ] }
// True when the body holds a first stream with an integer type; audio_format (when given) is
// its audio format, 0 when it has none. A body nested too deeply, standing for too many objects
// or bytes, or holding a string that is not text (U+0000, a byte past ASCII in an ASCII string,
// an unpaired surrogate: foundation::binaryPlistWithinLimits) is not read: it names no stream.
bool castrx_read_first_stream(const char* data, int datalen, int64_t* type, uint64_t* audio_format);
