/* nuvolk.h - lossless compression of palette images: the C library.
 *
 * Nuvolk stores an image of at most 256 palette colours (its palette and one
 * index per pixel) in a compressed file and gives back exactly that palette
 * and those indices. This header is the whole public interface and its
 * reference manual; man page nuvolk(3) says the same in another form.
 *
 * Linking: pkg-config --cflags --libs nuvolk, or in CMake
 *     find_package(nuvolk CONFIG REQUIRED)
 *     target_link_libraries(app PRIVATE nuvolk::nuvolk)         (shared)
 *     target_link_libraries(app PRIVATE nuvolk::nuvolk_static)  (static)
 * The static library is written in C++: a C program that links it also
 * needs the C++ runtime (pkg-config --static --libs nuvolk names it).
 *
 * ---------------------------------------------------------------------------
 * General rules
 * ---------------------------------------------------------------------------
 * Results.   Every function that can fail returns NUVOLK_OK (0) or one of the
 *            negative codes of nuvolk_status below; nuvolk_error_string()
 *            names them. A failed call leaves no half-written result: its
 *            output pointers are set to "nothing" (NULL, 0, a zeroed struct)
 *            before any work starts, so they are safe to free either way.
 * Behaviour. The library never prints, never exits or aborts on bad input,
 *            never lets a C++ exception out, never touches signals, and
 *            creates no file unless nuvolk_options.low_memory_dir names a
 *            directory (see there). Any bytes given to nuvolk_decompress()
 *            or nuvolk_get_info() are safe: damaged or hostile data gives an
 *            error code, never a crash or a hang.
 * Threads.   The library has no mutable global state. Any number of calls may
 *            run at the same time from different threads, as long as each
 *            call has its own output objects; input buffers, images and
 *            option structs may be shared between concurrent calls, since
 *            the library only reads them.
 * Memory.    Buffers the library returns are allocated with malloc() and are
 *            freed with the function named for each (nuvolk_free(),
 *            nuvolk_decoded_free()), which may be called with NULL. Buffers
 *            the caller passes in stay the caller's: the library reads them
 *            during the call and keeps no pointer to them afterwards.
 *
 * Formats. Formats 1.0, 1.1 and 1.2 hold images of 1 to 4095 pixels each way
 * (and the empty image) with up to 256 opaque colours: a palette of at most
 * 16 entries is stored with 16, any other with 256, padded with black, so a
 * decoded palette may be longer than the one compressed (the indices are the
 * same). A 1.2 file needs an image wider than 4 pixels; narrower images are
 * stored as 1.1 when 1.2 is asked for. NUVOLK_FORMAT_2_0 names the dense
 * format; a library that cannot write it returns NUVOLK_ERROR_UNSUPPORTED.
 */
#ifndef NUVOLK_H
#define NUVOLK_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define NUVOLK_API
#else
#define NUVOLK_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The version of this header. nuvolk_version() gives the library's. */
#define NUVOLK_VERSION_MAJOR 1
#define NUVOLK_VERSION_MINOR 3
#define NUVOLK_VERSION_PATCH 0

/* ---------------------------------------------------------------------------
 * Error codes (return values)
 * ---------------------------------------------------------------------------
 *  code  name                       meaning
 *     0  NUVOLK_OK                  success
 *    -1  NUVOLK_ERROR_ARGUMENT      a required pointer is NULL, an option is
 *                                   out of range, options were not prepared
 *                                   by nuvolk_options_init(), or the image is
 *                                   invalid (no palette, more than 256
 *                                   entries, an index not below palette_size)
 *    -2  NUVOLK_ERROR_NOT_NUVOLK    the data does not start with the magic of
 *                                   a compressed file (also: under 2 bytes)
 *    -3  NUVOLK_ERROR_TRUNCATED     the compressed data ends too early
 *    -4  NUVOLK_ERROR_MEMORY        out of memory, or the work would need
 *                                   more than nuvolk_options.memory_budget
 *    -8  NUVOLK_ERROR_STORE_LIMIT   a context store of the 1.x models ran out
 *                                   of slots (a very large, noisy image);
 *                                   another format or a smaller image helps
 *    -9  NUVOLK_ERROR_UNSUPPORTED   a format this library cannot write, a file
 *                                   format it cannot read (a later version),
 *                                   or an image the chosen format cannot hold
 *                                   (over 4095 pixels a side, or palette
 *                                   alpha in a 1.x format)
 *   -10  NUVOLK_ERROR_CORRUPT       the compressed data is damaged: a field
 *                                   holds an impossible value
 *   -11  NUVOLK_ERROR_VERIFY        verification decoded something other
 *                                   than the image (a library fault; report
 *                                   it)
 *   -12  NUVOLK_ERROR_IO            the temporary file in low_memory_dir
 *                                   could not be created, written or read
 *   -13  NUVOLK_ERROR_CANCELLED     the progress callback asked to stop
 *   -99  NUVOLK_ERROR_INTERNAL      anything else (a library fault)
 * The values are stable across releases; -5 to -7 are not used. */
