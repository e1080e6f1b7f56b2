/* nuvolk.h - lossless compression of palette images (public C API).
 *
 * Draft of the interface; every declaration below is the contract the
 * library implements. Functions return NUVOLK_OK (0) or a negative error
 * code; nothing is printed, no exception or exit escapes, and no file is
 * created unless options name a directory for the low-memory mode.
 * Calls on different images may run concurrently from any threads.
 */
#ifndef NUVOLK_H
#define NUVOLK_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NUVOLK_VERSION_MAJOR 1
#define NUVOLK_VERSION_MINOR 3
#define NUVOLK_VERSION_PATCH 0

typedef enum nuvolk_status {
    NUVOLK_OK = 0,
    NUVOLK_ERROR_ARGUMENT = -1,      /* a null pointer, a bad option value, an invalid image */
    NUVOLK_ERROR_NOT_NUVOLK = -2,    /* no compressed-file magic */
    NUVOLK_ERROR_TRUNCATED = -3,     /* compressed data cut short */
    NUVOLK_ERROR_MEMORY = -4,        /* out of memory or over the memory budget */
    NUVOLK_ERROR_STORE_LIMIT = -8,   /* a model store ran out of slots */
    NUVOLK_ERROR_UNSUPPORTED = -9,   /* a format this library cannot read or write */
    NUVOLK_ERROR_CORRUPT = -10,      /* damaged data (bad check value, impossible field) */
    NUVOLK_ERROR_VERIFY = -11,       /* verification found a difference */
    NUVOLK_ERROR_IO = -12,           /* the low-memory temporary file failed */
    NUVOLK_ERROR_CANCELLED = -13,    /* the progress callback asked to stop */
    NUVOLK_ERROR_INTERNAL = -99
} nuvolk_status;

typedef enum nuvolk_format {
    NUVOLK_FORMAT_1_0 = 0,
    NUVOLK_FORMAT_1_1 = 1,
    NUVOLK_FORMAT_1_2 = 2,
    NUVOLK_FORMAT_2_0 = 3
} nuvolk_format;

typedef struct nuvolk_color {
    uint8_t r, g, b, a; /* a = 255: opaque */
} nuvolk_color;

/* A palette image. indices holds width * height bytes, top row first,
 * each below palette_size (1 to 256). */
typedef struct nuvolk_image {
    uint32_t width;
    uint32_t height;
    uint32_t palette_size;
    const nuvolk_color* palette;
    const uint8_t* indices;
} nuvolk_image;

/* Phase: 0 statistics, 1 weights, 2 encoding, 3 verifying, 4 decoding.
 * Return non-zero to cancel. */
typedef int (*nuvolk_progress_fn)(void* user, int phase, uint32_t done, uint32_t total);

typedef struct nuvolk_options {
    uint32_t struct_size;        /* sizeof(nuvolk_options), set by nuvolk_options_init */
    nuvolk_format format;        /* default NUVOLK_FORMAT_1_2 */
    int level;                   /* preset 1..9, 0 = none (default) */
    double threshold;            /* > 0, default 2.0 */
    int32_t loop_limit;          /* >= 0, default INT32_MAX */
    int32_t check_interval;      /* >= 0, default 5 */
    int acceleration;            /* default 1 */
    int palette_coding;          /* default 1 (adaptive); 0 plain */
    int verify;                  /* default 1 */
    uint64_t memory_budget;      /* bytes, 0 = no limit */
    const char* low_memory_dir;  /* non-null: low-memory mode, temporary file there */
    nuvolk_progress_fn progress; /* optional */
    void* progress_user;
} nuvolk_options;

const char* nuvolk_version(void);
void nuvolk_options_init(nuvolk_options* options);

int nuvolk_compress(const nuvolk_image* image, const nuvolk_options* options, uint8_t** out_data,
                    size_t* out_size);
void nuvolk_free(void* data);

/* Decoded image; free with nuvolk_image_free. */
typedef struct nuvolk_decoded {
    uint32_t width, height, palette_size;
    nuvolk_format format;
    nuvolk_color* palette;
    uint8_t* indices;
} nuvolk_decoded;

int nuvolk_decompress(const uint8_t* data, size_t size, const nuvolk_options* options, nuvolk_decoded* out);
void nuvolk_decoded_free(nuvolk_decoded* image);

typedef struct nuvolk_info {
    uint32_t width, height, colour_count;
    nuvolk_format format;
} nuvolk_info;

int nuvolk_get_info(const uint8_t* data, size_t size, nuvolk_info* out);

const char* nuvolk_error_string(int code);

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
 * over 4095, NUVOLK_ERROR_CORRUPT for a damaged or cut-short file. */
int nuvolk_read_image_file_bytes(const uint8_t* data, size_t size, int kind, nuvolk_decoded* out);

/* Writes image as a file of the given kind (AUTO: BMP) into a buffer the
 * library allocates; free *out_data with nuvolk_free. */
int nuvolk_write_image_file_bytes(const nuvolk_image* image, int kind, uint8_t** out_data, size_t* out_size);

/* Compresses an image file in memory as the program compresses that file
 * with the same options: the same bytes. Fails as nuvolk_read_image_file_bytes
 * and nuvolk_compress do. */
int nuvolk_compress_image_file_bytes(const uint8_t* data, size_t size, int kind, const nuvolk_options* options,
                                     uint8_t** out_data, size_t* out_size);

/* Decompresses data into an image file of the given kind (AUTO: BMP), the
 * bytes the program writes when it restores that file. */
int nuvolk_decompress_image_file_bytes(const uint8_t* data, size_t size, const nuvolk_options* options, int kind,
                                       uint8_t** out_data, size_t* out_size);

#ifdef __cplusplus
}
#endif

#endif
