#include "protocols/tessel/tessel_schedule.h"

#include <algorithm>

namespace kvn::tessel {
namespace {

bool has_pending(const SwitchVxData& d) {
    return std::any_of(d.pending.begin(), d.pending.end(),
                       [](const auto& c) { return c.has_value(); });
}

bool needs_query(const TesselChain& chain, std::size_t m) {
    switch (chain.modules[m].type) {
        case ModuleType::FlowVX:
            return !chain.flowvx[m];
        case ModuleType::RVO:
            return !chain.rvo[m];
        case ModuleType::SwitchVX:
            return !chain.swvx[m];
        default:
            return false;
    }
}

// The slot whose record the query step asks for next, once the head unit is
// known: the first one missing its record that has tries left.
std::optional<std::size_t> slot_to_query(const TesselChain& chain) {
    for (std::size_t m = 0; m < kSlotCount; ++m) {
        if (needs_query(chain, m) && chain.modules[m].retries < kMaxModuleQueries) {
            return m;
        }
    }
    return std::nullopt;
}

// Every module record has its status, and every air-flow sensor's
// multiplexed values have arrived once.
bool records_complete(const TesselChain& chain) {
    for (std::size_t m = 0; m < kSlotCount; ++m) {
        const bool waiting = (chain.flowvx[m] && !chain.flowvx[m]->status) ||
                             (chain.rvo[m] && !chain.rvo[m]->status) ||
                             (chain.swvx[m] && !chain.swvx[m]->status) ||
                             (chain.multiplexes_airflow(m) && !chain.flowvx[m]->airflow_received);
        if (waiting) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::optional<SubCommand> command_step(TesselChain& chain, Clock::time_point now) {
    for (std::size_t m = 0; m < kSlotCount; ++m) {
        auto& d = chain.swvx[m];
        // A module still inside its spacing is passed over, so a later module's command may go out
        // first.
        if (!d || now - d->last_command < kValveCommandSpacing || !has_pending(*d)) {
            continue;
        }
        for (std::size_t k = 0; k < kSwitchVxValveCount; ++k) {
            auto& pending = d->pending[k];
            if (!pending) {
                continue;
            }
            const auto slot = static_cast<uint8_t>(m);
            const auto valve = static_cast<uint8_t>(k);
            const SubCommand command =
                pending->two_way != 0
                    ? swvx_two_way_command(slot, valve, pending->position)
                    : swvx_rotary_command(slot, valve, pending->position, pending->direction);
            // The command is gone from the chain once returned, so a failed send is not repeated
            // from here. The module's other valves wait for the next interval.
            pending.reset();
            d->last_command = now;
            return command;
        }
    }
    return std::nullopt;
}

std::optional<SubCommand> query_step(TesselChain& chain) {
    if (!chain.ankor_info) {
        return head_info_query();
    }
    if (const std::optional<std::size_t> m = slot_to_query(chain)) {
        ++chain.modules[*m].retries;
        return module_info_query(static_cast<uint8_t>(*m));
    }
    return std::nullopt;
}

std::optional<SubCommand> refresh_step(TesselChain& chain, Clock::time_point now) {
    // Opening a new window ends the step at once, so the valve-module queries below are skipped
    // for this report too.
    if (now - chain.refresh_window_start > kRefreshWindow) {
        chain.refresh_window_start = now;
        return std::nullopt;
    }
    if (now - chain.last_refresh > kRefreshSpacing) {
        for (std::size_t m = 0; m < kSlotCount; ++m) {
            auto& d = chain.flowvx[m];
            // An explicit request skips the two-second period but still waits for the spacing. The
            // request flag is not cleared here, so the module keeps qualifying while it stays set.
            if (d && (d->refresh_requested || now - d->refreshed_at > kRefreshPeriod)) {
                chain.last_refresh = now;
                d->refreshed_at = now;
                return module_info_query(static_cast<uint8_t>(m));
            }
        }
    }
    for (std::size_t m = 0; m < kSlotCount; ++m) {
        if (chain.swvx[m] && chain.swvx[m]->query) {
            // The flag stays set until the module's info arrives.
            return module_info_query(static_cast<uint8_t>(m));
        }
    }
    return std::nullopt;
}

std::optional<Bytes> next_frame(TesselChain& chain, Clock::time_point now) {
    std::optional<SubCommand> sub = command_step(chain, now);
    if (!sub) {
        sub = query_step(chain);
    }
    if (!sub) {
        sub = refresh_step(chain, now);
    }
    if (!sub) {
        return std::nullopt;
    }
    return make_frame(*sub);
}

bool is_ready(TesselChain& chain) {
    const bool nothing_to_ask = !query_step(chain);
    return nothing_to_ask && records_complete(chain);
}

bool is_settled(const TesselChain& chain) {
    return chain.ankor_info.has_value() && !slot_to_query(chain) && records_complete(chain);
}

}  // namespace kvn::tessel
