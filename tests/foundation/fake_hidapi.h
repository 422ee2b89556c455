// A fake of the hid_* functions, so that the hidapi back end runs without
// hardware. Tests describe the bus and inspect the calls made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace fake_hid {

struct Device {
    uint16_t vendor_id = 0;
    uint16_t product_id = 0;
    uint16_t release_number = 0;
    std::string path;
    std::wstring serial;  // empty with has_serial false gives a NULL string
    bool has_serial = true;
};

struct State {
    std::vector<Device> bus;
    std::vector<std::string> unopenable_paths;
    // Reports waiting to be read from any open device, oldest first.
    std::deque<std::vector<unsigned char>> input;
    // What each connection to a path reads once input is empty: the same
    // reports in turn, round and round (a device that keeps talking).
    std::map<std::string, std::vector<std::vector<unsigned char>>> repeating_reports;
    bool read_fails = false;
    bool write_fails = false;
    std::vector<std::vector<unsigned char>> written;
    std::vector<std::size_t> read_lengths;  // the length asked of each read
    int enumerations = 0;
    int opens = 0;
    std::vector<std::string> opened_paths;  // one per successful open
    int closes = 0;
    int nonblocking_calls = 0;
    std::vector<uint16_t> enumerated_product_ids;
};

// The one fake bus of the test process; reset() before each test.
State& state();
void reset();

// Every fake hid_* call holds this mutex: a test that touches the state while
// a device thread runs takes it too, or uses the helpers below.
std::mutex& mutex();
// Under the mutex: one more input report, the reports written so far, the
// number of reads made so far.
void push_input(std::vector<unsigned char> report);
std::vector<std::vector<unsigned char>> written();
std::size_t reads();

}  // namespace fake_hid
