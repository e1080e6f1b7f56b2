#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "app/drivers.h"
#include "app/file_io.h"
#include "app/output_checks.h"
#include "app/safe_output.h"
#include "codec/codec.h"
#include "common/byte_sink.h"
#include "common/failure.h"
#include "image/image_file.h"

namespace nuvolk {

void decompress_file(const char* input_name, const char* output_name, SourceKind kind, const RunOptions& options,
                     Console& console, CleanupRegistry& registry) {
    const char* word = image_kind_word(kind);
    const bool overwrite = options.program.force_overwrite;
    check_output_name(output_name, word, identity_of(input_name), overwrite);
    OutputFile out(registry);
    create_output(out, output_name, word);

    // Anything but a regular file reads as empty, which the decoder refuses.
    int in = open_input(input_name);
    if (in < 0) fail(std::string("ZQX file ") + input_name + " cannot open.\n", 9);
    FileContents file = read_whole_file(in);
    ::close(in);
    if (!file.allocated) fail("out of memory.\n", 1);
    if (file.read != file.size) fail("invalid ZQX file.\n", 9);

    console.report("%s => %s  :   ", input_name, output_name);
    DecodeOptions decode;
    decode.memory_budget = options.encode.memory_budget;
    PaletteImage image = decode_image(file.data.get(), file.size, decode, console);
    file.data.reset();
    {
        std::vector<uint8_t> picture = write_image_file(image, kind);
        image.indices = {};
        DescriptorSink(out.fd()).write(picture.data(), picture.size());
    }
    commit_output(out, word, overwrite);
    console.write("\ncomplete.\n");
}

}  // namespace nuvolk
