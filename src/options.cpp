#include "options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "messages.h"

const char *input_path = nullptr;
const char *output_name = nullptr;
int brief = 0;
int silent = 0;

const char usage_text[] =
    "\nThis is ZOR++ Host-Target utility 'zor2dat v%s' for reading textual\n"
    "encoded coverage data and converting it to a binary form datafile.\n"
    "\n"
    "Usage:\n"
    "\n"
    "  zor2dat [-i inputfile] [-o outputfile] [-b] [-s] [-h]\n"
    "\n"
    "Options:\n"
    "\n"
    "  -i inputfile\n"
    "       Input file name. Default piped stdin\n"
    "  -o outputfile[.dat]\n"
    "       Output file name. Default the given ZUR.dat(s) from input\n"
    "  -b   Brief. Detailed information of the transfer is not printed\n"
    "  -s   Silent. Do not print execution progress information\n"
    "  -h   Help. Display this command-line help\n"
    "\n"
    "Examples: zor2dat -i ZUR.txt\n"
    "          zor2dat -o ZUR-TEST5.dat -s < MON5.txt\n";

static_assert(sizeof usage_text - 1 == 606, "usage text length");

// Build stamp carried as plain text in the program image, found with
// `strings zor2dat | grep VERSIONINFO`.  Nothing reads it.
[[gnu::used]] static const char build_stamp[] =
    "$VERSIONINFO$9.1.4.1$" __DATE__ "$" __TIME__ "$$";

namespace {

char version_buffer[24];
bool version_formatted = false;

// The -o name with ".dat" appended, when the rule asked for one.
char *output_name_copy = nullptr;

// The option letter of an argument, or 0 when it is no option: exactly two
// characters, "-" and one of b, s, h, i, o.
char option_letter(const char *argument)
{
    if (argument[0] != '-' || argument[1] == '\0' || argument[2] != '\0')
        return 0;
    return std::strchr("bshio", argument[1]) ? argument[1] : 0;
}

bool folds_to(char c, char lower)
{
    return c == lower || c == lower - ('a' - 'A');
}

// True when the name already ends in ".dat" (ASCII letters in either case)
// and is at least five characters long.
bool has_dat_extension(const char *name)
{
    size_t n = std::strlen(name);
    return n >= 5 && name[n - 4] == '.' && folds_to(name[n - 3], 'd') &&
           folds_to(name[n - 2], 'a') && folds_to(name[n - 1], 't');
}

const char *with_dat_extension(const char *name)
{
    if (has_dat_extension(name))
        return name;
    size_t n = std::strlen(name);
    char *copy = static_cast<char *>(std::malloc(n + 5));
    if (!copy)
        fatal_error("Out of memory");
    std::memcpy(copy, name, n);
    std::memcpy(copy + n, ".dat", 5);
    std::free(output_name_copy);  // an earlier -o is replaced
    output_name_copy = copy;
    return copy;
}

[[noreturn]] void unknown_parameter(const char *argument)
{
    std::string text = "Unknown parameter ";
    text += argument;
    fatal_error(text.c_str());
}

}  // namespace

const char *version_text()
{
    if (!version_formatted) {
        std::snprintf(version_buffer, sizeof version_buffer, "%d.%d.%d.%d", 9, 1, 4, 1);
        version_formatted = true;
    }
    return version_buffer;
}

void print_usage()
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::printf(usage_text, version_text());
#pragma GCC diagnostic pop
}

void parse_options(int argc, char **argv)
{
    input_path = nullptr;
    output_name = nullptr;
    for (int i = 1; i < argc; ++i) {
        const char *argument = argv[i];
        switch (option_letter(argument)) {
        case 'b':
            brief = 1;
            break;
        case 's':
            silent = 1;
            break;
        case 'h':
            if (!silent)
                print_usage();
            std::exit(0);
        case 'i':
            if (i + 1 >= argc)
                fatal_error("Input file name missing after -i");
            input_path = argv[++i];
            break;
        case 'o':
            if (i + 1 >= argc)
                fatal_error("Output file name missing after -o");
            output_name = with_dat_extension(argv[++i]);
            break;
        default:
            unknown_parameter(argument);
        }
    }
}

void reset_run_settings()
{
    input_path = nullptr;
    output_name = nullptr;
    brief = 0;
    silent = 0;
}