typedef enum nuvolk_status {
    NUVOLK_OK = 0,
    NUVOLK_ERROR_ARGUMENT = -1,
    NUVOLK_ERROR_NOT_NUVOLK = -2,
    NUVOLK_ERROR_TRUNCATED = -3,
    NUVOLK_ERROR_MEMORY = -4,
    NUVOLK_ERROR_STORE_LIMIT = -8,
    NUVOLK_ERROR_UNSUPPORTED = -9,
    NUVOLK_ERROR_CORRUPT = -10,
    NUVOLK_ERROR_VERIFY = -11,
    NUVOLK_ERROR_IO = -12,
    NUVOLK_ERROR_CANCELLED = -13,
    NUVOLK_ERROR_INTERNAL = -99
} nuvolk_status;

/* The file formats. 1.2 is the default and the densest of the 1.x family;
 * 1.0 and 1.1 exist for readers that know only those. */
typedef enum nuvolk_format {
    NUVOLK_FORMAT_BY_FILE = -1, /* nuvolk_compress_image_file_bytes only: see there */
    NUVOLK_FORMAT_1_0 = 0,
    NUVOLK_FORMAT_1_1 = 1,
    NUVOLK_FORMAT_1_2 = 2,
    NUVOLK_FORMAT_2_0 = 3
} nuvolk_format;

/* One palette entry. a = 255 is opaque; the 1.x formats hold only opaque
 * entries and decode every entry with a = 255. */
typedef struct nuvolk_color {
    uint8_t r, g, b, a;
} nuvolk_color;

/* An image to compress. The caller owns both arrays.
 *   width, height  pixels; 0 x 0 ... 4095 x 4095 in the 1.x formats
 *   palette_size   entries in palette, 1 to 256
 *   palette        palette_size entries
 *   indices        width * height bytes, row after row, top row first, no
 *                  padding; each below palette_size. May be NULL when the
 *                  image has no pixels. */
typedef struct nuvolk_image {
    uint32_t width;
    uint32_t height;
    uint32_t palette_size;
    const nuvolk_color* palette;
    const uint8_t* indices;
} nuvolk_image;

/* The phases a progress callback sees, in the order they come. Compression
 * runs statistics, weights, encoding and (unless verification is off)
 * verifying; decompression runs decoding. */
enum nuvolk_phase {
    NUVOLK_PHASE_STATISTICS = 0,
    NUVOLK_PHASE_WEIGHTS = 1,
    NUVOLK_PHASE_ENCODING = 2,
    NUVOLK_PHASE_VERIFYING = 3,
    NUVOLK_PHASE_DECODING = 4
};

/* Progress callback. It is called once as a phase begins (done = 0,
 * total = 0) and after each pixel row of a phase that works row by row
 * (done = rows finished, total = rows of the image). Return 0 to go on; any
 * other value stops the call, which then returns NUVOLK_ERROR_CANCELLED
 * after the next report at the latest. user is progress_user, passed
 * through. Calls for one library call never overlap; they come from the
 * calling thread or from a thread working for that call. The callback must
 * not call back into the library for the same output objects. */
typedef int (*nuvolk_progress_fn)(void* user, int phase, uint32_t done, uint32_t total);

