// Drives the exported interface with arbitrary calls on simulated
// instruments: every input is decoded into a sequence of exported calls with
// their arguments (indices, ids, floats with NaN and the infinities, unit
// texts, simulator configurations), the library closed and started again now
// and then, all in this one process.
//
// Every input starts and ends with the library closed, no simulator left and
// the log off and empty, so that an input replays alone as far as the
// library's own threads (device polling, the regulation loop) let it. Every
// result must be a defined code, every output stay inside the storage that
// the header promises, and a call that fails leave its outputs as they were.
//
// One input stays well under a second: it makes at most kMaxCalls calls, at
// most kMaxLifecycle starts and closes, creates at most kMaxSimulators
// simulators, pauses at most kPauseBudget in all, and waits for a valve only
// where the wait ends within half a second (a two-position switch of a
// valve/switch box, the unused wait of an air-flow module's bypass valve),
// once. Log lines go to the queue only, never to a file or stderr.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "kvn_devkit.h"

namespace {

constexpr int kMaxCalls = 64;
constexpr int kMaxLifecycle = 3;
constexpr int kMaxSimulators = 8;
constexpr int kMaxWaits = 1;
constexpr std::chrono::milliseconds kPauseBudget{200};
// Upper bound that check_code enforces on each result it is given, so a larger code added to the
// interface must move this constant too.
constexpr uint8_t kHighestCode = kvn_Processing;

// Aborting makes libFuzzer report a crash and keep the input that led here. The printed value is
// whatever the caller passed: a result code, an entry position or an output value.
[[noreturn]] void fail(const char* what, int value) {
    std::fprintf(stderr, "api_fuzz: %s (%d)\n", what, value);
    std::abort();
}

// Unlike assert, this stays active in a build with NDEBUG, which matters because several callers
// place the library call itself inside the condition.
void check(bool condition, const char* what, int value = 0) {
    if (!condition) {
        fail(what, value);
    }
}

// A cursor over the fuzzer's bytes that never fails. Once the data is used up, byte() returns 0
// without moving, so a call decoded at the very end still gets a full set of arguments made of
// zero bytes.
class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool empty() const { return pos_ >= size_; }
    uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint16_t u16() { return static_cast<uint16_t>(byte() | byte() << 8); }
    // Reads the least significant byte first, one statement per byte so that the order is fixed:
    // 01 02 00 00 gives 0x0201, that is 513.
    uint32_t u32() {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            value |= uint32_t{byte()} << (8 * i);
        }
        return value;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// ------------------------------------------------------------------ storage

constexpr unsigned char kPattern = 0xA5;
// Size in bytes, not elements: 16 bytes take in an overrun of up to four int32_t values or eight
// uint16_t values.
constexpr size_t kGuard = 16;

// Caller storage for N values and a guard after them, all filled with a
// pattern first: a write beyond the values, or by a call that failed, shows.
template <class T, size_t N = 1>
class Out {
public:
    // As a float the pattern reads about -2.87e-16, which is finite, so an output nobody wrote is
    // never mistaken for a NaN or an infinity. A call that stores exactly the pattern bytes counts
    // as not having written.
    Out() { std::memset(bytes_, kPattern, sizeof bytes_); }
    T* get() { return reinterpret_cast<T*>(bytes_); }
    // Copies the bytes out instead of reading through a T pointer, so that the value is read
    // without depending on what type of object the library stored in the raw bytes.
    T at(size_t k) const {
        T value;
        std::memcpy(&value, bytes_ + k * sizeof(T), sizeof(T));
        return value;
    }
    // Covers everything from element k to the end of the storage, guard included. With k equal to
    // N only the guard is left, which is how guard_intact uses it.
    bool untouched_from(size_t k) const {
        return std::all_of(bytes_ + k * sizeof(T), std::end(bytes_),
                           [](unsigned char b) { return b == kPattern; });
    }
    bool untouched() const { return untouched_from(0); }
    bool guard_intact() const { return untouched_from(N); }
    // No value crosses the interface as an infinity or a NaN with code 0.
    bool finite_where_written() const {
        // Integer and record outputs have no such values, and std::isfinite does not accept a
        // record, so the loop must not even be compiled for them. Elements still holding the
        // pattern are skipped, since a call may fill fewer than N.
        if constexpr (std::is_floating_point_v<T>) {
            for (size_t k = 0; k < N; ++k) {
                if (!element_untouched(k) && !std::isfinite(at(k))) {
                    return false;
                }
            }
        }
        return true;
    }
    // Looks at one element alone, without the guard. controllers_info uses it to find where the
    // written records stop, and detect uses it for the entry just past its list.
    bool element_untouched(size_t k) const {
        return std::all_of(bytes_ + k * sizeof(T), bytes_ + (k + 1) * sizeof(T),
                           [](unsigned char b) { return b == kPattern; });
    }

private:
    // The guard belongs to the same array as the values, so a short overrun lands in memory this
    // object owns and is found by the check afterwards, instead of altering a neighbouring
    // variable. The alignment is that of T because get() hands the bytes out as T.
    alignas(T) unsigned char bytes_[sizeof(T) * N + kGuard];
};

// An output text: N bytes cleared, then a cleared guard. Texts come without
// a NUL, so the text is what precedes the first zero byte.
template <size_t N>
class Text {
public:
    // Zeros rather than the pattern: the library adds no terminator, so the cleared bytes after
    // the text are what ends it when it is read as a C string.
    Text() { buffer_.fill(0); }
    char* get() { return buffer_.data(); }
    // Includes the guard, so zero_from(0) means that nothing at all was written, and a larger k
    // means that the text kept within its first k bytes.
    bool zero_from(size_t k) const {
        return std::all_of(buffer_.begin() + k, buffer_.end(), [](char c) { return c == 0; });
    }

private:
    std::array<char, N + kGuard> buffer_;
};

// ------------------------------------------------------------------ values

enum class Kind : uint32_t { Controller = 0, Pressure = 2, Sensor = 4, Ttl = 6, Valve = 8 };
constexpr size_t kKinds = 5;
// The kinds are even numbers, so halving them gives dense positions for Session::ids: Valve is 8
// and takes slot 4, the last of kKinds. The undivided number is what sits in bits 8 to 11 of a
// channel id.
constexpr size_t slot_of(Kind kind) { return static_cast<uint32_t>(kind) / 2; }

// Few serials on purpose of collision: creation, removal, start lists and hand-built ids all draw
// from these eight, so separate calls in one input often name the same instrument.
constexpr std::array<uint16_t, 8> kSerials{0x0A01, 0x0A02, 0x0A03, 0x0A04,
                                           0x0A05, 0x0A06, 0x1234, 0x0001};

// Selected by unit() with bytes 1 to 28. The micro sign appears both as the single byte B5 and as
// the UTF-8 pair C2 B5. Adding an entry takes over byte 29, which now starts a raw text, so stored
// inputs would decode differently.
const std::array<const char*, 28> kUnits{
    "mbar", "MBAR",     "psi",     "PSI",   "kPa",     "bar",   "atm",    "inH2O",
    "mmHg", "Pa",       "hPa",     "torr",  "millimeters of mercury", "ul/min",
    "\xB5l/min",        "ml/h",    "nl per s", "ml/min", "l/h", "uL/s", "\xC2\xB5l/min",
    "",     " ",        "/",       "per",   "mbar/min", "microliters per minute", "ul/"};

using Config = std::vector<int32_t>;

// Configurations that each family takes, so that short inputs reach open
// instruments; other configurations come from the input.
std::vector<Config> presets(int32_t type) {
    // Four records of ten values each, 40 in all. The second Tessel preset below passes the first
    // record alone.
    const Config chain{1, 0x10, 0, 4, 4,   0, 0, 0, 0, 0,  // pressure and flow
                       1, 0x11, 0, 11, 14, 0, 0, 0, 0, 0,  // pressure and air flow
                       3, 0x20, 0, 0,  0,  0, 0, 0, 0, 0,  // electro-valves
                       4, 0x30, 0, 1,  2,  3, 0, 0, 0, 0}; // valves
    // Each case must return at least one configuration, because the caller picks one with a
    // remainder by the size of the list and an empty list would divide by zero.
    switch (type) {
        case kvn_INSTR_QPC:
        case kvn_INSTR_QPCVX:
            return {{}, {4}, {1, 2, 3, 4, 5, 6, 0, 4}, {6, 0, 2}};
        case kvn_INSTR_SNB:
            return {{}, {3}, {1, 2, 3, 4, 5, 6, 7, 8}, {12, 0, 13}};
        case kvn_INSTR_TESSEL:
        case kvn_INSTR_TESSEL_OEM:
            return {chain, {1, 0x10, 0, 4, 4, 0, 0, 0, 0, 0}, {}, {4, 0x30, 0, 1, 1, 1, 1, 1, 1}};
        case kvn_INSTR_ZDR:
            return {{9}, {10}, {11}, {}};
        case kvn_INSTR_QVS:
            return {{0x101, 0x301, 0, 0, 0x102, 0x202}, {}, {0x201, 0, 0, 0, 0x102}, {1, 2, 3, 1}};
        // Types without a case of their own, including the invalid ones that type() produces,
        // still get an empty configuration and a single zero.
        default:
            return {{}, {0}};
    }
}

// Turns bytes into call arguments. The methods read a varying number of bytes, so both the order
// in which a caller uses them and the number each one reads decide how the rest of the input is
// understood.
class Decoder {
public:
    explicit Decoder(Input& in) : in_(in) {}

