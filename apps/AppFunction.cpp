#include "apps/AppFunction.h"

#include "foundation/Matrix44.h"

#include <cstdio>
#include <sstream>

namespace Tarvik::Utils {

std::string grpc_to_string(Apps::AppFunctionParameter parameter) {
    using P = Apps::AppFunctionParameter;
    switch (parameter.value_case()) {
    case P::kBoolValue:
        return parameter.bool_value() ? "true" : "false";
    case P::kInt64Value:
        return std::to_string(parameter.int64_value());
    case P::kDoubleValue: {
        char text[64];
        std::snprintf(text, sizeof(text), "%f", parameter.double_value());
        return text;
    }
    case P::kStringValue:
        return "\"" + parameter.string_value() + "\"";
    case P::kVector3Value: {
        Apps::AppVector3 const v = parameter.vector3_value();
        std::ostringstream text;
        text << "(X=" << v.x << " Y=" << v.y << " Z=" << v.z << ")";
        return text.str();
    }
    case P::kCartesianValue: {
        std::vector<double> const& data = parameter.cartesian_value().data;
        DataTypes::Matrix44 matrix;
        for (std::size_t i = 0; i < data.size() && i < 16; ++i) {
            matrix(static_cast<int>(i / 4), static_cast<int>(i % 4)) = static_cast<float>(data[i]);
        }
        float a = 0.0f;
        float b = 0.0f;
        float c = 0.0f;
        matrix.GetABCDeg(&a, &b, &c);
        // Adding zero writes a negative zero angle as 0.
        a += 0.0f;
        b += 0.0f;
        c += 0.0f;
        std::ostringstream text;
        text << "(X=" << matrix(0, 3) << " Y=" << matrix(1, 3) << " Z=" << matrix(2, 3) << " A=" << a << " B=" << b
             << " C=" << c << ")";
        return text.str();
    }
    case P::VALUE_NOT_SET:
        break;
    }
    return "invalid type";
}

std::string type_to_string(Apps::AppFunctionParameter const& parameter) {
    using P = Apps::AppFunctionParameter;
    switch (parameter.value_case()) {
    case P::kBoolValue:
        return "bool";
    case P::kInt64Value:
        return "int64";
    case P::kDoubleValue:
        return "double";
    case P::kStringValue:
        return "string";
    case P::kVector3Value:
        return "vector3";
    case P::kCartesianValue:
        return "cartesian";
    case P::VALUE_NOT_SET:
        break;
    }
    return "invalid type";
}

} // namespace Tarvik::Utils