/* Options of nuvolk_compress() and nuvolk_decompress(). Always prepare one
 * with nuvolk_options_init(), then change the fields wanted: the library
 * refuses a struct whose struct_size is not its own (so that a program built
 * against another version of this header fails cleanly). Passing NULL
 * instead of options means the defaults.
 *
 * Compression uses every field; decompression uses only memory_budget,
 * progress and progress_user.
 *
 *  field           default       range and meaning
 *  format          FORMAT_1_2    the format to write
 *  level           0             preset 1 (fastest) to 9 (densest); 0 = none.
 *                                A preset sets one of the two fields below
 *                                and leaves the other as given: 1 sets
 *                                loop_limit 1, 2 sets loop_limit 5; 3, 4, 5,
 *                                7, 8, 9 set threshold 50, 10, 5, 1, 0.5,
 *                                0.1; 6 sets nothing (the defaults). Format
 *                                2.0 also chooses its effort by level (0
 *                                counts as 6).
 *  threshold       2.0           finite, > 0: the weight fitting stops when
 *                                an iteration gains fewer bytes than this
 *  loop_limit      INT32_MAX     >= 1: most iterations of the weight fitting
 *  check_interval  5             >= 1: iterations between size checks of the
 *                                last weight set
 *  acceleration    1             1 = extrapolate the weight fitting, 0 = not
 *  palette_coding  1             1 = code the palette adaptively, 0 = store
 *                                it plain
 *  verify          1             1 = decode the result again and compare it
 *                                with the image before returning, 0 = not
 *  memory_budget   0             bytes the call may use for its work; 0 =
 *                                no limit. Work that would need more fails
 *                                with NUVOLK_ERROR_MEMORY. Counted: the
 *                                pixel buffer, the statistics records and
 *                                every block of the model stores.
 *  low_memory_dir  NULL          a directory (not ""): keeps the statistics
 *                                records in a temporary file there instead
 *                                of in memory. The file is created new
 *                                (never an existing one), accessible to the
 *                                owner only, and removed from the directory
 *                                as soon as it is open. NULL: nothing is
 *                                written to any file.
 *  progress        NULL          optional callback, see nuvolk_progress_fn
 *  progress_user   NULL          passed to progress
 * Ranges are checked: a value outside them gives NUVOLK_ERROR_ARGUMENT, and
 * so do the flags (acceleration, palette_coding, verify) when not 0 or 1. */
typedef struct nuvolk_options {
    uint32_t struct_size;
    nuvolk_format format;
    int level;
    double threshold;
    int32_t loop_limit;
    int32_t check_interval;
    int acceleration;
    int palette_coding;
    int verify;
    uint64_t memory_budget;
    const char* low_memory_dir;
    nuvolk_progress_fn progress;
    void* progress_user;
} nuvolk_options;

/* The library's version, "MAJOR.MINOR.PATCH"; a static string, never
 * freed. */
NUVOLK_API const char* nuvolk_version(void);

/* Fills *options with the defaults above and sets struct_size. Does nothing
 * when options is NULL. */
NUVOLK_API void nuvolk_options_init(nuvolk_options* options);

/* Compresses image into a new buffer.
 *   image      the image (see nuvolk_image); read only
 *   options    NULL for the defaults
 *   out_data   receives the compressed file, allocated by the library; the
 *              caller frees it with nuvolk_free()
 *   out_size   receives its size in bytes
 * On failure *out_data is NULL and *out_size 0. The bytes are a complete
 * compressed file, the same the nuvolk program writes for this image and
 * these options. */
NUVOLK_API int nuvolk_compress(const nuvolk_image* image, const nuvolk_options* options,
                               uint8_t** out_data, size_t* out_size);

/* Frees a buffer returned by nuvolk_compress(). NULL is allowed. */
NUVOLK_API void nuvolk_free(void* data);

/* A decoded image. The library allocates palette (palette_size entries) and
 * indices (width * height bytes, top row first; NULL when the image has no
 * pixels) and the caller releases both with nuvolk_decoded_free(). */