    bool empty() const { return in_.empty(); }
    uint8_t byte() { return in_.byte(); }
    uint32_t u32() { return in_.u32(); }

    uint16_t serial() {
        const uint8_t b = in_.byte();
        // Byte 0x0B gives 11 % 8 = 3, hence 0x0A04. The top sixteen values leave the table: 0xF0
        // is serial 0, 0xF1 is 0xFFFF, and 0xF2 to 0xFF read a serial of their own.
        if (b < 0xF0) {
            return kSerials[b % kSerials.size()];
        }
        if (b == 0xF0) {
            return 0;
        }
        return b == 0xF1 ? 0xFFFF : in_.u16();
    }

    // -1 to 10 mostly, any value now and then.
    int32_t type() {
        const uint8_t b = in_.byte();
        // Byte 0 gives -1, byte 1 gives 0 and byte 11 gives 10, so the usual range holds the types
        // 1 to 9 that detection may list and a few values just outside it.
        return b < 0xF0 ? static_cast<int32_t>(b % 12) - 1 : static_cast<int32_t>(in_.u32());
    }

    uint16_t version() {
        const uint8_t b = in_.byte();
        // Half of the byte values give version 0 and read nothing more; the other half take the
        // version from the input.
        return b < 0x80 ? 0 : in_.u16();
    }

    // Special values first, then a spread of ordinary ones, and any bits.
    float number() {
        constexpr float kInf = std::numeric_limits<float>::infinity();
        constexpr float kMax = std::numeric_limits<float>::max();
        // An exhausted input reads 0 here and therefore yields a NaN, so a call cut short by the
        // end of the data exercises the refusal of non-finite numbers.
        const uint8_t b = in_.byte();
        switch (b) {
            case 0: return std::numeric_limits<float>::quiet_NaN();
            case 1: return -std::numeric_limits<float>::quiet_NaN();
            case 2: return kInf;
            case 3: return -kInf;
            case 4: return kMax;
            case 5: return -kMax;
            case 6: return std::numeric_limits<float>::denorm_min();
            case 7: return 1e30f;
            case 8: return -1e30f;
            // Takes the 32 bits as they are, which can give any float at all, NaN payloads and
            // subnormals included. Copying the bytes avoids the undefined behaviour of reading an
            // integer through a float pointer.
            case 9: {
                const uint32_t bits = in_.u32();
                float value;
                std::memcpy(&value, &bits, sizeof value);
                return value;
            }
            default:
                break;
        }
        const int v = b - 10;  // 0 to 245
        // The first 128 values map to the whole numbers -64 to 63, and the other 118 to steps of
        // 64 from -2048 to 5440. Byte 74 gives v = 64 and so 0; byte 255 gives v = 245 and so 117
        // * 64 - 2048 = 5440.
        return v < 128 ? static_cast<float>(v - 64) : static_cast<float>((v - 128) * 64 - 2048);
    }

    // A known unit, a text at and just past the 64-byte bound, or any bytes.
    const char* unit(std::string& storage) {
        const uint8_t b = in_.byte();
        // The storage is left alone here, so callers must look at the returned pointer, not at the
        // string, to know that no unit was given.
        if (b == 0) {
            return nullptr;
        }
        if (b <= kUnits.size()) {
            storage = kUnits[b - 1];
        } else if (b == 0xFE) {
            // 60 spaces and four letters make exactly 64 bytes; the next case has one space more
            // and makes 65.
            storage = std::string(60, ' ') + "mbar";
        } else if (b == 0xFF) {
            storage = std::string(61, ' ') + "mbar";
        } else {
            const size_t length = in_.byte() % 80;
            storage.clear();
            for (size_t k = 0; k < length; ++k) {
                const char c = static_cast<char>(in_.byte());
                // A zero byte would end the text early for the library while the std::string went
                // on, and check_unit_kept, which compares the whole string, would then report a
                // difference that is none.
                storage.push_back(c == 0 ? 'x' : c);
            }
        }
        // The pointer refers to the caller's string, which must stay alive and unchanged until the
        // library call has returned.
        return storage.c_str();
    }

