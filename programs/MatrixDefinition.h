#pragma once
// A named grid of positions spanned by three taught points A, B and C: A is
// the first element, A to B runs along the first grid axis, A to C along the
// second. The matrix definition command computes it from three position
// variables and two element counts; the matrix query command reads it back
// to compute element positions. The variable store only keeps it by name.

#include "foundation/RobotState.h"

#include <array>
#include <cstdint>

namespace Tarvik::Programs {

struct MatrixDefinition {
    DataTypes::RobotState origin;      // the whole state of point A
    std::array<float, 3> vectorAB{};   // mm, TCP translation of B minus that of A
    std::array<float, 3> vectorAC{};   // mm, TCP translation of C minus that of A
    std::array<float, 3> rotationAB{}; // degrees, A, B, C angles of B minus those of A
    std::array<float, 3> rotationAC{}; // degrees, A, B, C angles of C minus those of A
    std::array<double, 9> jointsAB{};  // the nine joint values of B minus those of A
    std::array<double, 9> jointsAC{};  // the nine joint values of C minus those of A
    int32_t countX{0};                 // elements along A to B
    int32_t countY{0};                 // elements along A to C
    double stepX{0.0};                 // 1 / (countX - 1)
    double stepY{0.0};                 // 1 / (countY - 1)
};

// A stored definition; a static one survives the clearing of the store.
struct MemoryMatrix {
    bool isStatic{false};
    MatrixDefinition definition;
};

} // namespace Tarvik::Programs
