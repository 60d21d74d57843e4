// input_generator.cpp - realistic encoded coverage logs (see input_generator.h).
#include "input_generator.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace zor_bench {

// Each call moves the state on by one fixed step and returns a mixed copy of it, so a seed fixes
// the whole stream and any extra or missing call shifts every value drawn after it.
uint64_t random_source::next()
{
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Needs low <= high. The remainder of next() by the width of the range is added to low: between(1,
// 6) takes next() % 6, 0 to 5, and gives 1 to 6.
uint64_t random_source::between(uint64_t low, uint64_t high)
{
    return low + next() % (high - low + 1);
}

// The top 53 bits of next(), scaled by 2^-53, give a double in [0, 1) with every value exact, so
// chance(0) is never true and chance(1) always is.
bool random_source::chance(double p)
{
    return static_cast<double>(next() >> 11) * 0x1.0p-53 < p;
}

namespace {

constexpr const char *source_folders[] = {
    "drivers/uart", "drivers/spi",  "drivers/adc", "net/ip",     "net/tcp",
    "net/mqtt",     "fs/fat",       "fs/flash",    "app/ui",     "app/control",
    "lib/crypto",   "lib/util",     "lib/json",    "kernel/sched", "kernel/mem",
};
constexpr const char *source_words[] = {
    "init", "input", "output", "buffer", "state", "config", "timer", "queue",
    "parse", "codec", "table", "event", "power", "check", "stream", "handler",
};
constexpr const char *test_names[] = {
    "uart_loopback", "spi_burst", "adc_calibrate", "tcp_handshake", "mqtt_publish",
    "fat_rename",    "flash_wear", "ui_redraw",    "pid_step",      "aes_vectors",
};

template <typename T, std::size_t N>
const T &pick(const T (&items)[N], random_source &random)
{
    // Any item of the array, each with the same chance.
    return items[random.between(0, N - 1)];
}

// A value with the given number of base-62 digits (1 to 6).
uint32_t value_of_width(int digits, random_source &random)
{
    // low becomes 62 to the power digits - 1 and high the largest value of that width, capped at
    // the 32-bit maximum: 2 digits give 62 to 3843, 6 digits give 916132832 to 4294967295; width 1
    // starts at 1, so zero never comes out.
    uint64_t low = 1;
    for (int i = 1; i < digits; ++i)
        low *= 62;
    uint64_t high = std::min<uint64_t>(low * 62 - 1, 0xFFFFFFFFu);
    return static_cast<uint32_t>(random.between(digits == 1 ? 1 : low, high));
}

// Execution counts: mostly small, now and then a hot loop.
uint32_t counter_value(random_source &random)
{
    uint64_t roll = random.between(1, 100);
    // Widths by a roll of 1 to 100: 45 in 100 take one digit, 25 two, 14 three, 9 four, 5 five and
    // 2 six.
    int digits = roll <= 45 ? 1 : roll <= 70 ? 2 : roll <= 84 ? 3 : roll <= 93 ? 4 : roll <= 98 ? 5 : 6;
    return value_of_width(digits, random);
}

// Times spread over every width.
uint32_t timer_value(random_source &random)
{
    // The width is drawn first, uniformly from 1 to 6, so a six-digit timer is as likely as a
    // one-digit one.
    return value_of_width(static_cast<int>(random.between(1, 6)), random);
}

// One line of the target's other console output: never a data line, never
// holding (or ending in a beginning of) a start marker.
std::string noise_line(random_source &random)
{
    char line[128];
    auto n = [&random](uint64_t low, uint64_t high) {
        return static_cast<unsigned>(random.between(low, high));
    };
    // One of six formats, each as likely; snprintf cuts a line at 127 characters.
    switch (random.between(0, 5)) {
    case 0:
        std::snprintf(line, sizeof line, "[%6u.%06u] uart0: rx overrun, %u bytes dropped",
                      n(0, 99999), n(0, 999999), n(1, 64));
        break;
    case 1:
        std::snprintf(line, sizeof line, "I (%u) wifi: station connected, rssi=-%u dBm, channel %u",
                      n(100, 9999999), n(30, 90), n(1, 13));
        break;
    case 2:
        std::snprintf(line, sizeof line, "test %u/%u: %s ... ok (%u ms)", n(1, 40), n(40, 80),
                      pick(test_names, random), n(1, 5000));
        break;
    case 3:
        std::snprintf(line, sizeof line, "heap: free %u bytes, largest block %u, watermark %u",
                      n(1000, 200000), n(100, 60000), n(500, 9000));
        break;
    case 4:
        std::snprintf(line, sizeof line, "W (%u) sensor: timeout on channel %u, retrying (%u/3)",
                      n(100, 9999999), n(0, 15), n(1, 3));
        break;
    default:
        std::snprintf(line, sizeof line, "=== run %u finished: %u passed, %u skipped ===",
                      n(1, 99999), n(1, 400), n(0, 9));
        break;
    }
    return line;
}

std::string noise_lines(random_source &random, uint64_t count, const std::string &line_end)
{
    std::string text;
    for (uint64_t i = 0; i < count; ++i)
        text += noise_line(random) + line_end;
    return text;
}

// Line-prefix framing: now and then another line of console output stands
// between two data lines of a sequence.
std::string interleave_noise(const std::string &framed, const std::string &line_end,
                             random_source &random)
{
    std::string out;
    out.reserve(framed.size() + framed.size() / 40);
    std::size_t pos = 0;
    // Copies one line at a time with its line end; a last piece with no line end is taken whole.
    while (pos < framed.size()) {
        std::size_t end = framed.find(line_end, pos);
        end = end == std::string::npos ? framed.size() : end + line_end.size();
        out.append(framed, pos, end - pos);
        pos = end;
        // The pos check keeps noise off the end of the framed text, so a noise line only falls
        // between two of its lines, after about one line in fifty.
        if (pos < framed.size() && random.chance(0.02))
            out += noise_line(random) + line_end;
    }
    return out;
}

}  // namespace

firmware_image make_image(uint32_t modules, const std::string &data_file, random_source &random)
{
    firmware_image image;
    image.data_file = data_file;
    // One stamp for the whole image: every module of it carries the same time_stamp.
    image.time_stamp = static_cast<uint32_t>(random.between(1'600'000'000, 1'800'000'000));
    image.modules.reserve(modules);
    for (uint32_t i = 0; i < modules; ++i) {
        module_shape m;
        char name[96];
        // The four-digit index i keeps names apart even when the folder and both words repeat.
        std::snprintf(name, sizeof name, "src/%s/%s_%s_%04u.c", pick(source_folders, random),
                      pick(source_words, random), pick(source_words, random), i);
        m.name = name;
        // One module in ten is large, with 200 to 1500 counters; the rest have 8 to 200.
        m.count_1 = static_cast<uint32_t>(random.chance(0.1) ? random.between(200, 1500)
                                                              : random.between(8, 200));
        // Half have no second array; the others up to half of count_1 plus one, so count_1 = 8
        // gives 1 to 5.
        m.count_2 = random.chance(0.5) ? 0 : static_cast<uint32_t>(random.between(1, m.count_1 / 2 + 1));
        // One count for both counters_3 and counters_4, which run_module therefore sizes alike.
        m.count_3_4 = random.chance(0.4) ? 0 : static_cast<uint32_t>(random.between(1, 60));
        m.count_5 = random.chance(0.7) ? 0 : static_cast<uint32_t>(random.between(1, 16));
        m.count_timers = random.chance(0.75) ? 0 : static_cast<uint32_t>(random.between(1, 8));
        m.word_after_stamp = static_cast<uint32_t>(random.next());
        image.modules.push_back(std::move(m));
    }
    return image;
}

zor_test::module_values run_module(const firmware_image &image, const module_shape &shape,
                                   random_source &random)
{
    zor_test::module_values v;
    v.name = shape.name;
    v.data_file = image.data_file;
    v.time_stamp = image.time_stamp;
    v.word_after_stamp = shape.word_after_stamp;
    // A third of the modules did not run at all; the rest ran part of their code.
    const double busy = random.chance(0.3) ? 0.0 : static_cast<double>(random.between(1, 60)) / 100;
    auto counters = [&](uint32_t count) {
        std::vector<uint32_t> values(count);
        for (uint32_t &value : values)
            value = random.chance(busy) ? counter_value(random) : 0;
        return values;
    };
    auto timers = [&](uint32_t count) {
        std::vector<uint32_t> values(count);
        for (uint32_t &value : values)
            value = busy > 0 && random.chance(0.8) ? timer_value(random) : 0;
        return values;
    };
    // Every array draws from the shared generator, so this order is part of the output: swapping
    // two lines changes every byte generated after them.
    v.counters_1 = counters(shape.count_1);
    v.counters_2 = counters(shape.count_2);
    v.counters_3 = counters(shape.count_3_4);
    v.counters_4 = counters(shape.count_3_4);
    v.counters_5 = counters(shape.count_5);
    v.timers_1 = timers(shape.count_timers);
    v.timers_2 = timers(shape.count_timers);
    return v;
}

log_summary generate_log(const log_options &options,
                         const std::function<void(std::string_view)> &sink)
{
    const bool prefixed = options.framing == log_framing::line_prefix;
    constexpr std::size_t prefix_length = 8;  // "DIROZAD:"
    // The data part of a line is line_length minus the prefix; at 8 or less it would be zero or
    // wrap around as an unsigned size.
    if (prefixed && options.line_length <= prefix_length)
        throw std::invalid_argument("a line-prefix line needs room for data after the prefix");

    random_source random(options.seed);
    // Four images, from a small boot loader to a large application.
    std::vector<firmware_image> images;
    // The images are drawn before any sequence, so their module counts and names depend on the
    // seed only.
    images.push_back(make_image(static_cast<uint32_t>(random.between(200, 600)), "boot.dat", random));
    images.push_back(make_image(static_cast<uint32_t>(random.between(600, 1500)), "radio.dat", random));
    images.push_back(make_image(static_cast<uint32_t>(random.between(1500, 3000)), "app.dat", random));
    images.push_back(make_image(static_cast<uint32_t>(random.between(300, 1000)), "selftest.dat", random));

    zor_test::field_options fields;
    fields.zero_run_min = options.zero_run_min;
    zor_test::frame_options frame;
    frame.mode = prefixed ? zor_test::framing::line_prefix : zor_test::framing::raw;
    frame.line_length = prefixed ? options.line_length - prefix_length : options.line_length;
    frame.line_end = options.line_end;

    log_summary summary;
    auto emit = [&](const std::string &piece) {
        sink(piece);
        summary.bytes += piece.size();
    };
    // The boot text counts toward target_bytes; with a target of 0 the loop never runs and the log
    // is this text and the halt line.
    emit("Booting target ..." + options.line_end + noise_lines(random, 8, options.line_end));

    std::vector<zor_test::module_values> modules;
    // The check comes before each sequence, so the log overshoots the target by up to one sequence
    // and its noise.
    while (summary.bytes < options.target_bytes) {
        const firmware_image &image = images[random.between(0, images.size() - 1)];
        modules.clear();
        for (const module_shape &shape : image.modules)
            modules.push_back(run_module(image, shape, random));
        std::string sequence = zor_test::encode_sequence(modules, fields);
        // Framed as a list of one sequence; in line-prefix mode noise lines are then slipped
        // between its lines.
        std::string framed = zor_test::frame_sequences({sequence}, frame);
        if (prefixed)
            framed = interleave_noise(framed, options.line_end, random);
        // One to six noise lines follow each sequence, counted in summary.bytes like everything
        // emit passes on.
        emit(framed + noise_lines(random, random.between(1, 6), options.line_end));
        ++summary.sequences;
        summary.modules += modules.size();
    }
    emit("target halted" + options.line_end);
    return summary;
}

std::string generate_log_text(const log_options &options, log_summary *summary)
{
    std::string text;
    // Appends each piece to one string; summary is filled only when a pointer is given.
    log_summary s = generate_log(options, [&text](std::string_view piece) { text += piece; });
    if (summary)
        *summary = s;
    return text;
}

}  // namespace zor_bench