    // A family's preset, a negative length, a NULL array with a length, or
    // values from the input (small ones mostly).
    void configuration(int32_t type, Config& values, const int32_t*& pointer, int32_t& length) {
        const uint8_t b = in_.byte();
        values.clear();
        // Stays null in the two branches that return early, so both the negative lengths and the
        // positive length of 1 to 8 reach the library without an array.
        pointer = nullptr;
        if (b < 0x40) {
            const std::vector<Config> all = presets(type);
            values = all[b % all.size()];
        } else if (b == 0x40) {
            length = in_.byte() % 2 ? -1 : std::numeric_limits<int32_t>::min();
            return;
        } else if (b == 0x41) {
            length = 1 + in_.byte() % 8;
            return;
        } else {
            // Zero to 100 values. The loop still runs to n after the input has ended and then
            // appends zeros.
            const size_t n = in_.byte() % 101;
            for (size_t k = 0; k < n; ++k) {
                const uint8_t v = in_.byte();
                // A byte normally stands for itself as a signed number, 0xFF being -1. 0x80, which
                // would be -128, serves as the escape for a full 32-bit value.
                values.push_back(v == 0x80 ? static_cast<int32_t>(in_.u32())
                                           : static_cast<int8_t>(v));
            }
        }
        // Set only after the last push_back, since growing the vector may move its elements. The
        // additional byte is read only for an empty list, where an even value asks for NULL and an
        // odd one for whatever data() returns. The caller's vector has to outlive the use of the
        // pointer.
        pointer = values.empty() && in_.byte() % 2 == 0 ? nullptr : values.data();
        length = static_cast<int32_t>(values.size());
    }

private:
    Input& in_;
};

// ------------------------------------------------------------------ session

// What one input has learnt of the open channels, and what it may still
// spend. The lists are forgotten whenever indexes may change meaning.
struct ValveEntry {
    // The position in the valve list; may_wait accepts a match on this or on the id, because
    // index() can produce either form.
    uint32_t index;
    uint32_t id;
    // The valve kind reported in the type array, not the instrument type, which is kept in the
    // next field.
    int32_t type;
    int32_t instrument;
};

// Created anew for every input. The counters only grow while the input runs, and forget_channels
// leaves them alone, so closing and starting the library gives no budget back.
struct Session {
    // Ids from the last successful listing of each kind, at the position slot_of gives.
    // controllers_info and channels_info replace a list as a whole.
    std::array<std::vector<uint32_t>, kKinds> ids;
    std::vector<ValveEntry> valves;
    int calls = 0;
    int lifecycle = 0;
    // Counts attempts, not successes. create_simulator and simulated detection draw on the same
    // number.
    int simulators = 0;
    int waits = 0;
    std::chrono::milliseconds paused{0};

    // Clearing the valve list also means that may_wait refuses every wait until the valves have
    // been listed again, so a remembered type is not applied to a valve that may have changed.
    void forget_channels() {
        for (auto& list : ids) {
            list.clear();
        }
        valves.clear();
    }
};

// With API_FUZZ_TRACE set, every call and result goes to stderr, so that a
// replayed input shows what it did.
bool tracing() {
    // The environment is read once, at the first use, and the answer holds for the whole process.
    static const bool on = std::getenv("API_FUZZ_TRACE") != nullptr;
    return on;
}

void trace_result(int result) {
    if (tracing()) {
        std::fprintf(stderr, " -> %d", result);
    }
}

// Every result of a code-returning function.
void check_code(uint8_t result) {
    // Traced before the check, so that the code which leads to the abort is the last thing in the
    // trace.
    trace_result(result);
    check(result <= kHighestCode, "result beyond the codes", result);
}

// A call given a number that is not finite is refused with 8, whatever else.
template <class... Floats>
void check_numbers(uint8_t result, Floats... values) {
    check_code(result);
    // One bad number among several is enough: a pressure limit with a NaN as low and 5 as high
    // must return 8 even if the index is unknown too. With all numbers finite, any defined code is
    // accepted here.
    if (!(std::isfinite(values) && ...)) {
        check(result == kvn_Wrong_parameter, "non-finite number not refused", result);
    }
}

// A call with scalar outputs: a defined code, 8 when an output was NULL,
// nothing written on failure, nothing written beyond the outputs.
template <class... Outs>
void check_outputs(uint8_t result, bool any_null, const Outs&... outs) {
    // Can be called with no outputs at all. The folds over an empty list are true, so only the
    // code and the NULL rule remain, which is how the calls that take a unit text use it.
    check_code(result);
    if (any_null) {
        check(result == kvn_Wrong_parameter, "NULL output not refused", result);
    }
    // After a NULL output the result has to be an error, so this branch also proves that the
    // other, valid outputs were left alone.
    if (result != kvn_OK) {
        check((outs.untouched() && ...), "failed call wrote an output", result);
    } else {
        // Untouched elements pass on success, because the listing calls fill only part of a
        // 255-entry array; the callers compare the filled part with the count themselves.
        check((outs.finite_where_written() && ...), "non-finite output with code 0", result);
    }
    check((outs.guard_intact() && ...), "write beyond an output", result);
}

// Decodes operations one by one and performs each with its checks. It keeps only references to the
// decoder and the session, so both must outlive it, and results of earlier listings reach later
// calls through the session alone.
class Harness {
public:
    Harness(Decoder& in, Session& session) : in_(in), s_(session) {}

    void run() {
        // The end of the data is tested only between calls. An operation begun with the last byte
        // completes with zero bytes as its arguments.
        while (!in_.empty() && s_.calls < kMaxCalls) {
            // Bytes 0 to 194 run through the 65 operations three times. From 195 on a mask byte
            // follows: 200 is operation 200 % 65 = 5 with a mask.
            const uint8_t op = in_.byte();
            // The highest op bytes call the same functions with NULL pointers.
            nulls_ = op >= 3 * kOps ? in_.byte() : 0;
            // Counted even when the operation then does nothing because its own budget is spent,
            // so the loop is bounded whatever the input holds.
            ++s_.calls;
            if (tracing()) {
                const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - started_);
                std::fprintf(stderr, "\n%5lld ms: op %d nulls %#x", static_cast<long long>(ms.count()),
                             op % kOps, nulls_);
            }
            call(op % kOps);
        }
        if (tracing()) {
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - started_);
            std::fprintf(stderr, "\n%5lld ms: end\n", static_cast<long long>(ms.count()));
        }
    }

