#pragma once
// Whether the test program runs under an emulator. The cross build runs its
// test programs (and the programs they start through their launchers) in
// qemu-user, which hands them TARVIK_EMULATOR (see cmake/toolchain-armhf.cmake).
// There a heavy test takes fewer steps, and a check that the emulator cannot
// give is left out with its reason printed; natively every check runs as it is.

#include <cstdio>
#include <cstdlib>
#include <string>

namespace Tarvik::Test {

// The emulator the program runs in, or empty when it runs natively.
inline std::string Emulator() {
    char const* name = std::getenv("TARVIK_EMULATOR");
    return name ? name : "";
}

inline bool UnderEmulation() { return !Emulator().empty(); }

// Prints what a test leaves out or shortens under the emulator, and why.
inline void EmulationNote(std::string const& what) {
    std::printf("[ EMULATED ] under %s: %s\n", Emulator().c_str(), what.c_str());
    std::fflush(stdout);
}

} // namespace Tarvik::Test