typedef struct nuvolk_decoded {
    uint32_t width, height, palette_size;
    nuvolk_format format;
    nuvolk_color* palette;
    uint8_t* indices;
} nuvolk_decoded;

/* Decompresses a whole compressed file.
 *   data, size  the file's bytes; read only. data may be NULL when size is 0.
 *   options     NULL for the defaults (only memory_budget and progress
 *               matter)
 *   out         receives the image; on failure it is zeroed */
NUVOLK_API int nuvolk_decompress(const uint8_t* data, size_t size, const nuvolk_options* options,
                                 nuvolk_decoded* out);

/* Frees the arrays of a decoded image and zeroes the struct, so a second
 * call is harmless. NULL and a zeroed struct are allowed. */
NUVOLK_API void nuvolk_decoded_free(nuvolk_decoded* image);

/* What a compressed file holds, read from its header without decoding the
 * pixels. colour_count is the number of palette entries stored (16 or 256
 * in the 1.x formats). */
typedef struct nuvolk_info {
    uint32_t width, height, colour_count;
    nuvolk_format format;
} nuvolk_info;

/* Reads the header of a compressed file into *out (zeroed on failure). Fast
 * and small: it decodes a few bytes only, so a file whose pixel data is
 * damaged still gives its info. */
NUVOLK_API int nuvolk_get_info(const uint8_t* data, size_t size, nuvolk_info* out);

/* A short English description of an error code ("out of memory"); a static
 * string, never NULL, never freed. Unknown codes give "unknown error". */
NUVOLK_API const char* nuvolk_error_string(int code);

/* Image files in memory: the files the program reads and writes, so that a
 * caller can do its own file handling. */
typedef enum nuvolk_file_kind {
    NUVOLK_FILE_AUTO = 0, /* reading: told by the first bytes (BMP when they
                             tell nothing); writing: BMP */
    NUVOLK_FILE_BMP = 1,
    NUVOLK_FILE_PNG = 2,
    NUVOLK_FILE_GIF = 3
} nuvolk_file_kind;

/* Reads an image file of the given kind (a nuvolk_file_kind) into out, whose
 * format field is NUVOLK_FORMAT_1_2; free with nuvolk_decoded_free. The
 * palette has the entries the file holds (a 4-bit BMP 16, a PNG its PLTE),
 * with alpha where the file has transparency. Fails with
 * NUVOLK_ERROR_UNSUPPORTED for a variant this library cannot read or a side
 * over 65535 (4095 for a plain 4- or 8-bit BMP), NUVOLK_ERROR_CORRUPT for a
 * damaged or cut-short file. */
NUVOLK_API int nuvolk_read_image_file_bytes(const uint8_t* data, size_t size, int kind, nuvolk_decoded* out);

/* Writes image as a file of the given kind (AUTO: BMP) into a buffer the
 * library allocates; free *out_data with nuvolk_free. */
NUVOLK_API int nuvolk_write_image_file_bytes(const nuvolk_image* image, int kind, uint8_t** out_data,
                                             size_t* out_size);

/* Compresses an image file in memory as the program compresses that file
 * with the same options: the same bytes. options->format may be
 * NUVOLK_FORMAT_BY_FILE, the program's choice when no format is named: 2.0
 * for PNG and GIF files, transparency and sides over 4095, else 1.2. Format
 * 2.0 records the file's kind (and what restores the file exactly). Fails
 * as nuvolk_read_image_file_bytes and nuvolk_compress do, except that a
 * plain BMP file may have sides up to 65535 when format 2.0 is named. */
NUVOLK_API int nuvolk_compress_image_file_bytes(const uint8_t* data, size_t size, int kind,
                                                const nuvolk_options* options, uint8_t** out_data, size_t* out_size);

/* Decompresses data into an image file of the given kind (AUTO: the kind
 * the compressed file records, else BMP), the bytes the program writes when
 * it restores that file. *written_kind (unless NULL) receives the kind
 * written. */
NUVOLK_API int nuvolk_decompress_image_file_bytes(const uint8_t* data, size_t size, const nuvolk_options* options,
                                                  int kind, uint8_t** out_data, size_t* out_size, int* written_kind);

#ifdef __cplusplus
}
#endif

#endif