private:
    // Must match the numbering in call(), which runs from 0 to 64 without gaps. Changing it gives
    // nearly every operation byte a new meaning, so stored inputs would replay as other calls.
    static constexpr uint8_t kOps = 65;

    Decoder& in_;
    Session& s_;
    // Bit k makes the pointer in slot k NULL for the current call. run() sets it anew for each
    // operation; the slots are numbered by each method for itself.
    uint8_t nulls_ = 0;
    // Used for the times in the trace only; no decision depends on it, so timing does not change
    // how an input is decoded.
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();

    // The shift binds tighter than the mask: with nulls_ at 0x05, slots 0 and 2 are NULL and slot
    // 1 is not.
    bool is_null(int slot) const { return (nulls_ >> slot & 1) != 0; }
    // Gives the library either the real storage or NULL. The caller has to pass the same slot to
    // is_null when it states what result it expects.
    template <class T>
    T* out(T* pointer, int slot) const {
        return is_null(slot) ? nullptr : pointer;
    }

    // The top two bits choose the form: a small position, an id learnt earlier, an id put together
    // from parts, or any 32 bits. The library therefore sees both ways of naming a channel, valid
    // and not.
    uint32_t index(Kind kind) {
        const uint8_t b = in_.byte();
        const auto& known = s_.ids[slot_of(kind)];
        switch (b >> 6) {
            case 0:
                return b & 0x0F;  // a position, maybe past the end of the list
            case 1:
                // With nothing listed yet there is no id to pick, so a position from 0 to 3 stands
                // in for it; this also avoids a remainder by zero.
                return known.empty() ? b & 3 : known[b % known.size()];
            case 2: {
                const uint32_t type = in_.byte() % 10;
                const uint32_t serial = in_.serial();
                // An odd selector keeps the wanted kind, an even one reads any kind from 0 to 15,
                // so that ids of another kind reach the call as well.
                const uint32_t k = b & 1 ? static_cast<uint32_t>(kind) : in_.byte() & 0x0F;
                // Same layout that channels_info verifies. Type 4, serial 0x0A01, kind 4 and
                // number 2 give 0x40A01402.
                return type << 28 | serial << 12 | k << 8 | in_.byte();
            }
            default:
                return in_.u32();
        }
    }

    void call(uint8_t op) {
        // The ranges have to agree with the case labels in the methods called. Each of those
        // treats its last operation, or the group it passes on, as the default, so a number sent
        // to the wrong method would run another call.
        if (op < 8) {
            lifecycle_call(op);
        } else if (op < 18) {
            query_call(op);
        } else if (op < 34) {
            pressure_call(op);
        } else if (op < 54) {
            sensor_call(op);
        } else if (op < 61) {
            valve_ttl_call(op);
        } else {
            log_call(op);
        }
    }

    // Forgets the lists before the library is called, and so also when that call then fails. When
    // the budget is spent, the operation is dropped before reading arguments, and the next byte is
    // taken as a new operation.
    bool spend_lifecycle() {
        if (s_.lifecycle >= kMaxLifecycle) {
            return false;
        }
        ++s_.lifecycle;
        s_.forget_channels();
        return true;
    }

    // ---------------------------------------------------------- lifecycle

    void lifecycle_call(uint8_t op) {
        switch (op) {
            case 0:
                if (spend_lifecycle()) {
                    // Any defined code will do for a start, since the outcome depends on which
                    // instruments exist at that moment.
                    check_code(kvn_init());
                }
                return;
            case 1:
                if (spend_lifecycle()) {
                    // Closing must succeed at any time, also when the library was never started or
                    // is already closed.
                    check(kvn_close() == kvn_OK, "kvn_close failed");
                }
                return;
            case 2:
                // Plain detection is not charged to the lifecycle budget and keeps the learnt
                // lists, unlike the simulated one below.
                detect(false);
                return;
            case 3:
                if (spend_lifecycle()) {
                    detect(true);
                }
                return;
            case 4:
                if (spend_lifecycle()) {
                    init_ex();
                }
                return;
            case 5:
                create_simulator();
                return;
            case 6: {
                // Read in a statement of its own: C++ does not fix the order in which function
                // arguments are evaluated, so two reads inside one call could swap their bytes
                // between compilers and break replay.
                const int32_t type = in_.type();
                check_code(kvn_remove_simulated_instr(type, in_.serial()));
                return;
            }
            default:
                pause();
                return;
        }
    }

    // Detection, plain or in its simulated mode with up to seven entries.
    void detect(bool simulated) {
        // One entry more than the 255 that are prepared and checked as a list. The zero fills
        // below stop at 255, so entry 255 keeps the pattern and shows a write just past the list.
        Out<uint16_t, 256> serials;
        Out<int32_t, 256> types;
        std::fill_n(serials.get(), 255, 0);
        std::fill_n(types.get(), 255, 0);
        if (simulated) {
            const uint16_t marker[4] = {kvn_SIMULATION_MARKER_0, kvn_SIMULATION_MARKER_1,
                                        kvn_SIMULATION_MARKER_2, kvn_SIMULATION_MARKER_3};
            // The four marker serials, with type 0 beside them, ask for the simulated mode; the
            // wanted simulators follow from entry 4 on, so seven entries reach entry 10 at most.
            std::copy(std::begin(marker), std::end(marker), serials.get());
            const int entries = in_.byte() % 8;
            // Each entry is paid for as it is added. When the budget runs out, the remaining
            // entries are neither read from the input nor passed on.
            for (int k = 0; k < entries && s_.simulators < kMaxSimulators; ++k, ++s_.simulators) {
                types.get()[4 + k] = in_.type();
                serials.get()[4 + k] = in_.serial();
            }
        }
        // A NULL in either slot makes both pointers NULL, so this call is tried with two arrays or
        // with none.
        const bool null_array = is_null(0) || is_null(1);
        const uint8_t found =
            kvn_detect(null_array ? nullptr : serials.get(), null_array ? nullptr : types.get());
        trace_result(found);
        if (null_array) {
            check(found == 0, "detection with a NULL array found something", found);
            return;
        }
        check(serials.element_untouched(255) && types.element_untouched(255) &&
                  serials.guard_intact() && types.guard_intact(),
              "detection wrote entry 255 or beyond");
        // In simulated mode this also requires the markers to be gone: with two instruments found,
        // a marker still standing in entry 2 or 3 is a failure.
        for (size_t k = found; k < 255; ++k) {
            check(serials.at(k) == 0 && types.at(k) == 0, "detection left an entry set",
                  static_cast<int>(k));
        }
        for (size_t k = 0; k < found; ++k) {
            check(types.at(k) >= 1 && types.at(k) <= 9 && serials.at(k) != 0,
                  "detection listed a bad entry", static_cast<int>(k));
            if (k > 0) {
                // Strictly rising by type, then by serial. (1, 0x0A02) comes before (2, 0x0A01),
                // and the same pair twice fails, so this check rules out duplicates as well.
                const auto before = std::make_pair(types.at(k - 1), serials.at(k - 1));
                check(before < std::make_pair(types.at(k), serials.at(k)),
                      "detection out of order", static_cast<int>(k));
            }
        }
    }

    void init_ex() {
        // At most five of the eight places are filled, which leaves at least three zeros at the
        // end of the list. A drawn serial can itself be 0 and stand between others.
        std::array<uint16_t, 8> serials{};
        const int n = in_.byte() % 6;
        for (int k = 0; k < n; ++k) {
            serials[k] = in_.serial();
        }
        const uint8_t result = kvn_initEx(is_null(0) ? nullptr : serials.data());
        check_code(result);
        if (is_null(0)) {
            check(result == kvn_Wrong_parameter, "NULL list not refused", result);
        }
    }

    void create_simulator() {
        // All arguments are read before the budget is looked at, so a refused creation uses up the
        // same bytes as a performed one and what follows decodes alike.
        const int32_t type = in_.type();
        const uint16_t serial = in_.serial();
        const uint16_t version = in_.version();
        // Owns the numbers that pointer refers to, and so has to live until the library call below
        // has returned.
        Config values;
        const int32_t* pointer = nullptr;
        int32_t length = 0;
        in_.configuration(type, values, pointer, length);
        if (s_.simulators >= kMaxSimulators) {
            return;
        }
        ++s_.simulators;
        check_code(kvn_create_simulated_instr(type, serial, version, pointer, length));
    }

    // Lets the device threads and the regulation loop run a while.
    void pause() {
        const std::chrono::milliseconds wanted{10 * (1 + in_.byte() % 12)};
        // Asks for 10 to 120 ms and gets no more than is left. Two requests for 120 ms are granted
        // 120 and then 80; a third gets 0 and does not sleep. As the grant never exceeds the rest,
        // the difference cannot become negative.
        const auto granted = std::min(wanted, kPauseBudget - s_.paused);
        if (granted.count() > 0) {
            s_.paused += granted;
            std::this_thread::sleep_for(granted);
        }
    }

    // ---------------------------------------------------------- queries

    void query_call(uint8_t op) {
        switch (op) {
            case 8:
                controllers_info();
                return;
            // The number is not needed here; the call is made for the checks inside count().
            case 9: count(Kind::Pressure); return;
            case 10: count(Kind::Sensor); return;
            case 11: count(Kind::Ttl); return;
            case 12: count(Kind::Valve); return;
            case 13: channels_info(Kind::Pressure); return;
            case 14: channels_info(Kind::Sensor); return;
            case 15: channels_info(Kind::Ttl); return;
            case 16: channels_info(Kind::Valve); return;
            default:
                status(in_.byte() % 2 == 0);
                return;
        }
    }

    // Controllers have no count call in this switch, so Kind::Controller must not be passed: it
    // would end in the default and count the valves.
    static uint8_t count_call(Kind kind, uint8_t* count) {
        switch (kind) {
            case Kind::Pressure: return kvn_get_pressureChannelCount(count);
            case Kind::Sensor: return kvn_get_sensorChannelCount(count);
            case Kind::Ttl: return kvn_get_TtlChannelCount(count);
            default: return kvn_get_valveChannelCount(count);
        }
    }

    // The count, or -1 when the call failed.
    int count(Kind kind) {
        Out<uint8_t> n;
        const uint8_t result = count_call(kind, out(n.get(), 0));
        check_outputs(result, is_null(0), n);
        // Slot 0 belongs to the count. A NULL there ends in an error and so in -1, which
        // channels_info takes as a sign not to trust its listing.
        return result == kvn_OK ? n.at(0) : -1;
    }

    void controllers_info() {
        Out<kvn_CONTROLLER_INFO, 255> info;
        const uint8_t result = kvn_get_controllersInfo(out(info.get(), 0));
        check_outputs(result, is_null(0), info);
        if (result != kvn_OK) {
            return;
        }
        size_t n = 0;
        // No count accompanies these records, so it is derived from the storage: the first record
        // still full of the pattern ends the block. If records 0 and 2 were written but not 1, n
        // would be 1 and the check below would find record 2.
        while (n < 255 && !info.element_untouched(n)) {
            ++n;
        }
        check(n > 0 && info.untouched_from(n), "controller records not one block",
              static_cast<int>(n));
        auto& known = s_.ids[slot_of(Kind::Controller)];
        // Reached only after a successful call; a failed one leaves the earlier list in use.
        known.clear();
        for (size_t k = 0; k < n; ++k) {
            const kvn_CONTROLLER_INFO c = info.at(k);
            check(c.instrumentType >= 1 && c.instrumentType <= 9, "controller type",
                  c.instrumentType);
            // A controller's id has its low 12 bits clear. Type 3 with serial 0x0A02 must have the
            // id 0x30A02000.
            check(c.id == (static_cast<uint32_t>(c.instrumentType) << 28 |
                           static_cast<uint32_t>(c.serial) << 12),
                  "controller id", static_cast<int>(k));
            known.push_back(c.id);
        }
    }

    // Pressure and TTL listings take no type array, so the pointer is dropped for them;
    // channels_info then checks that the array stayed untouched.
    static uint8_t info_call(Kind kind, kvn_CHANNEL_INFO* info, int32_t* types) {
        switch (kind) {
            case Kind::Pressure: return kvn_get_pressureChannelsInfo(info);
            case Kind::Sensor: return kvn_get_sensorChannelsInfo(info, types);
            case Kind::Ttl: return kvn_get_TtlChannelsInfo(info);
            default: return kvn_get_valveChannelsInfo(info, types);
        }
    }

    static bool known_type(Kind kind, int32_t type) {
        if (kind == Kind::Sensor) {
            return type >= kvn_SENSOR_NONE && type <= kvn_SENSOR_AIRFLOW_QKT;
        }
        // Valve kinds are compared one by one, so a kind added to the interface has to be added
        // here before a listing may report it.
        return type == kvn_VALVE_NONE || type == kvn_VALVE_ROTARY ||
               type == kvn_VALVE_TWO_POSITION || type == kvn_VALVE_ROTARY_2 ||
               type == kvn_VALVE_ELECTRO || type == kvn_VALVE_BYPASS;
    }

    // The count first, then exactly that many records (and types).
    void channels_info(Kind kind) {
        // The three slots of this operation are the count, the records and the types. With only
        // slot 0 NULL the count fails, yet the listing is still requested and its outputs checked;
        // just the comparison with the count is left out.
        const int n = count(kind);
        const bool typed = kind == Kind::Sensor || kind == Kind::Valve;
        Out<kvn_CHANNEL_INFO, 255> info;
        Out<int32_t, 255> types;
        const bool any_null = is_null(1) || (typed && is_null(2));
        const uint8_t result = info_call(kind, out(info.get(), 1), out(types.get(), 2));
        if (typed) {
            check_outputs(result, any_null, info, types);
        } else {
            check_outputs(result, any_null, info);
            check(types.untouched(), "a type array that was not given");
        }
        if (result != kvn_OK || n < 0) {
            return;
        }
        // Exactly n records at most may be touched. For kinds without types the limit is 0, so the
        // whole type array must still hold the pattern.
        check(info.untouched_from(n) && types.untouched_from(typed ? n : 0),
              "channel records beyond the count", n);
        auto& known = s_.ids[slot_of(kind)];
        // Replaced only once the listing has succeeded. For valves both lists go together, so that
        // ids and the entries may_wait consults stem from the same listing.
        known.clear();
        if (kind == Kind::Valve) {
            s_.valves.clear();
        }
        for (int k = 0; k < n; ++k) {
            const kvn_CHANNEL_INFO c = info.at(k);
            check(c.index == static_cast<uint32_t>(k) && c.reserved == 0, "channel record", k);
            check(c.instrumentType >= 1 && c.instrumentType <= 9, "channel type", k);
            // Takes the id apart again: for 0x40A01402 the type is 4, the serial 0x0A01 and the
            // kind 4. The low byte is not compared with anything.
            check(c.id >> 28 == static_cast<uint32_t>(c.instrumentType) &&
                      (c.id >> 12 & 0xFFFF) == c.controllerSerial &&
                      (c.id >> 8 & 0x0F) == static_cast<uint32_t>(kind),
                  "channel id", k);
            if (typed) {
                check(known_type(kind, types.at(k)), "channel kind of sensor or valve",
                      types.at(k));
            }
            known.push_back(c.id);
            if (kind == Kind::Valve) {
                s_.valves.push_back({c.index, c.id, types.at(k), c.instrumentType});
            }
        }
    }

    void status(bool pressure) {
        const uint32_t i = index(pressure ? Kind::Pressure : Kind::Sensor);
        Out<int32_t> type;
        Out<uint16_t> serial;
        Out<uint8_t> information;
        Text<256> detail;
        auto* const t = out(type.get(), 0);
        auto* const s = out(serial.get(), 1);
        auto* const info = out(information.get(), 2);
        char* const d = is_null(3) ? nullptr : detail.get();
        const uint8_t result = pressure ? kvn_get_pressureStatus(i, t, s, info, d)
                                        : kvn_get_sensorStatus(i, t, s, info, d);
        // check_outputs does not fit here, because a status call may return an error and still
        // fill its outputs, the error being the state it reports. The rules for what may be
        // written follow one by one.
        check_code(result);
        check(type.guard_intact() && serial.guard_intact() && information.guard_intact(),
              "write beyond a status output");
        check(detail.zero_from(255), "status detail of 255 bytes or more");
        // Four slots, four bits: a NULL in any of them must refuse the call and leave the three
        // number outputs alone.
        if (nulls_ & 0x0F) {
            check(result == kvn_Wrong_parameter && type.untouched() && serial.untouched() &&
                      information.untouched(),
                  "NULL status output not refused", result);
            return;
        }
        if (result == kvn_OK) {
            check(detail.zero_from(0), "status detail written with no failure");
        }
        // A type is never the pattern: no type, nothing else.
        if (type.untouched()) {
            check(result != kvn_OK && serial.untouched() && information.untouched() &&
                      detail.zero_from(0),
                  "status half written", result);
        }
    }

    // ---------------------------------------------------------- pressure

    void pressure_call(uint8_t op) {
        switch (op) {
            case 18: {
                const uint32_t i = index(Kind::Pressure);
                const float p = in_.number();
                check_numbers(kvn_set_pressure(i, p), p);
                return;
            }
            case 19: {
                const uint32_t i = index(Kind::Pressure);
                Out<float> p;
                check_outputs(kvn_get_pressure(i, out(p.get(), 0)), is_null(0), p);
                return;
            }
            case 20: {
                const uint32_t i = index(Kind::Pressure);
                Out<float> p;
                Out<uint16_t> stamp;
                check_outputs(kvn_get_pressureEx(i, out(p.get(), 0), out(stamp.get(), 1)),
                              is_null(0) || is_null(1), p, stamp);
                return;
            }
            case 21: {
                std::string text;
                const char* unit = in_.unit(text);
                // No index and no outputs: what is checked is a defined code, and 8 when the unit
                // is NULL.
                check_outputs(kvn_set_sessionPressureUnit(unit), unit == nullptr);
                return;
            }
            case 22: {
                const uint32_t i = index(Kind::Pressure);
                std::string text;
                const char* unit = in_.unit(text);
                const uint8_t result = kvn_set_pressureUnit(i, unit);
                check_outputs(result, unit == nullptr);
                // A NULL unit cannot get here, since check_outputs has already required an error
                // for it; the text therefore holds what was really set.
                if (result == kvn_OK) {
                    check_unit_kept(i, text, kvn_get_pressureUnit);
                }
                return;
            }
            case 23: {
                const uint32_t i = index(Kind::Pressure);
                get_unit(i, true);
                return;
            }
            case 24:
                check_code(kvn_calibratePressure(index(Kind::Pressure)));
                return;
            case 25: {
                const uint32_t i = index(Kind::Pressure);
                range(i, kvn_get_pressureRange);
                return;
            }
            case 26: {
                const uint32_t i = index(Kind::Pressure);
                // The two limits are drawn independently, so low may lie above high; the check
                // only asks for a defined code then.
                const float low = in_.number();
                const float high = in_.number();
                check_numbers(kvn_set_pressureLimit(i, low, high), low, high);
                return;
            }
            case 27: {
                const uint32_t i = index(Kind::Pressure);
                check_code(kvn_set_pressureResponse(i, in_.byte()));
                return;
            }
            case 28: {
                const uint32_t i = index(Kind::Pressure);
                const float value = in_.number();
                check_numbers(kvn_set_manual(i, value), value);
                return;
            }
            case 29: {
                const uint32_t i = index(Kind::Pressure);
                Out<float> p;
                check_outputs(kvn_get_inletPressure(i, out(p.get(), 0)), is_null(0), p);
                return;
            }
            default:
                controller_call(op);
                return;
        }
    }

    void controller_call(uint8_t op) {
        // Read before the switch, so the controller comes first in the input for all four
        // operations.
        const uint32_t i = index(Kind::Controller);
        switch (op) {
            case 30:
                check_code(kvn_set_power(i, in_.byte() % 4));
                return;
            case 31: {
                Out<uint8_t> power;
                const uint8_t result = kvn_get_power(i, out(power.get(), 0));
                check_outputs(result, is_null(0), power);
                if (result == kvn_OK) {
                    check(power.at(0) <= kvn_POWER_SLEEP, "power state", power.at(0));
                }
                return;
            }
            case 32:
                check_code(kvn_set_purge(i, in_.byte() % 3));
                return;
            default: {
                // The port is read in its own statement to keep its byte ahead of the value's,
                // whatever order the compiler evaluates arguments in.
                const uint8_t port = in_.byte() % 3;
                check_code(kvn_set_digitalOutput(i, port, in_.byte() % 3));
                return;
            }
        }
    }

    void get_unit(uint32_t i, bool pressure) {
        // 64 bytes for the text and eight spare ones, which zero_from(64) checks together with the
        // guard.
        Text<72> unit;
        char* const buffer = is_null(0) ? nullptr : unit.get();
        const uint8_t result =
            pressure ? kvn_get_pressureUnit(i, buffer) : kvn_get_sensorUnit(i, buffer);
        check_code(result);
        check(unit.zero_from(64), "unit text beyond 64 bytes");
        if (result != kvn_OK) {
            check(unit.zero_from(0), "failed unit call wrote the text", result);
        }
        if (is_null(0)) {
            check(result == kvn_Wrong_parameter, "NULL unit buffer not refused", result);
        }
    }

    // An accepted unit text is kept as given.
    template <class GetUnit>
    static void check_unit_kept(uint32_t i, const std::string& text, GetUnit get) {
        // The comparison below is exact, so spaces and case must survive: the unit of 60 spaces
        // and "mbar", if accepted, has to come back with all its 64 bytes. The buffer is larger
        // than that, which leaves a zero to end the text.
        Text<72> unit;
        check(get(i, unit.get()) == kvn_OK, "unit just set not readable");
        check(text == unit.get(), "unit not kept as given");
    }

    // Shared by the pressure, sensor, differential and absolute range calls, which take the same
    // arguments. Either limit being NULL must refuse the call and leave the other one unwritten.
    template <class Range>
    void range(uint32_t i, Range function) {
        Out<float> low;
        Out<float> high;
        const uint8_t result = function(i, out(low.get(), 0), out(high.get(), 1));
        check_outputs(result, is_null(0) || is_null(1), low, high);
    }

    // ---------------------------------------------------------- sensors

    void sensor_call(uint8_t op) {
        // Split off before the index is read, because the regulation calls decode their own
        // arguments in another order, one of them starting with a number.
        if (op >= 51) {
            regulation_call(op);
            return;
        }
        const uint32_t i = index(Kind::Sensor);
        switch (op) {
            case 34: {
                Out<float> v;
                check_outputs(kvn_get_sensorValue(i, out(v.get(), 0)), is_null(0), v);
                return;
            }
            case 35: {
                Out<float> v;
                Out<uint16_t> stamp;
                check_outputs(kvn_get_sensorValueEx(i, out(v.get(), 0), out(stamp.get(), 1)),
                              is_null(0) || is_null(1), v, stamp);
                return;
            }
            case 36: {
                Out<float> t;
                check_outputs(kvn_get_sensorTemperature(i, out(t.get(), 0)), is_null(0), t);
                return;
            }
            case 37:
                flag(i, kvn_get_sensorAirBubbleFlag);
                return;
            case 38: {
                std::string text;
                const char* unit = in_.unit(text);
                const uint8_t result = kvn_set_sensorUnit(i, unit);
                check_outputs(result, unit == nullptr);
                if (result == kvn_OK) {
                    check_unit_kept(i, text, kvn_get_sensorUnit);
                }
                return;
            }
            case 39:
                get_unit(i, false);
                return;
            case 40:
                // Borrows the decoder for instrument types: mostly -1 to 10, now and then any
                // 32-bit value.
                check_code(kvn_set_sensorCalibration(i, in_.type()));
                return;
            case 41: {
                Out<int32_t> calibration;
                const uint8_t result = kvn_get_sensorCalibration(i, out(calibration.get(), 0));
                check_outputs(result, is_null(0), calibration);
                if (result == kvn_OK) {
                    check(calibration.at(0) >= kvn_CALIBRATION_NONE &&
                              calibration.at(0) <= kvn_CALIBRATION_5,
                          "calibration table", calibration.at(0));
                }
                return;
            }
            default:
                sensor_scale_or_pressures(op, i);
                return;
        }
    }

    void sensor_scale_or_pressures(uint8_t op, uint32_t i) {
        switch (op) {
            case 42: {
                // Separate statements fix the order in which the numbers are taken from the input;
                // the same holds for the four below.
                const float a = in_.number();
                const float b = in_.number();
                const float c = in_.number();
                check_numbers(kvn_set_sensorCustomScale(i, a, b, c), a, b, c);
                return;
            }
            case 43: {
                const float a = in_.number();
                const float b = in_.number();
                const float c = in_.number();
                const float limit = in_.number();
                check_numbers(kvn_set_sensorCustomScaleEx(i, a, b, c, limit), a, b, c, limit);
                return;
            }
            case 44: range(i, kvn_get_sensorRange); return;
            case 45: range(i, kvn_get_differentialPressureRange); return;
            case 46: {
                Out<float> p;
                check_outputs(kvn_get_differentialPressure(i, out(p.get(), 0)), is_null(0), p);
                return;
            }
            case 47: range(i, kvn_get_absolutePressureRange); return;
            case 48: {
                Out<float> p;
                check_outputs(kvn_get_absolutePressure(i, out(p.get(), 0)), is_null(0), p);
                return;
            }
            case 49:
                flag(i, kvn_get_sensorBypassValve);
                return;
            default:
                check_code(kvn_set_sensorBypassValve(i, in_.byte() % 3));
                return;
        }
    }

    // A one-byte flag output: 0 or 1.
    template <class Flag>
    void flag(uint32_t i, Flag function) {
        Out<uint8_t> value;
        const uint8_t result = function(i, out(value.get(), 0));
        check_outputs(result, is_null(0), value);
        if (result == kvn_OK) {
            check(value.at(0) <= 1, "flag beyond 1", value.at(0));
        }
    }

    void regulation_call(uint8_t op) {
        switch (op) {
            case 51: {
                const uint32_t sensor = index(Kind::Sensor);
                const uint32_t pressure = index(Kind::Pressure);
                const float setpoint = in_.number();
                check_numbers(kvn_set_sensorRegulation(sensor, pressure, setpoint), setpoint);
                return;
            }
            // The measure comes from the caller instead of a sensor, so there is no sensor index,
            // only the pressure channel, and that is read last.
            case 52: {
                const float measure = in_.number();
                const float setpoint = in_.number();
                const float range = in_.number();
                const uint32_t pressure = index(Kind::Pressure);
                check_numbers(kvn_set_customSensorRegulation(measure, setpoint, range, pressure),
                              measure, setpoint, range);
                return;
            }
            default: {
                const uint32_t sensor = index(Kind::Sensor);
                const uint8_t b = in_.byte();
                // Bytes up to 239 are the response itself; a higher one is replaced by a full
                // 32-bit value.
                const uint32_t response = b < 0xF0 ? b : in_.u32();
                check_code(kvn_set_sensorRegulationResponse(sensor, response));
                return;
            }
        }
    }

    // ---------------------------------------------------------- valves and TTL

    void valve_ttl_call(uint8_t op) {
        switch (op) {
            case 54: {
                const uint32_t i = index(Kind::Valve);
                Out<int32_t> position;
                check_outputs(kvn_get_valvePosition(i, out(position.get(), 0)), is_null(0),
                              position);
                return;
            }
            case 55:
                set_valve();
                return;
            case 56: {
                const uint32_t controller = index(Kind::Controller);
                // Module numbers run from 0 to 11. The read stands apart so that its byte precedes
                // that of the position.
                const uint32_t module = in_.byte() % 12;
                check_code(kvn_set_allValves(controller, module, small_int()));
                return;
            }
            case 57: {
                const uint32_t i = index(Kind::Valve);
                Out<int32_t> maximum;
                const uint8_t result = kvn_get_valveRange(i, out(maximum.get(), 0));
                check_outputs(result, is_null(0), maximum);
                if (result == kvn_OK) {
                    check(maximum.at(0) == 1 || maximum.at(0) == 5 || maximum.at(0) == 9,
                          "valve range", maximum.at(0));
                }
                return;
            }
            case 58: {
                const uint32_t i = index(Kind::Ttl);
                check_code(kvn_set_TtlMode(i, small_int()));
                return;
            }
            case 59: {
                const uint32_t i = index(Kind::Ttl);
                Out<uint32_t> state;
                const uint8_t result = kvn_read_Ttl(i, out(state.get(), 0));
                check_outputs(result, is_null(0), state);
                if (result == kvn_OK) {
                    check(state.at(0) <= 1, "TTL state beyond 1", static_cast<int>(state.at(0)));
                }
                return;
            }
            default:
                check_code(kvn_trigger_Ttl(index(Kind::Ttl)));
                return;
        }
    }

    // -2 to 12 mostly, any value now and then.
    int32_t small_int() {
        const uint8_t b = in_.byte();
        // Byte 0 gives -2, byte 2 gives 0 and byte 14 gives 12. An exhausted input therefore
        // yields -2, not 0.
        return b < 0xF0 ? static_cast<int32_t>(b % 15) - 2 : static_cast<int32_t>(in_.u32());
    }

    // Waits only where they end within half a second, as the channels last
    // listed tell.
    bool may_wait(uint32_t valve) const {
        // The budget is tested first, so once a wait has been spent the list no longer matters.
        if (s_.waits >= kMaxWaits) {
            return false;
        }
        for (const ValveEntry& v : s_.valves) {
            // The first entry that matches by position or id decides. A valve that was not listed
            // since the last start or close falls through to false, since nothing is known of how
            // long it would take.
            if (v.index == valve || v.id == valve) {
                return (v.type == kvn_VALVE_TWO_POSITION && v.instrument == kvn_INSTR_QVS) ||
                       (v.type == kvn_VALVE_BYPASS &&
                        (v.instrument == kvn_INSTR_QOZ || v.instrument == kvn_INSTR_QOZ_OEM));
            }
        }
        return false;
    }

    void set_valve() {
        const uint32_t i = index(Kind::Valve);
        const int32_t position = small_int();
        const int32_t direction = small_int();
        int32_t wait = small_int();
        // An unlisted or slow valve is still moved, only without waiting, so the position and
        // direction are tested all the same.
        if (wait != 0 && !may_wait(i)) {
            wait = 0;
        }
        if (wait != 0) {
            // Charged before the call and kept even if the library refuses it. The wait value goes
            // through as drawn, negative ones included.
            ++s_.waits;
        }
        check_code(kvn_set_valvePosition(i, position, direction, wait));
    }

    // ---------------------------------------------------------- log

    void log_call(uint8_t op) {
        switch (op) {
            case 61: {
                const uint8_t b = in_.byte();
                const uint32_t verbosity = b < 0xF0 ? b % 7 : in_.u32();
                // Every verbosity must be accepted, from the usual 0 to 6 up to any 32-bit number.
                check(kvn_set_log_verbosity(verbosity) == kvn_OK, "verbosity refused");
                return;
            }
            case 62:
                // Never to a file in the working directory nor to stderr.
                check(kvn_set_log_output_mode(0, 0, in_.byte()) == kvn_OK, "output mode refused");
                return;
            case 63: {
                Text<1024> line;
                const uint8_t result = kvn_get_next_log(is_null(0) ? nullptr : line.get());
                trace_result(result);
                check(result <= 1 || (is_null(0) && result == kvn_Wrong_parameter),
                      "log result", result);
                // Result 0 delivers a line, which may fill 1023 bytes at most; with any other
                // result not a single byte may have been written.
                check(line.zero_from(result == 0 ? 1023 : 0), "log line beyond 1023 bytes");
                return;
            }
            default:
                pause();
                return;
        }
    }
};

