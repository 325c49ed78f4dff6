#pragma once

#include <vector>

namespace nam
{
/** A model that can run at several sizes, chosen by a value from 0 (smallest) to 1 (full size). */
class SlimmableModel
{
public:
    virtual ~SlimmableModel() = default;

    /** Switches to the size serving `size` (0..1). May allocate and reset: not for the audio thread. */
    virtual void SetSlimmableSize (double size) = 0;
    /** The size values at which the model changes, in ascending order. */
    virtual std::vector<double> GetSizeBreakpoints() = 0;
};
} // namespace nam
