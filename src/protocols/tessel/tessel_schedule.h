// After every input report the handle sends at most one frame: a waiting
// valve command, else an information query, else a periodic refresh query.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "foundation/device.h"
#include "protocols/tessel/tessel_chain.h"
#include "protocols/tessel/tessel_frames.h"

namespace kvn::tessel {

// Tries per slot before a module that does not answer its query is given up.
constexpr int32_t kMaxModuleQueries = 20;
// A valve module takes one command per this interval.
constexpr std::chrono::milliseconds kValveCommandSpacing{60};
// Once per window one report passes with no refresh at all.
constexpr std::chrono::milliseconds kRefreshWindow{200};
// At most one pressure-module refresh per this interval...
constexpr std::chrono::milliseconds kRefreshSpacing{100};
// ...and each pressure module every this often.
constexpr std::chrono::seconds kRefreshPeriod{2};

// The first waiting valve command of the first valve module that may take one.
std::optional<SubCommand> command_step(TesselChain& chain, Clock::time_point now);
// The head-unit query until the head unit is known, then the first slot
// whose module record is missing; each pick counts one try for that slot.
std::optional<SubCommand> query_step(TesselChain& chain);
std::optional<SubCommand> refresh_step(TesselChain& chain, Clock::time_point now);

// The frame that follows a report, if any.
std::optional<Bytes> next_frame(TesselChain& chain, Clock::time_point now);

// Ready once the query step has nothing left to ask (this evaluation counts
// a try, as the query step does), every module record has its status and
// every air-flow sensor's multiplexed values have arrived once.
bool is_ready(TesselChain& chain);
// The same test without counting a try: whether the query step has nothing
// left to ask and every record is complete.
bool is_settled(const TesselChain& chain);

}  // namespace kvn::tessel
