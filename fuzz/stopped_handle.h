// A protocol handle for a fuzz target that decodes nothing but the target's
// reports, in the target's order: opened on a simulator, then its device
// thread stopped. Each input first runs the target's reset, which brings the
// decoded state to the same point whatever came before, so that any input
// replays alone. The frames the handle queues are never written; it is
// opened afresh every so many inputs before they pile up.
#pragma once

#include <functional>
#include <memory>
#include <utility>

namespace kvn::fuzz {

template <class Handle>
class StoppedHandle {
public:
    using Open = std::function<std::unique_ptr<Handle>()>;
    using Reset = std::function<void(Handle&)>;

    StoppedHandle(Open open, Reset reset, long inputs_per_opening)
        : open_(std::move(open)), reset_(std::move(reset)), inputs_per_opening_(inputs_per_opening) {}

    // The handle for the next input, reset.
    Handle& next() {
        if (!handle_ || ++inputs_ >= inputs_per_opening_) {
            handle_.reset();
            handle_ = open_();
            handle_->end_thread();
            inputs_ = 0;
        }
        reset_(*handle_);
        return *handle_;
    }

private:
    Open open_;
    Reset reset_;
    long inputs_per_opening_;
    long inputs_ = 0;
    std::unique_ptr<Handle> handle_;
};

}  // namespace kvn::fuzz
