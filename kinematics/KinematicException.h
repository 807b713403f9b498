#pragma once
// The exceptions by which a kinematic model reports a failed conversion or a
// failed check. Each carries its kinematic state number (GetErrorCode) and a
// readable message (what).

#include "kinematics/KinematicState.h"

#include <exception>
#include <string>

namespace Tarvik::Kinematic {

class KinematicException : public std::exception {
public:
    explicit KinematicException(KinematicState state) : m_Message(TranslateKinError(state)) {}
    ~KinematicException() override = default;

    char const* what() const noexcept override { return m_Message.c_str(); }
    // -1 for the base; every concrete class answers its own number.
    virtual int GetErrorCode() const { return ErrGeneral; }

protected:
    std::string m_Message;
};

// A position outside the active virtual box, moving further out.
class VirtualBoxException : public KinematicException {
protected:
    using KinematicException::KinematicException;
};

class VirtualBoxExceptionXPos : public VirtualBoxException {
public:
    VirtualBoxExceptionXPos() : VirtualBoxException(ErrVirtualBoxXPos) {}
    int GetErrorCode() const override { return ErrVirtualBoxXPos; }
};

class VirtualBoxExceptionXNeg : public VirtualBoxException {
public:
    VirtualBoxExceptionXNeg() : VirtualBoxException(ErrVirtualBoxXNeg) {}
    int GetErrorCode() const override { return ErrVirtualBoxXNeg; }
};

class VirtualBoxExceptionYPos : public VirtualBoxException {
public:
    VirtualBoxExceptionYPos() : VirtualBoxException(ErrVirtualBoxYPos) {}
    int GetErrorCode() const override { return ErrVirtualBoxYPos; }
};

class VirtualBoxExceptionYNeg : public VirtualBoxException {
public:
    VirtualBoxExceptionYNeg() : VirtualBoxException(ErrVirtualBoxYNeg) {}
    int GetErrorCode() const override { return ErrVirtualBoxYNeg; }
};

class VirtualBoxExceptionZPos : public VirtualBoxException {
public:
    VirtualBoxExceptionZPos() : VirtualBoxException(ErrVirtualBoxZPos) {}
    int GetErrorCode() const override { return ErrVirtualBoxZPos; }
};

class VirtualBoxExceptionZNeg : public VirtualBoxException {
public:
    VirtualBoxExceptionZNeg() : VirtualBoxException(ErrVirtualBoxZNeg) {}
    int GetErrorCode() const override { return ErrVirtualBoxZNeg; }
};

} // namespace Tarvik::Kinematic
