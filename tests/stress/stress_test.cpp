// Eight client threads call every exported function with random arguments
// while simulated instruments come and go and one more thread closes and
// re-initialises the library now and then. The library must not crash, hang
// or leak, and every result must be a defined code with the caller's storage
// written only as promised. KVN_STRESS_SECONDS sets the duration,
// KVN_STRESS_SEED the seed (each thread's choices follow from it).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "kvn_devkit.h"
#include "stress_environment.h"
#include "stress_inputs.h"
#include "stress_outputs.h"
#include "support/wait_for.h"

namespace kvn::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Each client gets its own thread and its own seed, and one more seed is drawn for the Lifecycle
// thread, so the run has nine random streams.
constexpr int kClients = 8;
// A call that has not returned after this long hangs (the longest wait the
// interface promises is a valve's 10 s).
constexpr milliseconds kStuckCall{60000};
// Equals 33,554,432 bytes. The size is compared once per Lifecycle round, so the log may grow past
// it between two rounds; after that clients stop asking for file output for the rest of the run.
constexpr uintmax_t kLogFileBudget = 32u << 20;

// Uses the steady clock, so a change of the system time can neither trip the watchdog nor upset
// the call intervals. The plain integer fits in an atomic that other threads read.
int64_t now_ms() {
    return std::chrono::duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// What the threads share.
struct Shared {
    // The result log gets one row of counters per entry of kExported, so the number passed must be
    // kExported.size(): functions are identified everywhere by their position in that table.
    explicit Shared(std::size_t functions) : results(functions) {}
    ListKnowledge lists;
    ResultLog results;
    // Log file output is tried until the file reaches its budget.
    std::atomic<bool> file_allowed{true};
    std::atomic<bool> stop{false};
    std::mutex stop_mutex;
    std::condition_variable stop_cv;

    // Sleeps until the pause is over or the run ends; false once it ends.
    bool pause(milliseconds pause) {
        // wait_for with a predicate returns the predicate's value, so a timeout gives false from
        // it and true from here. Spurious wake-ups go back to waiting, and a pause begun after
        // end() returns false at once.
        std::unique_lock lock(stop_mutex);
        return !stop_cv.wait_for(lock, pause, [this] { return stop.load(); });
    }
    void end() {
        {
            // The flag is set under the mutex so that it cannot change between a sleeper's check
            // of it and its going to sleep. Without that the notification could be missed and the
            // thread would sleep out its whole pause. Clients read the flag without the lock,
            // which is why it is atomic as well.
            std::scoped_lock lock(stop_mutex);
            stop = true;
        }
        stop_cv.notify_all();
    }
};

// The function a thread is in and since when, for the watchdog.
struct Activity {
    // Holds -1 outside any call, otherwise an index into kExported, or kExported.size() for the
    // teardown. Writers store `since` first and this second, so a reader that sees a function here
    // never pairs it with the start time of an earlier call.
    std::atomic<int> function{-1};
    std::atomic<int64_t> since{0};
};

class Call;
using Body = void (*)(Call&);
struct Exported {
    const char* name;
    // A relative share, not a percentage: an entry of weight 10 is drawn ten times as often as one
    // of weight 1, whatever the sum is. Draws that come before the interval has passed are
    // dropped.
    int weight;
    // A client calls it at most once per this many ms (about): calls that
    // close, detect or replace instruments would otherwise leave nothing open.
    int interval_ms;
    Body body;
};
// Declared ahead of its definition because Call::violation() looks up names in it, while the
// table's bodies need the complete Call class.
extern const std::vector<Exported> kExported;

// One call of one exported function: its random arguments and the rules its
// result and outputs must follow.
class Call {
public:
    // A Call serves for one call only: refused_ is never reset, so reusing the object would demand
    // code 8 from later calls with good arguments.
    Call(std::size_t function, RandomInputs& in, Shared& shared)
        : in(in), lists(shared.lists), function_(function), shared_(shared) {}

    RandomInputs& in;
    ListKnowledge& lists;

    // An output, or now and then none (which must be refused with code 8).
    template <class O>
    auto out(O& output) -> decltype(output.get()) {
        // A dropped output marks the whole call as refused, and one is enough when a function has
        // several. This must happen before code() or status() looks at the flag, which holds
        // because these draws are made while the arguments of the exported function are evaluated.
        // The storage is still checked afterwards and must keep its pattern.
        if (in.one_in(60)) {
            refused_ = true;
            return nullptr;
        }
        return output.get();
    }
    float number(float low, float high) {
        const float value = in.number(low, high);
        // The flag is only ever added to, so a finite number does not cancel a NaN, an infinity or
        // a NULL pointer drawn earlier for the same call.
        refused_ = refused_ || !std::isfinite(value);
        return value;
    }
    const char* unit(bool flow) {
        const char* text = in.unit(flow, text_);
        refused_ = refused_ || text == nullptr;
        return text;
    }
    uint32_t index(ListKind kind) { return in.index(kind); }
    bool file_allowed() const { return shared_.file_allowed; }

    // A kvn_ERROR_CODE: defined, 8 for a refused argument, and outputs
    // written only on success and never past their end.
    template <class... Outputs>
    void code(uint8_t result, const Outputs&... outputs) {
        // Result 0 lets the outputs change and checks only their guard bytes; any other result
        // requires every byte to hold the pattern. With result 4, one changed byte in one output
        // is a violation. The reverse of the refusal rule is not demanded: code 8 is also accepted
        // for arguments that were not marked as refused, such as an unknown index.
        count(result);
        if (refused_ && result != 8) {
            violation("gave " + std::to_string(result) +
                      " for a NULL pointer or a number that is not finite");
        }
        (check_output(result != 0, outputs), ...);
    }
    // The status queries write their outputs also when they report a
    // recorded failure; a refused call still writes nothing.
    template <class... Outputs>
    void status(uint8_t result, const Outputs&... outputs) {
        // Unlike code(), this takes the refusal and not the result as the reason to demand
        // untouched storage. A result of 5 with filled outputs passes here, while the same pair
        // given to code() would be a violation.
        count(result);
        if (refused_ && result != 8) {
            violation("gave " + std::to_string(result) + " for a NULL pointer");
        }
        (check_output(refused_, outputs), ...);
    }
    void count(unsigned result) {
        // Codes 0 to 16 have their own counter and everything above shares slot 17: a result of 23
        // is counted there and also recorded as a violation. Counting comes first, so a broken
        // call still shows up in the totals.
        shared_.results.count(function_, result);
        if (result > 16) {
            violation("returned the undefined code " + std::to_string(result));
        }
    }
    bool refused() const { return refused_; }
    // The text is the key under which equal violations are added up, so the same rule broken by
    // the same function gives one line with a count. Putting changing numbers in it splits the
    // count and uses up the limited number of distinct texts that are kept.
    void violation(const std::string& what) {
        shared_.results.violation(std::string(kExported[function_].name) + " " + what);
    }

private:
    template <class O>
    void check_output(bool must_be_untouched, const O& output) {
        // A damaged guard also makes untouched() false, so the two checks are exclusive and one
        // overrun is reported once, under its more precise name.
        if (!output.guard_intact()) {
            violation("wrote past the end of an output");
        } else if (must_be_untouched && !output.untouched()) {
            violation("changed an output it was not to write");
        }
    }

    std::size_t function_;
    Shared& shared_;
    bool refused_ = false;
    // Lent to in.unit() by reference. As a member it lives until the Call ends, and so longer than
    // the exported function that is given the returned pointer.
    std::string text_;
};

// ------------------------------------------------------------ the calls

template <class Info>
void learn_records(Call& c, ListKind kind, const OutArray<Info>& info) {
    // The record functions return no length, so it is found from the storage: counting stops at
    // the first entry that still holds nothing but pattern bytes. Call this only after a success,
    // with the array that was handed over. Ids are learned before the records are checked, so
    // later calls may use even the id of a wrong record.
    uint32_t n = 0;
    for (; n < 255 && info.written(n); ++n) {
        const Info record = info.at(n);
        c.lists.learn_id(kind, record.id);
        if constexpr (std::is_same_v<Info, kvn_CHANNEL_INFO>) {
            // A channel record must carry its own position, a zero reserved field and the list
            // kind in bits 8 to 11 of its id. For example, id 0x12300 shifted by 8 is 0x123, whose
            // low four bits are 3, so it belongs only in the list whose kind has the value 3.
            if (record.index != n || record.reserved != 0 ||
                ((record.id >> 8) & 0xFu) != static_cast<uint32_t>(kind)) {
                c.violation("filled record " + std::to_string(n) + " wrongly");
            }
        } else if (record.id != (static_cast<uint32_t>(record.instrumentType) << 28 |
                                 static_cast<uint32_t>(record.serial) << 12)) {
            // A controller id is the instrument type from bit 28 up and the serial number from bit
            // 12 up, with the low 12 bits zero. Type 3 with serial 0x0102 must give 0x30000000 |
            // 0x00102000 = 0x30102000.
            c.violation("filled record " + std::to_string(n) + " wrongly");
        }
    }
    c.lists.set_count(kind, n);
}

// The exported function and the list kind are template arguments, so each instantiation is an
// ordinary function of type Body and can stand in the table without a wrapper.
template <kvn_ERROR_CODE (*F)(uint8_t*), ListKind kKind>
void count_call(Call& c) {
    Out<uint8_t> n;
    const uint8_t r = F(c.out(n));
    c.code(r, n);
    // The value is read only after a success. A failed call leaves the pattern in place, and 0xA5
    // would otherwise be taken for a list of 165 channels.
    if (r == kvn_OK) {
        c.lists.set_count(kKind, n.value());
    }
}

template <kvn_ERROR_CODE (*F)(kvn_CHANNEL_INFO*), ListKind kKind>
void records_call(Call& c) {
    OutArray<kvn_CHANNEL_INFO> info;
    const uint8_t r = F(c.out(info));
    c.code(r, info);
    if (r == kvn_OK) {
        learn_records(c, kKind, info);
    }
}

template <kvn_ERROR_CODE (*F)(kvn_CHANNEL_INFO*, int32_t*), ListKind kKind>
void typed_records_call(Call& c) {
    OutArray<kvn_CHANNEL_INFO> info;
    OutArray<int32_t> types;
    const uint8_t r = F(c.out(info), c.out(types));
    c.code(r, info, types);
    if (r == kvn_OK) {
        // Only the channel records feed the shared knowledge; the type array is checked for stray
        // writes but its contents are not looked at.
        learn_records(c, kKind, info);
    }
}

template <kvn_ERROR_CODE (*F)(uint32_t, int32_t*, uint16_t*, uint8_t*, char*), ListKind kKind>
void status_call(Call& c) {
    Out<int32_t> type;
    Out<uint16_t> serial;
    Out<uint8_t> information;
    OutText<256> detail;
    const uint32_t index = c.index(kKind);
    const uint8_t r = F(index, c.out(type), c.out(serial), c.out(information), c.out(detail));
    c.status(r, type, serial, information, detail);
}

// index -> one output of type T
template <class T, kvn_ERROR_CODE (*F)(uint32_t, T*), ListKind kKind>
void get_one(Call& c) {
    Out<T> value;
    const uint32_t index = c.index(kKind);
    c.code(F(index, c.out(value)), value);
}

// index -> two outputs (a range, or a value and its time stamp)
template <class A, class B, kvn_ERROR_CODE (*F)(uint32_t, A*, B*), ListKind kKind>
void get_two(Call& c) {
    Out<A> first;
    Out<B> second;
    const uint32_t index = c.index(kKind);
    c.code(F(index, c.out(first), c.out(second)), first, second);
}

template <kvn_ERROR_CODE (*F)(uint32_t, char*), ListKind kKind>
void get_unit(Call& c) {
    OutText<64> unit;
    const uint32_t index = c.index(kKind);
    c.code(F(index, c.out(unit)), unit);
}

template <kvn_ERROR_CODE (*F)(uint32_t, const char*), ListKind kKind>
void set_unit(Call& c) {
    const uint32_t index = c.index(kKind);
    // Pressure channels always ask for a pressure unit. The comparison of kinds comes first, so
    // only sensor calls spend a random draw on choosing between flow and pressure.
    c.code(F(index, c.unit(kKind == ListKind::Sensor && c.in.one_in(2))));
}

template <kvn_ERROR_CODE (*F)(uint32_t), ListKind kKind>
void index_only(Call& c) {
    c.code(F(c.index(kKind)));
}

// A plain detection, or now and then the simulated mode with pool defaults.
void detect(Call& c) {
    OutArray<uint16_t> serials;
    OutArray<int32_t> types;
    // Both arrays are input as well as output here, so the pattern must not be left in them:
    // leading zeros ask for a plain detection. Only the 255 entries are cleared, and the guard
    // element after them keeps its pattern for the check below.
    std::fill_n(serials.get(), 255, 0);
    std::fill_n(types.get(), 255, 0);
    if (c.in.one_in(10)) {
        const uint16_t marker[4] = {kvn_SIMULATION_MARKER_0, kvn_SIMULATION_MARKER_1,
                                    kvn_SIMULATION_MARKER_2, kvn_SIMULATION_MARKER_3};
        std::copy(marker, marker + 4, serials.get());
        // The markers take entries 0 to 3 of the serial array, and the instruments follow with
        // serial and type at the same position. The increment sits in the second assignment so
        // that both use the same k. At most 251 pool entries fit behind the markers.
        std::size_t k = 4;
        for (const PoolEntry& entry : instrument_pool()) {
            if (c.in.one_in(2)) {
                serials.get()[k] = entry.serial;
                // Type 10 lies just above the range 1 to 9 that the check of the result accepts,
                // so a library that listed such an instrument would be reported below.
                types.get()[k++] = c.in.one_in(30) ? 10 : entry.type;
            }
        }
    }
    const bool none = c.in.one_in(60);
    const uint8_t n = kvn_detect(none ? nullptr : serials.get(), types.get());
    // The return value is a number of instruments, not a code: without this mapping 12 found
    // instruments would be counted as error 12, and 20 as an undefined code.
    c.count(n > 0 ? kvn_OK : kvn_No_instr_found);  // counted as found or not
    if (!serials.guard_intact() || !types.guard_intact()) {
        c.violation("wrote past entry 254");
    }
    if (none) {
        if (n != 0) {
            c.violation("found " + std::to_string(n) + " without a serial array");
        }
        return;
    }
    for (std::size_t k = 0; k < 255; ++k) {
        const uint16_t serial = serials.at(k);
        const int32_t type = types.at(k);
        const bool listed = k < n;
        // The list must be sorted by type and then by serial, with equal neighbours allowed.
        // Type/serial pairs 1/500, 2/20, 2/20 pass, while 2/20 followed by 1/500 is reported at
        // entry 1, where the type falls.
        const bool ordered = k == 0 || type > types.at(k - 1) ||
                             (type == types.at(k - 1) && serial >= serials.at(k - 1));
        // Listed entries need a serial other than zero and a type from 1 to 9. The entries after
        // them must be zero, but only when something was found: with n = 0 the arrays may still
        // hold what was passed in.
        if (listed ? (serial == 0 || type < 1 || type > 9 || !ordered)
                   : (n > 0 && (serial != 0 || type != 0))) {
            c.violation("listed entry " + std::to_string(k) + " of " + std::to_string(n) + " as " +
                        std::to_string(serial) + "/" + std::to_string(type));
            // One report per call is enough. The text contains the position and the values, so
            // going on could add up to 255 different texts for a single bad list.
            return;
        }
    }
}

void init_ex(Call& c) {
    std::array<uint16_t, 255> serials{};
    if (c.in.one_in(30)) {
        // No end mark within the 254 entries that are read.
        for (auto& s : serials) {
            s = c.in.pool_entry().serial;
        }
    } else {
        // The array starts zeroed, so the entry after the chosen serials ends the list, and n = 0
        // passes an empty one. A random serial may itself be zero and end the list earlier.
        for (int64_t k = 0, n = c.in.between(0, 5); k < n; ++k) {
            serials[static_cast<std::size_t>(k)] =
                c.in.one_in(6) ? static_cast<uint16_t>(c.in.bits()) : c.in.pool_entry().serial;
        }
    }
    const bool none = c.in.one_in(20);
    const uint8_t r = kvn_initEx(none ? nullptr : serials.data());
    c.code(r);
    // This NULL does not come from Call::out(), so the refusal rule in code() knows nothing of it
    // and the expected code is checked here.
    if (none && r != kvn_Wrong_parameter) {
        c.violation("gave " + std::to_string(r) + " for a NULL array");
    }
}

void create_simulated(Call& c) {
    const PoolEntry& entry = c.in.pool_entry();
    int32_t type = entry.type;
    uint16_t serial = entry.serial;
    std::vector<int32_t> values = entry.configuration;
    int32_t length = static_cast<int32_t>(values.size());
    // One draw out of 100 picks the case: 0-14 a random configuration, 15-18 a bad type, 19-21
    // serial zero, 22-24 a negative length, 25-27 a random serial, 28-29 no configuration pointer,
    // 30-49 the pool entry as it is, and 50-99 a valid random configuration. No case sets the
    // refusal flag, so any defined code is accepted for all of them.
    const int64_t r = c.in.between(0, 99);
    if (r >= 50) {
        values = c.in.valid_configuration(type);
        length = static_cast<int32_t>(values.size());
    } else if (r < 15) {
        // A configuration the family may refuse.
        values.resize(
            static_cast<std::size_t>(c.in.between(0, type == kvn_INSTR_TESSEL ? 120 : 30)));
        for (auto& v : values) {
            v = c.in.small_or_any(-2, 20);
        }
        length = static_cast<int32_t>(values.size());
    } else if (r < 19) {
        type = c.in.pick(std::array<int32_t, 4>{0, 10, -1, 0x7FFFFFFF});
    } else if (r < 22) {
        serial = 0;
    } else if (r < 25) {
        length = -static_cast<int32_t>(c.in.between(1, 1000));
    } else if (r < 28) {
        serial = static_cast<uint16_t>(c.in.bits());  // a stray, removed again later
    }
    const bool none = r >= 28 && r < 30;
    const uint16_t version = c.in.one_in(4) ? static_cast<uint16_t>(c.in.bits()) : 0;
    c.code(
        kvn_create_simulated_instr(type, serial, version, none ? nullptr : values.data(), length));
}

void remove_simulated(Call& c) {
    const PoolEntry& entry = c.in.pool_entry();
    // Type and serial are replaced independently, so a request may name a known serial under a
    // wrong type. Removing an instrument that is not there is an ordinary case, and any defined
    // code will do.
    const int32_t type = c.in.one_in(10) ? static_cast<int32_t>(c.in.bits()) : entry.type;
    const uint16_t serial = c.in.one_in(10) ? static_cast<uint16_t>(c.in.bits()) : entry.serial;
    c.code(kvn_remove_simulated_instr(type, serial));
}

void controllers_info(Call& c) {
    OutArray<kvn_CONTROLLER_INFO> info;
    const uint8_t r = kvn_get_controllersInfo(c.out(info));
    c.code(r, info);
    if (r == kvn_OK) {
        learn_records(c, ListKind::Controller, info);
    }
}

void close_library(Call& c) {
    const uint8_t r = kvn_close();
    c.code(r);
    // Stricter than code(), which would accept any defined error: closing must succeed at all
    // times, also when another thread has just closed the library.
    if (r != kvn_OK) {
        c.violation("did not answer 0");
    }
}

void next_log(Call& c) {
    OutText<1023> line;
    const uint8_t r = kvn_get_next_log(c.out(line));
    // Uses count() because code() would accept all codes from 0 to 16, while only 0, 1 and 8 are
    // allowed here. The checks for a refused call, the guard and an untouched buffer are therefore
    // made below.
    c.count(r);
    if (r != 0 && r != 1 && r != 8) {
        c.violation("returned " + std::to_string(r));
    }
    if (c.refused() && r != 8) {
        c.violation("gave " + std::to_string(r) + " for a NULL buffer");
    }
    if (!line.guard_intact()) {
        c.violation("wrote past 1023 bytes");
    } else if (r != 0 && !line.untouched()) {
        c.violation("wrote a line but returned " + std::to_string(r));
    }
}

constexpr auto P = ListKind::Pressure;
constexpr auto S = ListKind::Sensor;
constexpr auto T = ListKind::Ttl;
constexpr auto V = ListKind::Valve;
constexpr auto K = ListKind::Controller;

// An entry's position is its identity: the counters, each client's intervals and the watchdog all
// use it as index. Moving or adding entries is harmless to them, but changes which functions a
// given seed picks. The lambdas capture nothing, as they must to convert to the function pointer
// Body.
const std::vector<Exported> kExported = {
    {"kvn_init", 1, 3000, [](Call& c) { c.code(kvn_init()); }},
    {"kvn_close", 1, 10000, close_library},
    {"kvn_detect", 1, 1000, detect},
    {"kvn_initEx", 1, 10000, init_ex},
    {"kvn_create_simulated_instr", 1, 2000, create_simulated},
    {"kvn_remove_simulated_instr", 1, 4000, remove_simulated},
    {"kvn_get_controllersInfo", 10, 0, controllers_info},
    {"kvn_get_pressureChannelCount", 10, 0, count_call<kvn_get_pressureChannelCount, P>},
    {"kvn_get_sensorChannelCount", 10, 0, count_call<kvn_get_sensorChannelCount, S>},
    {"kvn_get_TtlChannelCount", 10, 0, count_call<kvn_get_TtlChannelCount, T>},
    {"kvn_get_valveChannelCount", 10, 0, count_call<kvn_get_valveChannelCount, V>},
    {"kvn_get_pressureChannelsInfo", 10, 0, records_call<kvn_get_pressureChannelsInfo, P>},
    {"kvn_get_sensorChannelsInfo", 10, 0, typed_records_call<kvn_get_sensorChannelsInfo, S>},
    {"kvn_get_TtlChannelsInfo", 10, 0, records_call<kvn_get_TtlChannelsInfo, T>},
    {"kvn_get_valveChannelsInfo", 10, 0, typed_records_call<kvn_get_valveChannelsInfo, V>},
    {"kvn_get_pressureStatus", 10, 0, status_call<kvn_get_pressureStatus, P>},
    {"kvn_get_sensorStatus", 10, 0, status_call<kvn_get_sensorStatus, S>},
    {"kvn_set_pressure", 10, 0,
     [](Call& c) {
         // The index is drawn in a statement of its own because C++ leaves the order of argument
         // evaluation open. With both draws in one argument list, the same seed could give other
         // arguments under another compiler.
         const uint32_t index = c.index(P);
         c.code(kvn_set_pressure(index, c.number(-100, 1200)));
     }},
    {"kvn_get_pressure", 10, 0, get_one<float, kvn_get_pressure, P>},
    {"kvn_get_pressureEx", 10, 0, get_two<float, uint16_t, kvn_get_pressureEx, P>},
    {"kvn_set_sessionPressureUnit", 2, 200,
     [](Call& c) { c.code(kvn_set_sessionPressureUnit(c.unit(false))); }},
    {"kvn_set_pressureUnit", 10, 0, set_unit<kvn_set_pressureUnit, P>},
    {"kvn_get_pressureUnit", 10, 0, get_unit<kvn_get_pressureUnit, P>},
    {"kvn_calibratePressure", 1, 1000, index_only<kvn_calibratePressure, P>},
    {"kvn_get_pressureRange", 10, 0, get_two<float, float, kvn_get_pressureRange, P>},
    {"kvn_set_pressureLimit", 10, 0,
     [](Call& c) {
         const uint32_t index = c.index(P);
         const float low = c.number(-1100, 100);
         // The two ranges overlap on purpose of the limits' order: 50 for the lower and -50 for
         // the upper limit can be drawn, and such a reversed pair must still get a defined code.
         c.code(kvn_set_pressureLimit(index, low, c.number(-100, 7100)));
     }},
    {"kvn_set_pressureResponse", 10, 0,
     [](Call& c) {
         const uint32_t index = c.index(P);
         c.code(kvn_set_pressureResponse(index, c.in.byte()));
     }},
    {"kvn_set_manual", 10, 0,
     [](Call& c) {
         const uint32_t index = c.index(P);
         c.code(kvn_set_manual(index, c.number(-10, 110)));
     }},
    {"kvn_get_inletPressure", 10, 0, get_one<float, kvn_get_inletPressure, P>},
    {"kvn_set_power", 3, 200,
     [](Call& c) {
         const uint32_t index = c.index(K);
         c.code(kvn_set_power(index, c.in.byte()));
     }},
    {"kvn_get_power", 10, 0, get_one<uint8_t, kvn_get_power, K>},
    {"kvn_set_purge", 10, 0,
     [](Call& c) {
         const uint32_t index = c.index(K);
         c.code(kvn_set_purge(index, c.in.byte()));
     }},
    {"kvn_set_digitalOutput", 10, 0,
     [](Call& c) {
         const uint32_t index = c.index(K);
         const uint8_t port = c.in.byte();
         c.code(kvn_set_digitalOutput(index, port, c.in.byte()));
     }},
    {"kvn_get_sensorValue", 10, 0, get_one<float, kvn_get_sensorValue, S>},
    {"kvn_get_sensorValueEx", 10, 0, get_two<float, uint16_t, kvn_get_sensorValueEx, S>},
    {"kvn_get_sensorTemperature", 10, 0, get_one<float, kvn_get_sensorTemperature, S>},
    {"kvn_get_sensorAirBubbleFlag", 10, 0, get_one<uint8_t, kvn_get_sensorAirBubbleFlag, S>},
    {"kvn_set_sensorUnit", 10, 0, set_unit<kvn_set_sensorUnit, S>},
    {"kvn_get_sensorUnit", 10, 0, get_unit<kvn_get_sensorUnit, S>},
    {"kvn_set_sensorCalibration", 3, 100,
     [](Call& c) {
         const uint32_t index = c.index(S);
         c.code(kvn_set_sensorCalibration(index, c.in.small_or_any(0, 6)));
     }},
    {"kvn_get_sensorCalibration", 10, 0, get_one<int32_t, kvn_get_sensorCalibration, S>},
    {"kvn_set_sensorCustomScale", 10, 0,
     [](Call& c) {
         const uint32_t index = c.index(S);
         const float a = c.number(-2, 2);
         const float b = c.number(-0.1f, 0.1f);
         c.code(kvn_set_sensorCustomScale(index, a, b, c.number(-0.01f, 0.01f)));
     }},
    {"kvn_set_sensorCustomScaleEx", 10, 0,
     [](Call& c) {
         const uint32_t index = c.index(S);
         const float a = c.number(-2, 2);
         const float b = c.number(-0.1f, 0.1f);
         const float cubic = c.number(-0.01f, 0.01f);
         c.code(kvn_set_sensorCustomScaleEx(index, a, b, cubic, c.number(-1000, 1000)));
     }},
    {"kvn_get_sensorRange", 10, 0, get_two<float, float, kvn_get_sensorRange, S>},
    {"kvn_get_differentialPressureRange", 10, 0,
     get_two<float, float, kvn_get_differentialPressureRange, S>},
    {"kvn_get_differentialPressure", 10, 0, get_one<float, kvn_get_differentialPressure, S>},
    {"kvn_get_absolutePressureRange", 10, 0,
     get_two<float, float, kvn_get_absolutePressureRange, S>},
    {"kvn_get_absolutePressure", 10, 0, get_one<float, kvn_get_absolutePressure, S>},
    {"kvn_get_sensorBypassValve", 10, 0, get_one<uint8_t, kvn_get_sensorBypassValve, S>},
    {"kvn_set_sensorBypassValve", 10, 0,
     [](Call& c) {
         const uint32_t index = c.index(S);
         c.code(kvn_set_sensorBypassValve(index, c.in.byte()));
     }},
    {"kvn_set_sensorRegulation", 10, 0,
     [](Call& c) {
         const uint32_t sensor = c.index(S);
         const uint32_t pressure = c.index(P);
         c.code(kvn_set_sensorRegulation(sensor, pressure, c.number(-10, 200)));
     }},
    {"kvn_set_customSensorRegulation", 10, 0,
     [](Call& c) {
         const float measure = c.number(-100, 200);
         const float setpoint = c.number(-100, 200);
         const float range = c.number(-500, 500);
         c.code(kvn_set_customSensorRegulation(measure, setpoint, range, c.index(P)));
     }},
    {"kvn_set_sensorRegulationResponse", 10, 0,
     [](Call& c) {
         const uint32_t index = c.index(S);
         const auto response = c.in.one_in(4) ? static_cast<uint32_t>(c.in.bits())
                                              : static_cast<uint32_t>(c.in.between(0, 20));
         c.code(kvn_set_sensorRegulationResponse(index, response));
     }},
    {"kvn_get_valvePosition", 10, 0, get_one<int32_t, kvn_get_valvePosition, V>},
    {"kvn_set_valvePosition", 10, 0,
     [](Call& c) {
         const uint32_t index = c.index(V);
         const int32_t position = c.in.small_or_any(0, 10);
         const int32_t direction = c.in.small_or_any(0, 3);
         c.code(kvn_set_valvePosition(index, position, direction, c.in.one_in(30) ? 1 : 0));
     }},
    {"kvn_set_allValves", 10, 0,
     [](Call& c) {
         const uint32_t index = c.index(K);
         const auto module = static_cast<uint32_t>(c.in.small_or_any(0, 10));
         c.code(kvn_set_allValves(index, module, c.in.small_or_any(0, 1)));
     }},
    {"kvn_get_valveRange", 10, 0, get_one<int32_t, kvn_get_valveRange, V>},
    {"kvn_set_TtlMode", 10, 0,
     [](Call& c) {
         const uint32_t index = c.index(T);
         c.code(kvn_set_TtlMode(index, c.in.small_or_any(0, 4)));
     }},
    {"kvn_read_Ttl", 10, 0, get_one<uint32_t, kvn_read_Ttl, T>},
    {"kvn_trigger_Ttl", 10, 0, index_only<kvn_trigger_Ttl, T>},
    {"kvn_set_log_verbosity", 1, 500,
     [](Call& c) {
         const auto verbosity = c.in.one_in(20) ? static_cast<uint32_t>(c.in.bits())
                                                : static_cast<uint32_t>(c.in.between(0, 5));
         c.code(kvn_set_log_verbosity(verbosity));
     }},
    // Standard error stays off: sanitizers and the watchdog report there.
    {"kvn_set_log_output_mode", 1, 500,
     [](Call& c) {
         // OR-ing with 1 turns any byte into an odd and so non-zero one (0 becomes 1, 6 becomes
         // 7), which tries switch values other than 1 without switching off by accident. Once the
         // file budget is spent the condition is false at its first part and file output is no
         // longer requested.
         const uint8_t to_file = c.file_allowed() && c.in.one_in(3) ? c.in.byte() | 1 : 0;
         c.code(kvn_set_log_output_mode(to_file, 0, c.in.one_in(4) ? 0 : c.in.byte() | 1));
     }},
    {"kvn_get_next_log", 30, 0, next_log},
};

// ------------------------------------------------------------ the threads

class Client {
public:
    Client(uint64_t seed, Shared& shared)
        : shared_(shared), in_(seed, shared.lists), next_allowed_(kExported.size(), 0) {
        std::vector<int> weights;
        for (const Exported& e : kExported) {
            weights.push_back(e.weight);
        }
        choose_ = std::discrete_distribution<std::size_t>(weights.begin(), weights.end());
    }

    void run() {
        // Functions are chosen by a second generator, seeded once from the first. How many choices
        // are dropped for coming too early depends on the clock; taken from in_, they would shift
        // the arguments of all later calls as well.
        std::mt19937_64 pick(in_.bits());
        while (!shared_.stop) {
            const std::size_t f = choose_(pick);
            const int64_t now = now_ms();
            if (now < next_allowed_[f]) {
                // A choice that comes too early is discarded rather than waited for, so the thread
                // goes straight on to another function and keeps up the load.
                continue;
            }
            const int interval = kExported[f].interval_ms;
            // The next call is allowed half an interval to one and a half intervals from now: with
            // 1000 ms that is 500 to 1500 ms, 1000 on average. The spread keeps the clients from
            // falling into step. An interval of 0 gives `now`, which never holds a call back.
            next_allowed_[f] = now + (interval / 2) + in_.between(0, interval);
            Call call(f, in_, shared_);
            activity.since = now;
            activity.function = static_cast<int>(f);
            kExported[f].body(call);
            activity.function = -1;
        }
    }

    // The watchdog keeps a pointer to this, so a Client must stay at its address while the
    // watchdog runs.
    Activity activity;

private:
    Shared& shared_;
    RandomInputs in_;
    std::vector<int64_t> next_allowed_;
    std::discrete_distribution<std::size_t> choose_;
};

// Pass only names that are in the table. Any other name yields 0, the position of kvn_init, and
// its results would be counted there.
std::size_t function_named(const char* name) {
    for (std::size_t f = 0; f < kExported.size(); ++f) {
        if (std::string(kExported[f].name) == name) {
            return f;
        }
    }
    return 0;
}

// Now and then: creates the pool's missing instruments, removes strays, and
// closes, re-initialises or re-opens a selection.
class Lifecycle {
public:
    Lifecycle(uint64_t seed, Shared& shared) : shared_(shared), in_(seed, shared.lists) {}

    void run() {
        // The pause doubles as the end condition, so a stop cuts it short and no new round begins.
        // Of 100 rounds, about 35 close the library, 30 close and re-initialise it, 15 open a
        // selection of serials and 20 leave it as restock() left it.
        while (shared_.pause(milliseconds(in_.between(300, 3000)))) {
            limit_log_file();
            restock();
            const int64_t r = in_.between(0, 99);
            if (r < 35) {
                call("kvn_close", [] { return kvn_close(); });
            } else if (r < 65) {
                call("kvn_close", [] { return kvn_close(); });
                call("kvn_init", [] { return kvn_init(); });
            } else if (r < 80) {
                std::array<uint16_t, 255> serials{};
                for (int64_t k = 0, n = in_.between(1, 6); k < n; ++k) {
                    serials[static_cast<std::size_t>(k)] = in_.pool_entry().serial;
                }
                call("kvn_initEx", [&] { return kvn_initEx(serials.data()); });
            }
        }
    }

    Activity activity;

private:
    // One exported call, watched and counted; a detection's count is not a
    // code and is counted as found or not.
    template <class F>
    uint8_t call(const char* name, F f) {
        const std::size_t function = function_named(name);
        activity.since = now_ms();
        activity.function = static_cast<int>(function);
        const uint8_t r = f();
        activity.function = -1;
        // Made only for the book-keeping: no argument was drawn through it, so it is never
        // refused, and count() checks just that the code is defined. The raw result is returned,
        // because restock() needs the number a detection gives.
        Call record(function, in_, shared_);
        const bool count = function == function_named("kvn_detect");
        const unsigned found = r > 0 ? kvn_OK : kvn_No_instr_found;
        record.count(count ? found : r);
        return r;
    }

    // The run's working directory holds only the log file.
    void limit_log_file() {
        // The error_code forms report a failed listing through `error` and end the loop. The
        // throwing forms, including the iterator's ++, could let an exception leave the thread
        // function, which would end the process.
        std::error_code error;
        uintmax_t size = 0;
        for (std::filesystem::directory_iterator it(".", error), end; !error && it != end;
             it.increment(error)) {
            size += it->file_size(error);
        }
        // exchange() returns true only the first time, so file output is switched off once. The
        // flag falls before the call is made, so that clients which look at it from then on do not
        // ask for the file again.
        if (size > kLogFileBudget && shared_.file_allowed.exchange(false)) {
            call("kvn_set_log_output_mode", [] { return kvn_set_log_output_mode(0, 0, 1); });
        }
    }

    void restock() {
        std::array<uint16_t, 255> serials{};
        std::array<int32_t, 255> types{};
        // The zeroed arrays ask for a plain detection. Clients create and remove instruments
        // meanwhile, so the list can be out of date at once; the calls below are therefore only
        // counted and not required to succeed.
        const uint8_t n =
            call("kvn_detect", [&] { return kvn_detect(serials.data(), types.data()); });
        for (std::size_t k = 0; k < n; ++k) {
            if (!in_pool(types[k], serials[k])) {
                call("kvn_remove_simulated_instr",
                     [&] { return kvn_remove_simulated_instr(types[k], serials[k]); });
            }
        }
        for (const PoolEntry& entry : instrument_pool()) {
            bool listed = false;
            for (std::size_t k = 0; k < n; ++k) {
                listed = listed || (serials[k] == entry.serial && types[k] == entry.type);
            }
            // About a quarter of the missing instruments are left out each time, so the set of
            // instruments keeps changing instead of returning to the full pool in every round.
            if (!listed && !in_.one_in(4)) {
                call("kvn_create_simulated_instr", [&] {
                    return kvn_create_simulated_instr(
                        entry.type, entry.serial, 0, entry.configuration.data(),
                        static_cast<int32_t>(entry.configuration.size()));
                });
            }
        }
    }

    Shared& shared_;
    RandomInputs in_;
};

// Ends the process when a call has not returned for far too long, naming it.
class Watchdog {
public:
    // The watched activities are not owned and must outlive this object. The thread is started in
    // the body, when all members it uses have been constructed.
    explicit Watchdog(std::vector<const Activity*> watched) : watched_(std::move(watched)) {
        thread_ = std::thread([this] { run(); });
    }
    ~Watchdog() {
        {
            // done_ is a plain bool that both threads touch only under this mutex. Holding it also
            // keeps the notification from falling between the thread's check and its wait. The
            // join is required, since destroying a std::thread that is still joinable ends the
            // process.
            std::scoped_lock lock(mutex_);
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    // The main thread's own step (teardown), watched the same way.
    Activity main;

private:
    void run() {
        std::unique_lock lock(mutex_);
        // Looks at all activities every 250 ms until done_ is set, so a stuck call is noticed at
        // most about a quarter of a second after its 60 s are over.
        while (!cv_.wait_for(lock, milliseconds(250), [this] { return done_; })) {
            const int64_t now = now_ms();
            for (const Activity* a : watched()) {
                // The function is read before its start time. If the thread moves on to another
                // call between the two reads, the time is the newer one and the difference small,
                // so a quick change of calls cannot raise a false alarm.
                const int f = a->function.load();
                if (f >= 0 && now - a->since.load() > kStuckCall.count()) {
                    std::fprintf(
                        stderr, "HANG: %s has not returned for %lld ms\n",
                        f < static_cast<int>(kExported.size()) ? kExported[f].name : "the teardown",
                        static_cast<long long>(now - a->since.load()));
                    std::fflush(stderr);
                    // A thread stuck inside the library cannot be joined, so failing the test in
                    // the usual way would hang too. The message is flushed first because abort()
                    // need not write out buffers.
                    std::abort();
                }
            }
        }
    }
    std::vector<const Activity*> watched() const {
        std::vector<const Activity*> all = watched_;
        all.push_back(&main);
        return all;
    }

    std::vector<const Activity*> watched_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;
};

// Closes the library and drops every simulated instrument: the simulated
// detection mode with an empty list.
void close_everything() {
    // The entries behind the four markers are zero, which makes the list of simulated instruments
    // empty. No other thread may be using the library, or it could create instruments again after
    // the detection.
    kvn_close();
    uint16_t serials[255] = {kvn_SIMULATION_MARKER_0, kvn_SIMULATION_MARKER_1,
                             kvn_SIMULATION_MARKER_2, kvn_SIMULATION_MARKER_3};
    int32_t types[255] = {0};
    kvn_detect(serials, types);
    kvn_close();
}

void print_summary(const ResultLog& results, uint64_t seed, std::chrono::seconds duration) {
    uint64_t total = 0;
    for (std::size_t f = 0; f < kExported.size(); ++f) {
        total += results.calls(f);
    }
    std::printf("stress: %llu calls in %lld s, seed %llu (replay: KVN_STRESS_SEED=%llu)\n",
                static_cast<unsigned long long>(total), static_cast<long long>(duration.count()),
                static_cast<unsigned long long>(seed), static_cast<unsigned long long>(seed));
    for (std::size_t f = 0; f < kExported.size(); ++f) {
        std::string line = std::string(kExported[f].name) + ": " + std::to_string(results.calls(f));
        // Only codes that occurred are printed, so a line may read "kvn_close: 12 [0] 12". Slot 17
        // stands for all undefined codes together.
        for (unsigned code = 0; code < ResultLog::kCodes; ++code) {
            if (const uint64_t n = results.with_result(f, code)) {
                line += " [" + std::to_string(code) + "] " + std::to_string(n);
            }
        }
        std::printf("  %s\n", line.c_str());
    }
    std::fflush(stdout);
}

TEST(Stress, EveryExportedFunctionFromEightThreadsWhileInstrumentsComeAndGo) {
    // Adding an exported function takes both a new table entry and a new number here.
    ASSERT_EQ(kExported.size(), 63u) << "every exported function takes part";
    const uint64_t seed = stress_seed();
    const std::chrono::seconds duration = stress_duration();
    std::printf("stress: seed %llu, %lld s\n", static_cast<unsigned long long>(seed),
                static_cast<long long>(duration.count()));
    std::fflush(stdout);
    const ScratchDirectory scratch("stress-run");

    // What the process holds with the library loaded and idle, after one
    // opening and closing (the device back end may keep what it opened once).
    kvn_set_log_output_mode(0, 0, 1);
    kvn_set_log_verbosity(0);
    {
        const PoolEntry& entry = instrument_pool().front();
        kvn_create_simulated_instr(entry.type, entry.serial, 0, entry.configuration.data(),
                                   static_cast<int32_t>(entry.configuration.size()));
        // The warm-up has to open a real selection of one instrument; if that fails the baseline
        // below would be meaningless, so the test stops here.
        ASSERT_EQ(kvn_init(), kvn_OK);
        close_everything();
    }
    // Both counts are taken before the clients, the Lifecycle thread and the watchdog start, so
    // all of these must be gone again when they are compared at the end.
    const std::size_t threads_before = thread_count();
    const std::size_t files_before = open_file_count();

    // Declared before the clients and the Lifecycle object, which keep references to it, and so
    // destroyed after them.
    Shared shared(kExported.size());
    std::vector<std::unique_ptr<Client>> clients;
    std::seed_seq seeds{seed};
    std::vector<uint64_t> thread_seeds(kClients + 1);
    {
        // The sequence yields 32-bit words, so two are joined for each of the nine seeds, 18 words
        // in all. Words 1 and 2 become the seed 0x0000000100000002.
        std::vector<uint32_t> words(thread_seeds.size() * 2);
        seeds.generate(words.begin(), words.end());
        for (std::size_t k = 0; k < thread_seeds.size(); ++k) {
            thread_seeds[k] = static_cast<uint64_t>(words[2 * k]) << 32 | words[2 * k + 1];
        }
    }
    for (int k = 0; k < kClients; ++k) {
        clients.push_back(
            std::make_unique<Client>(thread_seeds[static_cast<std::size_t>(k)], shared));
    }
    Lifecycle lifecycle(thread_seeds.back(), shared);
    std::vector<const Activity*> watched{&lifecycle.activity};
    for (const auto& c : clients) {
        watched.push_back(&c->activity);
    }
    {
        // The inner block sets the watchdog's lifetime: it covers the joins and the teardown, and
        // its own thread has ended before threads are counted below.
        Watchdog watchdog(watched);
        std::vector<std::thread> threads;
        for (const auto& c : clients) {
            threads.emplace_back([&client = *c] { client.run(); });
        }
        threads.emplace_back([&] { lifecycle.run(); });
        // The main thread is the timer. Nothing else calls end(), so this sleeps for the whole
        // duration.
        shared.pause(duration);
        shared.end();
        // Every thread first finishes the call it is in, so this may take as long as the slowest
        // call. Teardown must wait for it, since a client still running could open the library
        // again.
        for (auto& t : threads) {
            t.join();
        }
        watchdog.main.since = now_ms();
        // One past the last table index, which the watchdog prints as "the teardown".
        watchdog.main.function = static_cast<int>(kExported.size());
        close_everything();
        kvn_set_log_verbosity(0);
        // Empties the log queue until a call reports something other than a line. The temporary
        // buffer lives until the end of the full expression, so the pointer is valid throughout
        // the call, and its 1024 bytes exceed the 1023 that a line may take.
        while (kvn_get_next_log(std::array<char, 1024>{}.data()) == 0) {
        }
        kvn_set_log_output_mode(0, 0, 0);
        watchdog.main.function = -1;
    }

    print_summary(shared.results, seed, duration);
    for (const auto& [what, times] : shared.results.violations()) {
        ADD_FAILURE() << what << " (" << times << " times)";
    }
    // Needed besides the list above, because the log keeps only a limited number of distinct texts
    // but counts every violation.
    EXPECT_EQ(shared.results.violation_count(), 0u);
    for (std::size_t f = 0; f < kExported.size(); ++f) {
        // Every function is allowed right from the start, so the intervals delay only repeated
        // calls. The rare entries of weight 1 still need a run long enough for them to be drawn.
        EXPECT_GT(shared.results.calls(f), 0u) << kExported[f].name << " was never called";
    }
    // The run reached open instruments, not only refusals.
    for (const char* name : {"kvn_get_pressure", "kvn_get_sensorValue", "kvn_get_valvePosition"}) {
        EXPECT_GT(shared.results.with_result(function_named(name), kvn_OK), 0u)
            << name << " never succeeded";
    }
    // Nothing outlives the close: device, regulation and calibration
    // threads end, and every device is closed.
    EXPECT_TRUE(wait_for([&] { return thread_count() <= threads_before; }, milliseconds(30000)))
        << thread_count() << " threads left, " << threads_before << " before";
    // Compared once and without waiting, after the wait for the threads. Fewer open files than
    // before are fine; one more is a leak.
    EXPECT_LE(open_file_count(), files_before);
}

}  // namespace
}  // namespace kvn::test
