// What a regulation pass may send to a pressure channel: never a pressure
// outside the channel's current client limits, and never a regulator's
// command before it has one of its own.
#pragma once

#include "core/krc.h"
#include "model/pressure_channel.h"
#include "model/slave.h"

namespace kvn {

// mbar clamped to the channel's client limits, read anew on every call so
// that a limit change holds from the next pass. The lower limit wins when the
// two are inverted; a NaN limit bounds nothing.
double clamp_to_client_limits(double mbar, const Slave& channel);

// Sends the regulator's command, clamped to the client limits, when the
// regulator has a command of its own (not right after KRC_Init, while no pass
// has measured anything). Returns whether it sent.
bool send_regulator_command(PressureChannel_Framework& channel, const KRC& regulator,
                            double command);

}  // namespace kvn
