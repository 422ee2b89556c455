/*
 * Clamps a computed pressure to the channel's client limits, and sends a regulator's command only
 * once it exists and is finite.
 */
#include "core/regulated_command.h"

#include <cmath>
#include <cstdint>

namespace kvn {

double clamp_to_client_limits(double mbar, const Slave& channel) {
    const double low = channel.get_limitMin();
    const double high = channel.get_limitMax();
    if (mbar > high) {
        mbar = high;
    }
    if (mbar < low) {
        mbar = low;
    }
    return mbar;
}

bool send_regulator_command(PressureChannel_Framework& channel, const KRC& regulator,
                            double command) {
    if (!regulator.KRC_HasCommand()) {
        return false;
    }
    const double mbar = clamp_to_client_limits(command, channel);
    // Tested after the clamp because a NaN command fails both comparisons and comes through
    // unchanged, whereas an infinite one is pulled back to a finite limit.
    if (!std::isfinite(mbar)) {
        return false;
    }
    uint8_t error = 0;
    channel.set_pressureEx(mbar, error);
    return true;
}

}  // namespace kvn
