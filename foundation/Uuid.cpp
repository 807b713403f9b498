#include "foundation/Uuid.h"

#include <mutex>
#include <random>

namespace Tarvik::uuid {

namespace {

// One process-wide generator, seeded once from the random device. The
// request threads of the app service call in concurrently, so it is locked.
struct Generator {
    Generator() : engine(std::random_device{}()) {}

    std::mutex mutex;
    std::mt19937 engine;
    std::uniform_int_distribution<int> digit{0, 15};
    std::uniform_int_distribution<int> variant{8, 11};
};

Generator& TheGenerator() {
    static Generator generator;
    return generator;
}

} // namespace

std::string generate_uuid_v4() {
    static constexpr char Hex[] = "0123456789abcdef";
    Generator& generator = TheGenerator();
    std::lock_guard<std::mutex> lock(generator.mutex);

    std::string result;
    result.reserve(36);
    auto digits = [&](int count) {
        for (int i = 0; i < count; ++i) {
            result += Hex[generator.digit(generator.engine)];
        }
    };
    digits(8);
    result += '-';
    digits(4);
    result += "-4";
    digits(3);
    result += '-';
    result += Hex[generator.variant(generator.engine)];
    digits(3);
    result += '-';
    digits(12);
    return result;
}

} // namespace Tarvik::uuid
