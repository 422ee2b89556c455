// The few run-time facilities whose form differs between the platforms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

namespace kvn::platform {

// The calling thread's identifier as the log prints it.
std::string thread_id_text();
// Local broken-down time of a calendar time; false when it cannot be converted.
bool local_time(std::time_t t, std::tm& out);
// Fills size bytes from the operating system's non-deterministic generator;
// false when the system cannot give them (the caller has to fall back).
bool os_random_bytes(uint8_t* out, std::size_t size);

}  // namespace kvn::platform
