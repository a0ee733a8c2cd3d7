/* bitmap-expansion: exact enlargement of 32-bit images to two or three times
 * their width and height.
 *
 * Pixels are 4 bytes each: three colour channels and a reserved byte. The
 * rules treat the three channels alike, so their order is the caller's
 * (BGRA, RGBA, ...). A copied pixel keeps its reserved byte; a computed one
 * gets 0 there. Row y of an image starts at base + y * stride; strides are in
 * bytes, a multiple of 4, at least 4 * width in magnitude, and may be
 * negative (bottom-up images). Pointers are 4-byte aligned.
 *
 * The result is width * factor by height * factor pixels and byte for byte
 * what the bitmap-expand tool stores for the same pixels. No call writes
 * outside the result's rows, and every function may be called from several
 * threads at once.
 */
#ifndef BITMAP_EXPANSION_H
#define BITMAP_EXPANSION_H

#include <stddef.h>

#if defined(BMX_BUILDING_LIBRARY)
#define BMX_API __attribute__((visibility("default")))
#else
#define BMX_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Results of bmx_expand and bmx_expand_ex. */
enum {
    BMX_OK = 0,
    BMX_ERROR_SOURCE_TOO_SMALL = 1, /* width or height below 2 */
    BMX_ERROR_FACTOR = 2,           /* factor other than 2 or 3 */
    BMX_ERROR_NULL_POINTER = 3,     /* src or dst is null */
    BMX_ERROR_LAYOUT = 4,           /* a stride or pointer breaks the layout above */
    BMX_ERROR_OVERLAP = 5,          /* the source's rows and the result's share bytes */
    BMX_ERROR_SIZE_OVERFLOW = 6,    /* the result's size does not fit in memory addresses */
    BMX_ERROR_MEMORY = 7,           /* out of memory */
    BMX_ERROR_OPTIONS = 8           /* options->size too small, or threads outside 0 to 4096 */
};

/* Set size to sizeof(bmx_options); fields added later go at the end. */
typedef struct bmx_options {
    size_t size;
    int threads; /* threads for one enlargement, 1 to 4096; 0: the default, BMX_THREADS or else
                    every core this process may use (small images always run on one) */
} bmx_options;

/* The size of the result of a width x height source, or why it cannot be
 * enlarged: BMX_OK, BMX_ERROR_FACTOR, BMX_ERROR_SOURCE_TOO_SMALL or
 * BMX_ERROR_SIZE_OVERFLOW (a side above INT_MAX included), as bmx_expand
 * would answer for those sizes. The sizes are written where not null. */
BMX_API int bmx_result_size(size_t width, size_t height, int factor, size_t *result_width,
                            size_t *result_height);
/* Enlarges the width x height source at src into dst, which holds
 * width * factor x height * factor pixels. Returns BMX_OK or an error code,
 * in which case dst is untouched. */
BMX_API int bmx_expand(const void *src, ptrdiff_t src_stride, int width, int height, int factor, void *dst,
                       ptrdiff_t dst_stride);
/* As bmx_expand, with options (null: the defaults). */
BMX_API int bmx_expand_ex(const void *src, ptrdiff_t src_stride, int width, int height, int factor, void *dst,
                          ptrdiff_t dst_stride, const bmx_options *options);

/* A sentence for a result code (never null). */
BMX_API const char *bmx_error_text(int code);
/* The library's version, e.g. "0.1". */
BMX_API const char *bmx_version(void);
/* The instruction set the enlargement runs on: "reference", "sse2", "avx2",
 * "avx512", "avx512vbmi2" or "neon". The environment variable BMX_FORCE_ISA,
 * read once, caps it; an unknown name there leaves the best set. */
BMX_API const char *bmx_instruction_set(void);

#ifdef __cplusplus
}
#endif

#endif
