// The few run-time facilities whose form differs between the platforms.
#pragma once

#include <ctime>
#include <string>

namespace kvn::platform {

// The calling thread's identifier as the log prints it.
std::string thread_id_text();
// Local broken-down time of a calendar time; false when it cannot be converted.
bool local_time(std::time_t t, std::tm& out);

}  // namespace kvn::platform
