/*
 * Builds the texts for --help and --version as strings. help_text() walks long_option_table(), so
 * the option list follows the parser's own table, and sets each entry as a left part padded to a
 * fixed column, then a text broken by wrapped(). The usage, exit codes and examples around the
 * list are fixed text and must be kept in step by hand.
 */
#include "app/help.h"

#include "app/long_options.h"
#include "nuvolk.h"

namespace nuvolk {

namespace {

// Two levels are needed because # does not expand its argument: the outer macro expands
// NUVOLK_VERSION_MAJOR to its value before the inner one quotes it.
#define NUVOLK_STRING_(x) #x
#define NUVOLK_STRING(x) NUVOLK_STRING_(x)
constexpr char VERSION[] = NUVOLK_STRING(NUVOLK_VERSION_MAJOR) "." NUVOLK_STRING(
    NUVOLK_VERSION_MINOR) "." NUVOLK_STRING(NUVOLK_VERSION_PATCH);

// Option texts start in this column; lines stay within 79 columns.
constexpr size_t COLUMN = 30;
constexpr size_t WIDTH = 79;

// An option's text broken at blanks, continuation lines indented.
std::string wrapped(const std::string& text) {
    std::string out, line;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        std::string word = text.substr(start, end - start);
        // The 1 is the blank before the word. After the column 49 characters fit, so a line of 40
        // takes a word of 8 (30 + 40 + 1 + 8 = 79) but not one of 9. A word longer than 49 goes in
        // whole, since an empty line accepts any length.
        if (!line.empty() && COLUMN + line.size() + 1 + word.size() > WIDTH) {
            out += line + "\n" + std::string(COLUMN, ' ');
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
        start = end + 1;
    }
    return out + line;
}

}  // namespace

std::string help_text() {
    std::string text =
        "Usage: nuvolk [OPTION]... FILE...\n"
        "Compress palette images of up to 256 colours losslessly (FILE.bmp, FILE.png\n"
        "or FILE.gif -> FILE.zqx), or restore them with -d (FILE.zqx -> FILE.bmp, or\n"
        "the kind of --to). A name without one of these extensions gets .bmp (.zqx).\n"
        "Options come before the files; short ones may be clustered (-9f), and their\n"
        "values follow the cluster in order (-tl 0.5 3). Long ones take their value\n"
        "as --name=VALUE or --name VALUE.\n"
        "\n"
        "Options:\n";
    for (const LongOptionHelp& o : long_option_table()) {
        std::string left = "  ";
        // The four blanks are as wide as "-d, ", so long names line up with and without a
        // one-letter short form.
        left += o.short_form != nullptr ? std::string(o.short_form) + ", " : "    ";
        left += "--";
        left += o.name;
        if (o.value != nullptr) left += std::string("=") + o.value;
        // A left part of 30 characters or more leaves no gap before the text, which then starts on
        // the next line: "  -c 0|1|2, --format=1.0|1.1|1.2|2.0" has 36.
        if (left.size() < COLUMN)
            left.resize(COLUMN, ' ');
        else
            left += "\n" + std::string(COLUMN, ' ');
        text += left + wrapped(o.text) + "\n";
    }
    text +=
        "  --                          end of the options; a FILE named - after it\n"
        "                              is standard input\n"
        "\n"
        "Exit codes: 0 success; 1 usage or interrupt; 2 not a compressed file;\n"
        "3 compressed data cut short; 4 out of memory; 8 model store limit;\n"
        "9 any other failure.\n"
        "\n"
        "Examples:\n"
        "  nuvolk -9 --jobs=0 sprites/*.bmp       compress a batch on every core\n"
        "  nuvolk -d -o restored sprites/*.zqx    restore it into restored/\n"
        "  nuvolk logo.png && nuvolk -d --to=png logo    a PNG in and out again\n"
        "  nuvolk --stdin --stdout < a.bmp > a.zqx\n"
        "\n"
        "Run nuvolk without arguments for the classic usage text (Japanese).\n";
    return text;
}

std::string version_text() {
    return std::string("nuvolk ") + VERSION +
           "\n"
           "reads:  BMP (1, 4, 8 bits, RLE4, RLE8, OS/2; 24 and 32 bits of at most 256 colours)\n"
           "        up to 4095 x 4095 (65535 x 65535 with --format=2.0);\n"
           "        PNG, GIF (first frame) up to 65535 x 65535;\n"
           "        .zqx formats 1.0, 1.1, 1.2, 2.0\n"
           "writes: .zqx formats 1.0, 1.1, 1.2, 2.0; BMP, PNG, GIF\n";
}

}  // namespace nuvolk
