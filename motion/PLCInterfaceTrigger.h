#pragma once
// A PLC trigger: starts a robot program or a platform mission when a digital
// input or a global signal rises.

#include <string>

namespace Tarvik::PLCTrigger {

class PLCInterfaceTrigger {
public:
    enum SignalType : int {
        DIn = 0,  // digital input 0 to 63
        GSig = 1, // global signal 0 to 99
    };

    enum TargetType : int {
        Program = 0,
        Mission = 1,
    };

    // Sets the fields and corrects them with Validate.
    PLCInterfaceTrigger(bool active_, SignalType signalType_, int channel_, TargetType targetType_,
                        std::string fileName_);

    // The highest channel of a signal type: 63 for DIn, 99 for GSig.
    static constexpr int HighestChannel(SignalType type) { return type == DIn ? 63 : 99; }
    // The channel lies within 0 and the highest channel of the signal type.
    bool HasValidChannel() const;

    // Deactivates a trigger with an invalid channel or without a file name,
    // turns backslashes into slashes and cuts the file name to the part after
    // "/Programs/", then after "/Missions/".
    void Validate();

    // "Active=True, SignalType=DIn, Channel=5, TargetType=Program, FileName=pick.xml"
    std::string ToString() const;

    bool lastLevel{true}; // level seen in the previous cycle; a signal already high does not trigger
    bool active;
    SignalType signalType;
    int channel;
    TargetType targetType;
    std::string fileName; // relative to the programs or missions folder
};

// A backslash becomes a slash; every other character stays.
char OpReplaceBackslashWithSlash(char c);

} // namespace Tarvik::PLCTrigger