// The state every input starts and ends in: log off and empty, no
// simulator, the library closed (its threads joined).
void reset_library() {
    // Verbosity goes down first, so that the detection and the close below have the log already
    // turned off.
    kvn_set_log_verbosity(0);
    kvn_set_log_output_mode(0, 0, 1);
    // Markers followed by no entries ask for simulated mode with an empty set, which is what
    // removes the simulators. The arrays have full list length because detection writes its
    // findings back into them.
    uint16_t serials[kvn_MAX_LIST_ENTRIES] = {kvn_SIMULATION_MARKER_0, kvn_SIMULATION_MARKER_1,
                                              kvn_SIMULATION_MARKER_2, kvn_SIMULATION_MARKER_3};
    int32_t types[kvn_MAX_LIST_ENTRIES] = {0};
    kvn_detect(serials, types);
    // Comes before the log is drained: with the threads joined nothing can add lines any more, so
    // the loop below comes to an end.
    kvn_close();
    char line[1024];
    // A nonzero result means that no line was delivered and ends the loop; the lines themselves
    // are thrown away.
    while (kvn_get_next_log(line) == 0) {
    }
    kvn_set_log_output_mode(0, 0, 0);
}

}  // namespace

// libFuzzer calls this once before the first input, so the library is exercised through one full
// reset before any input counts.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    reset_library();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Repeated here although the previous input ended with a reset, so that each input begins from
    // the same state by its own doing.
    reset_library();
    Input input(data, size);
    Decoder decoder(input);
    Session session;
    Harness(decoder, session).run();
    // Runs the teardown while this input is still current, so a crash while closing or removing
    // simulators is blamed on the input that caused it and not on the next.
    reset_library();
    return 0;
}
