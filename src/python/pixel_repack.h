#pragma once
// Runs of pixels between 3 bytes a pixel (numpy's RGB arrays) and the
// library's 4 bytes a pixel, in vectors where the processor has them. The
// bytes are those of the plain loops (PackRunScalar, UnpackRunScalar), which
// stay as the reference and the fallback.
#include <cstddef>
#include <cstdint>

// n pixels of 3 bytes at in to 4 bytes at out, the fourth byte 0.
void PackRun(const std::uint8_t* in, std::uint32_t* out, std::size_t n);
void PackRunScalar(const std::uint8_t* in, std::uint32_t* out, std::size_t n);

// n pixels of 4 bytes at in to 3 bytes at out, the fourth byte dropped. With
// stream set, out is written past the caches where the vectors can; call
// FinishStreaming before the bytes are handed on.
void UnpackRun(const std::uint32_t* in, std::uint8_t* out, std::size_t n, bool stream);
void UnpackRunScalar(const std::uint32_t* in, std::uint8_t* out, std::size_t n);
void FinishStreaming();

// Chooses, once and before the first call, whether PackRun and UnpackRun use
// vectors: from the processor and the library's instruction set
// (BMX_FORCE_ISA=sse2 or reference keeps the plain loops, as it keeps the
// engine's).
void ChooseRepackVectors(const char* libraryInstructionSet);
