// What the library knows of one pressure controller: the words of each
// channel, the flags, the identification; which word to ask for next and
// when the knowledge is complete. No device and no lock: the handle guards
// it, and tests drive it report by report.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "foundation/device.h"

namespace kvn {

// The words of one channel.
struct QpcChannel {
    std::optional<uint16_t> range;
    std::optional<uint16_t> measured;
    std::optional<uint16_t> zero;
    std::optional<uint16_t> full_scale;
    uint16_t status = 0;
    uint16_t previous_zero = 0;  // in use while the zero is asked again

    uint16_t zero_in_use() const { return zero ? *zero : previous_zero; }
    bool exists() const;
};

// Module m holds channels 2m (A) and 2m+1 (B).
struct QpcModule {
    QpcChannel channel_a;
    QpcChannel channel_b;
};

struct QpcChannelData {
    uint16_t unit_code = 0;
    uint16_t full_scale_range = 0;
    uint16_t zero = 0;
    uint16_t measured = 0;
    uint16_t status = 0;
};

class QpcState {
public:
    // A controller being opened: all four modules present with no words.
    static QpcState regular(uint16_t serial);
    // A handle that only reads the identification: all modules absent.
    static QpcState probe();

    // Decodes one input report and gives the query to send in answer, if any.
    std::optional<Bytes> on_report(const Bytes& report);
    std::optional<Bytes> next_query() const;
    bool all_data_received(bool with_zero) const;
    // Every module present again with no words; the identification stays.
    void invalidate();

    bool is_4c_version() const { return !modules_[0].has_value(); }
    // Client channel number to slot; a number above 7 is returned unchanged,
    // so it never wraps onto a real slot.
    uint8_t translate_channel_if_4c(uint8_t number) const;
    // The numbers that address an existing channel, ascending.
    std::vector<uint8_t> channel_numbers() const;
    // The existing channel a client number addresses, and its slot;
    // missing_channel_error otherwise.
    QpcChannel& channel(uint8_t number, uint8_t* slot = nullptr);
    const QpcChannel* channel_at_slot(uint8_t slot) const;

    uint8_t flags() const { return flags_; }
    uint16_t serial() const { return serial_; }
    uint16_t version() const { return version_; }
    bool identified() const { return identified_; }
    bool probe_only() const { return probe_only_; }
    const std::optional<QpcModule>& module(std::size_t m) const { return modules_.at(m); }

private:
    // The channel at a slot of a present module, or null.
    template <class Self>
    static auto* at_slot(Self& self, uint8_t slot);

    std::array<std::optional<QpcModule>, 4> modules_;
    uint8_t flags_ = 0;
    uint16_t serial_ = 0;
    uint16_t version_ = 0;
    bool identified_ = false;
    bool probe_only_ = false;
};

}  // namespace kvn
