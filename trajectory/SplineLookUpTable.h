#pragma once
// The lookup table of a blending spline. A spline's speed along its curve
// changes linearly with the curve parameter from the speed of the element
// before it to the speed of the element after it. Planning walks the curve
// once in equal time steps and records parameter, distance and time of every
// step; sampling maps a time back to a curve parameter through the table.

#include "trajectory/PathElement.h"

#include <algorithm>
#include <vector>

namespace Tarvik::Programs::SplineLookUpTable {

using Table = std::vector<PathElement::TableElem>;

// Besides its curve a spline may carry channels whose speed is limited on
// their own: the orientation and the external axes of the Cartesian spline.
constexpr int MaxChannels = 4;

// How a spline walks its curve.
struct WalkSettings {
    double stepMs; // ms: time of one table step at the requested speed
    double du;     // curve parameter increment at which the curve is measured
    double nudge;  // parameter advance of a step that requests no distance (standstill)
    // Largest travel per ms of each further channel (degrees or joint units);
    // <= 0: the channel does not limit the timing.
    double channelPerMs[MaxChannels];
};

// What the spline did between two measured parameters.
struct Stretch {
    double distance;               // along the walked curve (mm or joint units)
    double channel[MaxChannels]{}; // travel of each further channel, absolute
};

// Curve parameter at tMs after the spline's start: interpolated between the
// last entry at or before tMs and the first one after it; 1 past the last
// entry (and for an empty table), 0 before the first.
float ParameterAtTime(Table const& table, float tMs);

// Fills the table from (0, 0, 0) on, one entry per step, and returns the total
// time (ms) and distance. speedAt(u) gives the speed along the curve (units per
// second); measure(u) returns the stretch from the previously measured
// parameter to u (it is called with ascending u, starting after 0).
//
// A step requests stepMs worth of distance at the speed of its start parameter
// and walks the curve in du increments until the request is covered, one of
// the limited channels has used up its travel for the step, or the curve ends.
// Its time is the largest of covered/speed and each channel's travel over its
// speed, so that no speed is exceeded. A step that requests no distance
// (speed 0 or not a number) only moves the parameter on by `nudge`, at no time
// cost for the distance.
//
// The walk always ends: every step moves the parameter on by at least one
// increment (or the nudge), the parameter is held at 1, and the last entry has
// u = 1 exactly.
template <typename SpeedAt, typename Measure, typename OnEntry>
void Walk(Table& table, WalkSettings const& settings, SpeedAt speedAt, Measure measure, OnEntry onEntry,
          double& durationOut, double& lengthOut) {
    table.clear();
    table.push_back({0.0f, 0.0f, 0.0f});
    double u = 0.0;
    double walked = 0.0;
    double time = 0.0;
    int n = 0;
    while (u < 1.0) {
        float const v = speedAt(u);
        double const request = settings.stepMs * static_cast<double>(v) / 1000.0;
        Stretch step{0.0};
        auto add = [&step](Stretch const& s) {
            step.distance += s.distance;
            for (int k = 0; k < MaxChannels; ++k) {
                step.channel[k] += s.channel[k];
            }
        };
        // The time the limited channels need for what they travelled, ms.
        auto channelMs = [&settings, &step]() {
            double ms = 0.0;
            for (int k = 0; k < MaxChannels; ++k) {
                if (settings.channelPerMs[k] > 0.0) {
                    ms = std::max(ms, step.channel[k] / settings.channelPerMs[k]);
                }
            }
            return ms;
        };
        double next = u;
        if (!(request > 0.0)) {
            next = std::min(1.0, u + settings.nudge);
            add(measure(next));
        } else {
            do {
                next = std::min(1.0, next + settings.du);
                add(measure(next));
            } while (next < 1.0 && step.distance < request && channelMs() < settings.stepMs);
        }
        double const stepTime = std::max(request > 0.0 ? settings.stepMs * step.distance / request : 0.0, channelMs());
        u = next;
        walked += step.distance;
        time += stepTime;
        ++n;
        table.push_back({static_cast<float>(u), static_cast<float>(walked), static_cast<float>(time)});
        onEntry(n, u, v, time, walked);
    }
    durationOut = time;
    lengthOut = walked;
}

} // namespace Tarvik::Programs::SplineLookUpTable
