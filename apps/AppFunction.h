#pragma once
// The call of an app function as the app interface carries it: the function's
// name, the call id and the typed parameter values. The accessors follow the
// interface's message so callers read and fill it the same way.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace Tarvik::Apps {

struct AppVector3 {
    double x{0.0};
    double y{0.0};
    double z{0.0};
};

// A 4x4 transform, row by row; missing entries are those of the identity.
struct AppMatrix44 {
    std::vector<double> data;
};

class AppFunctionParameter {
public:
    enum ValueCase : int {
        VALUE_NOT_SET = 0,
        kBoolValue = 1,
        kInt64Value = 2,
        kDoubleValue = 3,
        kStringValue = 4,
        kVector3Value = 5,
        kCartesianValue = 6,
    };

    std::string const& name() const { return m_Name; }
    void set_name(std::string const& name) { m_Name = name; }

    ValueCase value_case() const { return static_cast<ValueCase>(m_Value.index()); }
    bool bool_value() const { return Get<bool>(); }
    int64_t int64_value() const { return Get<int64_t>(); }
    double double_value() const { return Get<double>(); }
    std::string string_value() const { return Get<std::string>(); }
    AppVector3 vector3_value() const { return Get<AppVector3>(); }
    AppMatrix44 cartesian_value() const { return Get<AppMatrix44>(); }
    void set_bool_value(bool value) { m_Value = value; }
    void set_int64_value(int64_t value) { m_Value = value; }
    void set_double_value(double value) { m_Value = value; }
    void set_string_value(std::string const& value) { m_Value = value; }
    void set_vector3_value(AppVector3 const& value) { m_Value = value; }
    void set_cartesian_value(AppMatrix44 const& value) { m_Value = value; }

private:
    // The value of the case, or the type's default when another case is set.
    template <typename T>
    T Get() const {
        T const* value = std::get_if<T>(&m_Value);
        return value != nullptr ? *value : T{};
    }

    std::string m_Name;
    std::variant<std::monostate, bool, int64_t, double, std::string, AppVector3, AppMatrix44> m_Value;
};

class AppFunction {
public:
    using Parameter = AppFunctionParameter;

    std::string const& name() const { return m_Name; }
    void set_name(std::string const& name) { m_Name = name; }
    std::string const& label() const { return m_Label; }
    void set_label(std::string const& label) { m_Label = label; }
    std::string const& ui_hint() const { return m_UiHint; }
    void set_ui_hint(std::string const& hint) { m_UiHint = hint; }
    int32_t call_id() const { return m_CallId; }
    void set_call_id(int32_t id) { m_CallId = id; }
    std::vector<Parameter> const& parameters() const { return m_Parameters; }
    std::vector<Parameter>* mutable_parameters() { return &m_Parameters; }
    Parameter* add_parameters() { return &m_Parameters.emplace_back(); }

private:
    std::string m_Name;
    std::string m_Label;
    std::string m_UiHint;
    int32_t m_CallId{0};
    std::vector<Parameter> m_Parameters;
};

} // namespace Tarvik::Apps

namespace Tarvik::Utils {

// The parameter's value as program text: true/false, the integer, the double
// as "%f", a string in double quotes, a vector as "(X=.. Y=.. Z=..)", a
// transform as "(X=.. Y=.. Z=.. A=.. B=.. C=..)"; "invalid type" without a value.
std::string grpc_to_string(Apps::AppFunctionParameter parameter);

// The type word of a parameter's value: "bool", "int64", "double", "string",
// "vector3", "cartesian"; "invalid type" without a value.
std::string type_to_string(Apps::AppFunctionParameter const& parameter);

} // namespace Tarvik::Utils
