/* A round trip through the nuvolk library: draws a small 16-colour picture,
 * compresses it, reads the header of the result, decompresses it and checks
 * that every pixel came back.
 *
 *   cc round_trip.c $(pkg-config --cflags --libs nuvolk) -o round_trip
 */
#include <stdio.h>
#include <string.h>

#include <nuvolk.h>

enum { WIDTH = 40, HEIGHT = 24, COLOURS = 6 };

int main(void) {
    nuvolk_color palette[COLOURS];
    uint8_t indices[WIDTH * HEIGHT];
    for (int i = 0; i < COLOURS; ++i) {
        palette[i].r = (uint8_t)(40 * i);
        palette[i].g = (uint8_t)(255 - 40 * i);
        palette[i].b = (uint8_t)(i * i);
        palette[i].a = 255;
    }
    /* Diagonal stripes with a square on top. */
    for (int y = 0; y < HEIGHT; ++y)
        for (int x = 0; x < WIDTH; ++x)
            indices[y * WIDTH + x] = (x > 10 && x < 20 && y > 5 && y < 15) ? 5 : (uint8_t)((x + y) / 3 % 4);

    nuvolk_image image = {WIDTH, HEIGHT, COLOURS, palette, indices};
    nuvolk_options options;
    nuvolk_options_init(&options);
    options.level = 9;

    uint8_t* data = NULL;
    size_t size = 0;
    int status = nuvolk_compress(&image, &options, &data, &size);
    if (status != NUVOLK_OK) {
        fprintf(stderr, "compress: %s\n", nuvolk_error_string(status));
        return 1;
    }

    nuvolk_info info;
    status = nuvolk_get_info(data, size, &info);
    if (status != NUVOLK_OK || info.width != WIDTH || info.height != HEIGHT) {
        fprintf(stderr, "info: %s\n", nuvolk_error_string(status));
        nuvolk_free(data);
        return 1;
    }

    nuvolk_decoded decoded;
    status = nuvolk_decompress(data, size, NULL, &decoded);
    nuvolk_free(data);
    if (status != NUVOLK_OK) {
        fprintf(stderr, "decompress: %s\n", nuvolk_error_string(status));
        return 1;
    }
    /* The 1.x formats store 16 or 256 palette entries; the first ones are
     * those given. */
    int same = decoded.width == WIDTH && decoded.height == HEIGHT && decoded.palette_size >= COLOURS &&
               memcmp(decoded.indices, indices, sizeof indices) == 0 &&
               memcmp(decoded.palette, palette, sizeof palette) == 0;
    nuvolk_decoded_free(&decoded);
    if (!same) {
        fprintf(stderr, "the decoded image differs\n");
        return 1;
    }
    static const char* const format_names[] = {"1.0", "1.1", "1.2", "2.0"};
    printf("nuvolk %s: %d x %d, %u colours stored, format %s, %zu bytes for %d pixels, restored exactly\n",
           nuvolk_version(), WIDTH, HEIGHT, info.colour_count, format_names[info.format & 3], size,
           WIDTH * HEIGHT);
    return 0;
}
