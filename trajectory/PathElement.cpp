/*
 * Stores the joint, Cartesian and orientation limits that an element's Init later reads when it
 * fills its speed profiles.
 */
#include "trajectory/PathElement.h"

#include <algorithm>

namespace Tarvik::Programs {

void PathElement::SetMotionParameter(float const* jointVel_, float const* jointAcc_, float const* jointAccInc_,
                                     float velCart_, float accCart_, float accIncCart_, float velOri_, float accOri_,
                                     float accIncOri_) {
    // The values are copied, so the caller may reuse or free its arrays once this returns.
    std::copy(jointVel_, jointVel_ + JointCount, jointVel);
    std::copy(jointAcc_, jointAcc_ + JointCount, jointAcc);
    std::copy(jointAccInc_, jointAccInc_ + JointCount, jointAccInc);
    velCart = velCart_;
    accCart = accCart_;
    accIncCart = accIncCart_;
    velOri = velOri_;
    accOri = accOri_;
    accIncOri = accIncOri_;
}

} // namespace Tarvik::Programs
