/*
 * kvn_devkit: drive microfluidic instruments (pressure controllers, flow-sensor
 * boards, valve/switch boxes, inline pressure sensors, modular chains and
 * air-flow modules) over USB HID, or simulated ones that answer the same frames.
 *
 * Every function returns a kvn_ERROR_CODE (one unsigned byte) unless its
 * comment says otherwise, and never lets a failure escape in any other form.
 * Any function may be called from any thread.
 *
 * Floating-point values cross the interface as 32-bit floats; a value that is
 * not finite is refused with kvn_Wrong_parameter. A result is always finite:
 * one that no float holds (a custom scale can take a sensor's value or range
 * beyond float's range) gives kvn_Wrong_command ("Unavailable
 * functionality") and writes no output. A NULL pointer given for an
 * input text or an output is refused with kvn_Wrong_parameter and changes
 * nothing. Output texts are written without a terminating NUL: clear the
 * buffer before the call.
 */
#ifndef KVN_DEVKIT_H
#define KVN_DEVKIT_H

#include <stdint.h>

#if defined(_WIN32)
#  if defined(KVN_BUILDING_LIBRARY)
#    define KVN_API __declspec(dllexport)
#  else
#    define KVN_API __declspec(dllimport)
#  endif
#else
#  define KVN_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result of every function (one unsigned byte). */
typedef uint8_t kvn_ERROR_CODE;
enum {
    kvn_OK = 0,
    kvn_USB_error = 1,
    kvn_Wrong_command = 2,
    kvn_No_module_at_index = 3,
    kvn_Wrong_module = 4,
    kvn_Module_is_sleep = 5,
    kvn_Master_error = 6,
    kvn_Failed_init_all_instr = 7,
    kvn_Wrong_parameter = 8,
    kvn_Overpressure = 9,
    kvn_Underpressure = 10,
    kvn_No_instr_found = 11,
    kvn_No_modules_found = 12,
    kvn_No_pressure_controller_found = 13,
    kvn_Calibrating = 14,
    kvn_Dll_dependency_error = 15,
    kvn_Processing = 16
};

/* Instrument family of a controller or channel (signed 32-bit). */
typedef int32_t kvn_INSTRUMENT_TYPE;
enum {
    kvn_INSTR_NONE = 0,
    kvn_INSTR_QPC = 1,       /* pressure controller */
    kvn_INSTR_QPCVX = 2,     /* compact pressure controller */
    kvn_INSTR_SNB = 3,       /* flow-sensor board */
    kvn_INSTR_TESSEL = 4,    /* modular chain */
    kvn_INSTR_ZDR = 5,       /* inline pressure sensor */
    kvn_INSTR_QVS = 6,       /* valve/switch box */
    kvn_INSTR_TESSEL_OEM = 7,/* modular chain, OEM variant */
    kvn_INSTR_QOZ = 8,       /* air-flow module */
    kvn_INSTR_QOZ_OEM = 9    /* air-flow module, OEM variant */
};

/* Power state of a controller (one unsigned byte). */
typedef uint8_t kvn_POWER;
enum {
    kvn_POWER_OFF = 0,
    kvn_POWER_ON = 1,
    kvn_POWER_SLEEP = 2 /* a paused pressure controller */
};

/* What a sensor channel measures (signed 32-bit). Full scales in ul/min. */
typedef int32_t kvn_SENSOR_TYPE;
enum {
    kvn_SENSOR_NONE = 0,          /* none, unknown or unsupported */
    kvn_SENSOR_FLOW_XS = 1,       /* 1.65 */
    kvn_SENSOR_FLOW_S = 2,        /* 8 */
    kvn_SENSOR_FLOW_S_IPA = 3,    /* 8, or 100 with calibration 2 */
    kvn_SENSOR_FLOW_M = 4,        /* 120 */
    kvn_SENSOR_FLOW_M_IPA = 5,    /* 120, or 600 / 200 with calibrations 2 / 3-5 */
    kvn_SENSOR_FLOW_L = 6,        /* 1100 */
    kvn_SENSOR_FLOW_L_IPA = 7,    /* 1100, or 11000 with calibration 2 */
    kvn_SENSOR_FLOW_XL = 8,       /* 5500 */
    kvn_SENSOR_PRESSURE_5PSI = 9, /* inline pressure sensors: values in a pressure unit */
    kvn_SENSOR_PRESSURE_15PSI = 10,
    kvn_SENSOR_PRESSURE_100PSI = 11,
    kvn_SENSOR_FLOW_M_PLUS_IPA = 12, /* 2000 */
    kvn_SENSOR_FLOW_L_PLUS_IPA = 13, /* 40000 */
    kvn_SENSOR_AIRFLOW_QLY = 14,     /* air-flow sensor */
    kvn_SENSOR_AIRFLOW_QKT = 15      /* air-flow sensor, OEM variant */
};

/* A sensor's calibration table (signed 32-bit): 1 to 5; 0 is no table and
 * is refused. */
typedef int32_t kvn_SENSOR_CALIBRATION;
enum {
    kvn_CALIBRATION_NONE = 0,
    kvn_CALIBRATION_1 = 1,
    kvn_CALIBRATION_2 = 2,
    kvn_CALIBRATION_3 = 3,
    kvn_CALIBRATION_4 = 4,
    kvn_CALIBRATION_5 = 5
};

/* Mode of a TTL line (signed 32-bit); 4 and above are refused. */
typedef int32_t kvn_TTL_MODE;
enum {
    kvn_TTL_INPUT_RISING_EDGE = 0,  /* input: detects a rising edge */
    kvn_TTL_INPUT_FALLING_EDGE = 1, /* input: detects a falling edge */
    kvn_TTL_OUTPUT_2 = 2,           /* outputs, passed to the head unit as they are */
    kvn_TTL_OUTPUT_3 = 3
};

/* Kind of a valve channel (signed 32-bit) and its highest position. */
typedef int32_t kvn_VALVE_TYPE;
enum {
    kvn_VALVE_NONE = 0,
    kvn_VALVE_ROTARY = 1,       /* rotary switch, 10 or 6 positions: 0-9 or 0-5 */
    kvn_VALVE_TWO_POSITION = 2, /* two-position switch: 0-1 */
    kvn_VALVE_ROTARY_2 = 3,     /* rotary switch with 2 positions: 0-1 */
    kvn_VALVE_ELECTRO = 4,      /* electro-valve of an electro-valve module: 0-1 */
    kvn_VALVE_BYPASS = 8        /* bypass valve of an air-flow sensor: 0-1 */
};

/* ---------------------------------------------------------------- records
 * Both records are filled by the library byte for byte (little-endian, as
 * every supported platform is).
 */

/* One open controller (instrument). */
typedef struct kvn_CONTROLLER_INFO {
    uint16_t serial;        /* the instrument's serial number */
    uint16_t firmware;      /* its firmware version */
    uint32_t id;            /* controller id: type << 28 | serial << 12 */
    int32_t instrumentType; /* kvn_INSTRUMENT_TYPE */
} kvn_CONTROLLER_INFO;

/* One open channel of a controller. */
typedef struct kvn_CHANNEL_INFO {
    uint16_t controllerSerial; /* serial number of its controller */
    uint16_t firmware;         /* firmware version of its device or module */
    uint16_t serial;           /* serial number of its device or module */
    uint16_t reserved;         /* always 0 */
    uint32_t position;         /* its position on the controller */
    uint32_t index;            /* its index in its list: what the channel
                                  functions take (as does id) */
    uint32_t id;               /* channel id: type << 28 | controller serial << 12
                                  | kind << 8 | position byte */
    int32_t instrumentType;    /* kvn_INSTRUMENT_TYPE */
} kvn_CHANNEL_INFO;

/* The layouts above are part of the interface. */
typedef char kvn_controller_info_is_12_bytes[sizeof(kvn_CONTROLLER_INFO) == 12 ? 1 : -1];
typedef char kvn_channel_info_is_24_bytes[sizeof(kvn_CHANNEL_INFO) == 24 ? 1 : -1];

/* ------------------------------------------------- lifecycle and detection
 * The library starts on its own: every controller and channel function (the
 * queries and the pressure, sensor, regulation, valve and TTL functions)
 * first detects and opens every instrument when no controller is open. When
 * nothing is found it fails with kvn_No_instr_found and leaves its outputs
 * untouched, and the next such call detects again. kvn_init and kvn_initEx
 * start the library on purpose; kvn_detect and the simulated-instrument
 * functions never open an instrument.
 *
 * Call kvn_close before unloading the library. Otherwise its device and
 * regulation threads keep running, and the library stays mapped (on Linux it
 * is linked so that a dlclose never unmaps it under those threads).
 *
 * The controller list and each channel list hold at most
 * kvn_MAX_LIST_ENTRIES entries, and an index, once given, names the same
 * controller or channel until kvn_close or kvn_initEx.
 */

/* Entries of the largest list, and of each kvn_detect array. */
enum { kvn_MAX_LIST_ENTRIES = 255 };

/* The first four serial entries that switch kvn_detect to its simulated
 * mode. Arrays that a detection filled never hold them (no instrument has
 * serial 0, and entry 0 is 0 only when every entry is), so detecting again
 * with the same arrays is a plain detection. */
enum {
    kvn_SIMULATION_MARKER_0 = 0x0000,
    kvn_SIMULATION_MARKER_1 = 0x4B56,
    kvn_SIMULATION_MARKER_2 = 0x4E53,
    kvn_SIMULATION_MARKER_3 = 0x494D
};

/* Detects every instrument (on USB and simulated) and opens each one that is
 * not open yet, in parallel, with its controller and channels. A second call
 * adds what appeared since; open instruments keep their indexes. An
 * instrument that fails to open is left out without an error (a later call
 * tries again). Returns kvn_OK, or kvn_No_instr_found when nothing is
 * detected (nothing open is closed then). */
KVN_API kvn_ERROR_CODE kvn_init(void);

/* Closes the library: stops every regulation, releases every controller and
 * channel and closes every device before it returns. A call still running on
 * another thread keeps what it uses until it returns. Afterwards the next
 * controller or channel function starts the library again. Always returns
 * kvn_OK, also when nothing is open. */
KVN_API kvn_ERROR_CODE kvn_close(void);

/* Lists the instruments present (on USB and simulated) without opening any.
 * Writes one serial number and one kvn_INSTRUMENT_TYPE per instrument from
 * entry 0 on, by type (1 to 9) and by ascending serial within a type, then
 * 0 to both arrays up to entry 254; entry 255 and later are never touched.
 * Returns the number found (0 to 255), not a result code: any failure,
 * including a NULL array, returns 0 with an API_ERROR line in the log.
 *
 * serials, types: kvn_MAX_LIST_ENTRIES entries each. They are read before
 * they are written: clear both before a plain detection.
 *
 * Simulated mode: when serials[0] to serials[3] hold kvn_SIMULATION_MARKER_0
 * to kvn_SIMULATION_MARKER_3, every simulated instrument created before is
 * first dropped from the simulators known to the library (instruments
 * already open on one keep running), then, for k = 4, 5, ... up to 254, a
 * default simulated instrument of type types[k] and serial serials[k] is
 * created (its channels follow from the serial), until the first entry whose
 * type is outside 1 to 9 or whose serial is 0. The detection above then runs
 * and overwrites both arrays. */
KVN_API uint8_t kvn_detect(uint16_t *serials, kvn_INSTRUMENT_TYPE *types);

/* Opens only the listed instruments. serials: serial numbers ended by a 0
 * entry; at most the first 254 entries are read, and a repeated neighbour
 * counts once. When a controller is open, the library is first closed as
 * kvn_close does. Then every detected instrument whose serial is listed (of
 * any type) is opened, with the controllers in the order of the list.
 * Returns kvn_OK; kvn_Failed_init_all_instr when a listed serial did not open
 * (what did open stays open); kvn_No_instr_found when nothing is detected;
 * kvn_Wrong_parameter for a NULL array (nothing is closed then). The old
 * instruments are closed even when the new opening fails. */
KVN_API kvn_ERROR_CODE kvn_initEx(const uint16_t *serials);

/* Creates a simulated instrument, which answers like the hardware and needs
 * no device. It is only registered: the next kvn_init, the next automatic
 * start, or a kvn_initEx that lists it opens it. It replaces a simulated
 * instrument of the same type and serial.
 * version: the firmware version it reports; 0 for the family's default.
 * configuration, length: length values, read only when length > 0 (NULL is
 * fine with 0). Their meaning is the family's:
 *   1, 2 (pressure controllers): one range code per channel, at most 8:
 *        0 none, 1 0-25 mbar, 2 0-69, 3 0-345, 4 0-1034, 5 0-2068, 6 0-7000.
 *   3 (flow-sensor board): one sensor model per channel, at most 8: 0 none,
 *        or a kvn_SENSOR_TYPE flow value (1-8, 12, 13).
 *   4, 7 (modular chains): ten values per module, at most 10 modules: module
 *        type (1 pressure and flow, 3 electro-valves, 4 valves, anything
 *        else an empty slot), module serial, firmware (0 default), then for
 *        type 1 the pressure model (1-11) and the flow-sensor model, for
 *        type 4 one configuration per valve (6 values).
 *   5 (inline pressure sensor): its kvn_SENSOR_TYPE (9, 10 or 11).
 *   6 (valve/switch box): 4 rotary switches then 16 two-position switches,
 *        one value each: kind in bits 0-7, type in bits 8-15 (0 the kind's
 *        default). Kind 0 is no switch. A rotary switch of kind 1 or 3 is
 *        usable; kind 2 is a switch in error and gives no channel. A
 *        two-position switch of kind 2 is usable; kinds 1 and 3 are present
 *        but unusable and give no channel.
 *   8, 9 (air-flow modules): not used.
 * Returns kvn_OK; kvn_Wrong_parameter for serial 0, a type outside 1 to 9, a
 * NULL configuration with length > 0, or a configuration the family refuses
 * (then no simulated instrument of that serial is left); kvn_Dll_dependency_error
 * for a negative length (checked before the type) or more than ten modules
 * of a chain. */
KVN_API kvn_ERROR_CODE kvn_create_simulated_instr(kvn_INSTRUMENT_TYPE type, uint16_t serial,
                                                  uint16_t version,
                                                  const int32_t *configuration, int32_t length);

/* Removes the simulated instruments of that type and serial. An instrument
 * already open on one then behaves as a disconnected device (its channels
 * fail with kvn_USB_error) until a simulated instrument of that type and
 * serial is created again, to which it reconnects. Returns kvn_OK;
 * kvn_Wrong_parameter for a type outside 1 to 9; kvn_No_instr_found when
 * there was none. */
KVN_API kvn_ERROR_CODE kvn_remove_simulated_instr(kvn_INSTRUMENT_TYPE type, uint16_t serial);

/* ---------------------------------------------- controller and channel queries
 * What is open. The records and type arrays come in list order: the k-th
 * record describes index k of every other function of its kind. There is no
 * capacity argument and another thread's kvn_init may grow a list between a
 * count and an information call, so pass arrays of kvn_MAX_LIST_ENTRIES
 * elements; a function writes exactly one element per list entry and nothing
 * beyond (nothing at all for an empty list). Each function starts the
 * library when no controller is open (see kvn_init).
 */

/* One kvn_CONTROLLER_INFO per open controller. Returns kvn_OK,
 * kvn_No_instr_found when nothing is connected, kvn_Wrong_parameter for a
 * NULL array. */
KVN_API kvn_ERROR_CODE kvn_get_controllersInfo(kvn_CONTROLLER_INFO *info);

/* The number of channels of each kind, written as one byte. Returns kvn_OK,
 * kvn_No_instr_found when nothing is connected (the count is untouched),
 * kvn_Wrong_parameter for a NULL pointer. */
KVN_API kvn_ERROR_CODE kvn_get_pressureChannelCount(uint8_t *count);
KVN_API kvn_ERROR_CODE kvn_get_sensorChannelCount(uint8_t *count);
KVN_API kvn_ERROR_CODE kvn_get_TtlChannelCount(uint8_t *count);
KVN_API kvn_ERROR_CODE kvn_get_valveChannelCount(uint8_t *count);

/* One kvn_CHANNEL_INFO per channel of the kind; for sensors and valves also
 * one kvn_SENSOR_TYPE or kvn_VALVE_TYPE per channel in the parallel array.
 * Returns kvn_OK, kvn_No_instr_found when nothing is connected,
 * kvn_Wrong_parameter for a NULL array. */
KVN_API kvn_ERROR_CODE kvn_get_pressureChannelsInfo(kvn_CHANNEL_INFO *info);
KVN_API kvn_ERROR_CODE kvn_get_sensorChannelsInfo(kvn_CHANNEL_INFO *info,
                                                  kvn_SENSOR_TYPE *sensorTypes);
KVN_API kvn_ERROR_CODE kvn_get_TtlChannelsInfo(kvn_CHANNEL_INFO *info);
KVN_API kvn_ERROR_CODE kvn_get_valveChannelsInfo(kvn_CHANNEL_INFO *info,
                                                 kvn_VALVE_TYPE *valveTypes);

/* The status of a pressure or sensor channel (by index or id) and the last
 * failure recorded on it or on its controller (the controller's first).
 * Writes the channel's kvn_INSTRUMENT_TYPE, its controller's serial and an
 * information code (pressure channels: 1 while a module of a modular chain
 * is under local control, else 0; sensors: 0, or 1 + the flow regulator's
 * last status when the regulation stopped for local control or its last
 * pass failed). Then, when a failure is recorded, copies its text
 * to detail without a NUL (nothing for an empty text) and returns its code,
 * with an API_ERROR line in the log; otherwise returns kvn_OK and leaves
 * detail untouched. Every text is far shorter than 256 bytes, so a buffer
 * of 256 bytes cleared beforehand suffices and reads as a NUL-terminated
 * string.
 * So a nonzero result with the three scalars written reports the channel's
 * recorded failure; a nonzero result with nothing written is the query's
 * own failure: kvn_No_modules_found for an empty list, kvn_No_module_at_index
 * for a value that is neither an index nor an id, kvn_Master_error when the
 * channel's controller is gone, kvn_No_instr_found when nothing is
 * connected, kvn_Wrong_parameter for a NULL pointer. */
KVN_API kvn_ERROR_CODE kvn_get_pressureStatus(uint32_t index, kvn_INSTRUMENT_TYPE *type,
                                              uint16_t *controllerSerial, uint8_t *information,
                                              char *detail);
KVN_API kvn_ERROR_CODE kvn_get_sensorStatus(uint32_t index, kvn_INSTRUMENT_TYPE *type,
                                            uint16_t *controllerSerial, uint8_t *information,
                                            char *detail);

/* -------------------------------------------- pressure channels and controllers */

/* Pressure channels are addressed by `index`: a position in the list of
 * pressure channels (0 to the count minus 1) or a pressure channel's id.
 * Controllers are addressed the same way, by position in the controller list
 * or by controller id.
 *
 * Pressure values are 32-bit floats in the channel's own pressure unit: the
 * text last accepted for that channel by kvn_set_pressureUnit or
 * kvn_set_sessionPressureUnit, "mbar" until then.
 *
 * Every function of this section starts the library when no controller is
 * open: it detects and opens every instrument first, as kvn_init does, and
 * returns kvn_No_instr_found when nothing is found. A call refused for a
 * NULL pointer or a value that is not finite (kvn_Wrong_parameter) is
 * refused before that, so it opens nothing and changes nothing. Outputs are
 * written only when the function returns kvn_OK.
 *
 * Codes common to this section: kvn_No_instr_found (nothing detected),
 * kvn_No_modules_found (no pressure channel open), kvn_No_module_at_index
 * (an index that is neither a position nor a known id), kvn_Master_error
 * (the channel's controller is no longer open), kvn_USB_error (the
 * instrument was disconnected), kvn_Wrong_command ("Unavailable
 * functionality": the channel or controller cannot do this), kvn_Calibrating
 * (the channel's sensor is being calibrated), and the controller's status
 * refusals of the functions that check it (kvn_Module_is_sleep for a paused
 * pressure controller or a sleeping chain head unit, kvn_Overpressure for
 * too high an inlet pressure). */

/* Commands a set point, in the channel's unit, to a pressure channel. Ends
 * any flow or custom regulation that drives the channel (also when the set
 * point is then refused). kvn_Wrong_parameter for a value outside the
 * channel's limits or not finite; kvn_Calibrating while calibrating. */
KVN_API kvn_ERROR_CODE kvn_set_pressure(uint32_t index, float pressure);

/* Reads a channel's measured pressure, in its unit, into *pressure.
 * kvn_Calibrating while calibrating. */
KVN_API kvn_ERROR_CODE kvn_get_pressure(uint32_t index, float *pressure);

/* Reads a channel's measured pressure (in its unit) into *pressure and the
 * reading's time stamp into *time_stamp: a millisecond count of the channel
 * that wraps around (0 to 65475 in steps of 25 on a pressure controller, 0
 * to 5100 in steps of 20 on a chain module). kvn_Calibrating while
 * calibrating. */
KVN_API kvn_ERROR_CODE kvn_get_pressureEx(uint32_t index, float *pressure, uint16_t *time_stamp);

/* Sets the pressure unit of every open pressure channel, in list order, to
 * the NUL-terminated text `unit` (for example "mbar", "psi", "kPa", "bar",
 * "atm", "inH2O", "mmHg"; letter case is ignored and the text is kept as
 * given). Channels opened later start with "mbar". A text that is not a
 * pressure unit gives kvn_Wrong_parameter ("Invalid unit") and changes no
 * channel. With no pressure channel open it changes nothing and returns
 * kvn_OK. */
KVN_API kvn_ERROR_CODE kvn_set_sessionPressureUnit(const char *unit);

/* Sets one channel's pressure unit to the NUL-terminated text `unit` (see
 * kvn_set_sessionPressureUnit). kvn_Wrong_parameter ("Invalid unit") for a
 * text that is not a pressure unit; the unit is then unchanged. */
KVN_API kvn_ERROR_CODE kvn_set_pressureUnit(uint32_t index, const char *unit);

/* Copies a channel's pressure unit text into `unit`: its bytes only, with
 * no terminating NUL. A unit text is at most 64 bytes, so a buffer of 65
 * bytes cleared to zeros beforehand always reads as a NUL-terminated text
 * afterwards ("mbar" writes exactly 4 bytes). */
KVN_API kvn_ERROR_CODE kvn_get_pressureUnit(uint32_t index, char *unit);

/* Starts the calibration of a channel's pressure sensor and ends any
 * regulation that drives the channel. The calibration runs on for a few
 * seconds (up to about 7) after the call returns; meanwhile
 * kvn_set_pressure, kvn_get_pressure, kvn_get_pressureEx,
 * kvn_set_pressureLimit, kvn_set_manual and this function return
 * kvn_Calibrating for the channel, and so does kvn_set_purge switching on
 * the purge of its pressure controller: nothing a client sends moves the
 * outlet meanwhile. */
KVN_API kvn_ERROR_CODE kvn_calibratePressure(uint32_t index);

/* Reads a channel's pressure range, in its unit: the lowest pressure into
 * *minimum and the highest into *maximum. Each end, passed back as it was
 * read (in the same unit), is taken as that end exactly by
 * kvn_set_pressureLimit and kvn_set_pressure, although the float may round
 * it just past the end. */
KVN_API kvn_ERROR_CODE kvn_get_pressureRange(uint32_t index, float *minimum, float *maximum);

/* Sets a channel's pressure limits, in its unit: set points outside
 * [low, high] are refused from then on, and a running flow regulation of the
 * channel keeps within them. The two are taken as a pair: any pair with low
 * not above high and both within the channel's range is accepted, whatever
 * the limits were before; any other pair gives kvn_Wrong_parameter and
 * leaves both limits as they were. When the pressure last commanded to the
 * outlet (a set point, a flow regulation's command or a limit commanded
 * so) lies outside the new limits, the nearer limit is commanded, so that
 * the outlet ends inside them. A value that is, as a float in the channel's
 * unit, a range end or a present limit is taken as that bound exactly, here
 * and in kvn_set_pressure. */
KVN_API kvn_ERROR_CODE kvn_set_pressureLimit(uint32_t index, float low, float high);

/* Sets a channel's response mode (one unsigned byte): on a pressure
 * controller its regulation's response factor, 1 to 255 (5 at start; 0 is
 * refused); on a chain module 0 (normal) or 1 (smooth). Other values give
 * kvn_Wrong_parameter. */
KVN_API kvn_ERROR_CODE kvn_set_pressureResponse(uint32_t index, uint8_t mode);

/* Commands the opening of the channel's valve 0 directly, in percent from 0
 * to 100 (else kvn_Wrong_parameter), instead of regulating the pressure.
 * Ends any flow or custom regulation that drives the channel.
 * kvn_Calibrating while the channel's sensor is being calibrated. */
KVN_API kvn_ERROR_CODE kvn_set_manual(uint32_t index, float value);

/* Reads the pressure at a channel's inlet, in the channel's unit, into
 * *pressure. kvn_Wrong_command on a pressure controller, which has no inlet
 * sensor; a chain module without one fails with its own code. */
KVN_API kvn_ERROR_CODE kvn_get_inletPressure(uint32_t index, float *pressure);

/* Sets a controller's power (kvn_POWER, one unsigned byte). A pressure
 * controller pauses at kvn_POWER_OFF or kvn_POWER_SLEEP (the same command),
 * resumes at kvn_POWER_ON and ignores other values; the head unit of a
 * modular chain (not of the OEM variant) is switched off (asleep) with
 * kvn_POWER_OFF and on with kvn_POWER_ON, and is sent any other byte as it
 * is (kvn_OK; a simulated head unit sleeps at every byte but kvn_POWER_ON,
 * 2 and 7 included). Other instruments return kvn_Wrong_command. */
KVN_API kvn_ERROR_CODE kvn_set_power(uint32_t index, kvn_POWER power);

/* Reads a controller's power into *power (exactly one byte): kvn_POWER_ON,
 * kvn_POWER_OFF, or kvn_POWER_SLEEP for a paused pressure controller.
 * Instruments without a power state report kvn_POWER_ON while connected. */
KVN_API kvn_ERROR_CODE kvn_get_power(uint32_t index, kvn_POWER *power);

/* Switches a pressure controller's purge on (1) or off (0); other values
 * give kvn_Wrong_parameter. kvn_Wrong_command on the compact pressure
 * controller and on every other instrument. Switching it on gives
 * kvn_Calibrating while a channel of the controller is being calibrated;
 * switching it off is always taken. */
KVN_API kvn_ERROR_CODE kvn_set_purge(uint32_t index, uint8_t purge);

/* Sets digital output `port` (0 or 1) of a controller to `state` (0 or 1);
 * other values give kvn_Wrong_parameter. Only the OEM modular chain has
 * digital outputs; every other instrument returns kvn_Wrong_command. */
KVN_API kvn_ERROR_CODE kvn_set_digitalOutput(uint32_t index, uint8_t port, uint8_t state);

/* ------------------------------------------ sensors, regulation, valves and TTL */

/* Every function of this section first starts the library when no controller
 * is open, exactly as kvn_init does, and returns kvn_No_instr_found when
 * nothing is found. Index arguments take a position in the list of that kind
 * of channel (or in the controller list) or a channel (controller) id; an
 * empty list gives kvn_No_modules_found and an index that is neither gives
 * kvn_No_module_at_index. A channel whose controller is gone gives
 * kvn_Master_error, a disconnected device kvn_USB_error (so does a modular
 * chain that has come back, until it has reported its modules again), and
 * an operation that the channel or controller lacks kvn_Wrong_command. A NULL
 * output or a value that is not finite gives kvn_Wrong_parameter before
 * anything is started, and changes nothing. Outputs are written only when the call
 * succeeds, each at its own width, and nothing else of the caller's storage.
 *
 * Sensor values are in the sensor's unit: a flow unit (default the one-byte
 * micro sign 0xB5 followed by "l/min") for flow and air-flow sensors, a
 * pressure unit (default "mbar") for the inline pressure sensors
 * (kvn_SENSOR_TYPE 9 to 11).
 *
 * A sensor that the library does not know is listed as kvn_SENSOR_NONE, and
 * its value, range and regulation functions refuse it: a flow sensor of an
 * unknown model with kvn_No_instr_found ("Sensor is not supported"), an
 * inline pressure sensor of an unknown full scale with kvn_Wrong_command. */

/* The sensor's value, in the sensor's unit. kvn_No_instr_found or
 * kvn_Wrong_command for a sensor listed as kvn_SENSOR_NONE (see above);
 * kvn_Calibrating while a new calibration table is being taken over (about
 * a second). */
KVN_API kvn_ERROR_CODE kvn_get_sensorValue(uint32_t sensor, float *value);

/* The sensor's value as kvn_get_sensorValue gives it (4 bytes to `value`),
 * then the 16-bit time stamp read with it (2 bytes to `time_stamp`; what it
 * counts depends on the sensor kind). */
KVN_API kvn_ERROR_CODE kvn_get_sensorValueEx(uint32_t sensor, float *value,
                                             uint16_t *time_stamp);

/* The sensor's temperature in degrees Celsius. Flow sensors of the flow-sensor
 * board and of the modular chain only: every other sensor gives
 * kvn_Wrong_command. */
KVN_API kvn_ERROR_CODE kvn_get_sensorTemperature(uint32_t sensor, float *temperature);

/* One byte: 1 when the sensor reports an air bubble, else 0. Flow sensors of
 * the flow-sensor board and of the modular chain only: every other sensor
 * gives kvn_Wrong_command. */
KVN_API kvn_ERROR_CODE kvn_get_sensorAirBubbleFlag(uint32_t sensor, uint8_t *air_bubble);

/* Sets the unit of the sensor's values, set points and range: a flow unit
 * (volume, "/" or "per", time: "ul/min", "ml/h", "nl per s", ...) for flow
 * and air-flow sensors, a pressure unit ("mbar", "psi", "kPa", ...) for the
 * inline pressure sensors. A text that the sensor does not take, a text
 * longer than 64 bytes and a NULL text give kvn_Wrong_parameter and leave the
 * unit as it was. */
KVN_API kvn_ERROR_CODE kvn_set_sensorUnit(uint32_t sensor, const char *unit);

/* Copies the sensor's unit text into `unit`: its bytes only, no NUL. Unit
 * texts are at most 64 bytes, so a 65-byte buffer cleared before the call
 * always holds it and reads as a NUL-terminated string; the bytes after the
 * text keep their earlier values. */
KVN_API kvn_ERROR_CODE kvn_get_sensorUnit(uint32_t sensor, char *unit);

/* Selects the sensor's calibration table (kvn_SENSOR_CALIBRATION, 1 to 5, as
 * the sensor model offers them); the sensor's range follows the table once
 * the instrument has taken it over, meanwhile the value, calibration and
 * calibration-setting functions give kvn_Calibrating. kvn_Wrong_command for
 * table 0 or a table the model lacks. An inline pressure sensor
 * (kvn_SENSOR_TYPE 9 to 11) has no tables: for any value, 0 included, it is
 * zeroed and the call returns kvn_OK. */
KVN_API kvn_ERROR_CODE kvn_set_sensorCalibration(uint32_t sensor,
                                                 kvn_SENSOR_CALIBRATION calibration);

/* The sensor's current calibration table (kvn_SENSOR_CALIBRATION, 32 bits). */
KVN_API kvn_ERROR_CODE kvn_get_sensorCalibration(uint32_t sensor,
                                                 kvn_SENSOR_CALIBRATION *calibration);

/* A custom scale for the sensor's values and range: a, b and c are the
 * linear, quadratic and cubic coefficients applied to the measured value x
 * (a|x| + b|x|^2 + c|x|^3, with the sign of x; x in ul/min). 1, 0, 0
 * measures unscaled. Flow and air-flow sensors only: the inline pressure
 * sensors give kvn_Wrong_command. A scale that takes the value or the range
 * beyond what a float holds is accepted, and kvn_get_sensorValue,
 * kvn_get_sensorValueEx and kvn_get_sensorRange then give kvn_Wrong_command
 * and write nothing for as long as the result does not fit. */
KVN_API kvn_ERROR_CODE kvn_set_sensorCustomScale(uint32_t sensor, float a, float b, float c);

/* As kvn_set_sensorCustomScale, with |limit| bounding the magnitude of the
 * scaled value (same internal unit); the sensor's range is then +-|limit|,
 * a running regulation of the sensor takes |limit| as its flow range, and a
 * limit of 0 (every value and the range read 0) stops it, after which
 * kvn_set_sensorRegulation on the sensor gives kvn_Wrong_parameter. */
KVN_API kvn_ERROR_CODE kvn_set_sensorCustomScaleEx(uint32_t sensor, float a, float b, float c,
                                                   float limit);

/* The sensor's range, minimum and maximum, in the sensor's unit.
 * kvn_No_instr_found or kvn_Wrong_command for a sensor listed as
 * kvn_SENSOR_NONE (see above). */
KVN_API kvn_ERROR_CODE kvn_get_sensorRange(uint32_t sensor, float *minimum, float *maximum);

/* Air-flow sensors (kvn_SENSOR_TYPE 14 and 15) only; every other sensor gives
 * kvn_Wrong_command ("Unavailable functionality") and writes nothing. The
 * pressures are in mbar, whatever the sensor's unit. */

/* Minimum and maximum of the sensor's differential pressure, in mbar. */
KVN_API kvn_ERROR_CODE kvn_get_differentialPressureRange(uint32_t sensor, float *minimum,
                                                         float *maximum);

/* The sensor's differential pressure, in mbar. */
KVN_API kvn_ERROR_CODE kvn_get_differentialPressure(uint32_t sensor, float *pressure);

/* Minimum and maximum of the sensor's barometric (absolute) pressure, in
 * mbar. */
KVN_API kvn_ERROR_CODE kvn_get_absolutePressureRange(uint32_t sensor, float *minimum,
                                                     float *maximum);

/* The sensor's barometric (absolute) pressure, in mbar. */
KVN_API kvn_ERROR_CODE kvn_get_absolutePressure(uint32_t sensor, float *pressure);

/* One byte: 1 when the sensor's bypass valve is open, 0 when it is closed. */
KVN_API kvn_ERROR_CODE kvn_get_sensorBypassValve(uint32_t sensor, uint8_t *state);

/* Opens the sensor's bypass valve for any nonzero `state`, closes it for 0.
 * The regulation loop manages the same valve on every pass, regulated or
 * not: it closes the valve once the barometric pressure is steady (and it has
 * not opened the valve itself within the last second) and opens it when the
 * pressure spreads widely, so a state set here holds only until the loop's
 * next such decision. A modular chain's flow module takes the command
 * whatever its sensor. */
KVN_API kvn_ERROR_CODE kvn_set_sensorBypassValve(uint32_t sensor, uint8_t state);

/* Regulates the sensor's value to `setpoint` (in the sensor's unit) with the
 * pressure channel `pressure`, in closed loop every 100 ms; called again for
 * the same pair it only changes the set point. It ends a regulation that
 * drives that pressure channel already (another sensor's, or a custom one),
 * and it ends by itself when the pressure channel is commanded directly or
 * calibrated, when another regulation takes the channel, or when a modular
 * chain's pressure module is switched to local control. kvn_No_instr_found
 * or kvn_Wrong_command for a sensor listed as kvn_SENSOR_NONE (see above),
 * kvn_Wrong_parameter for a sensor without a usable range. */
KVN_API kvn_ERROR_CODE kvn_set_sensorRegulation(uint32_t sensor, uint32_t pressure,
                                                float setpoint);

/* A regulation of the pressure channel `pressure` on a value that the client
 * measures itself: `measure` is the current value, `setpoint` its target and
 * |sensor_range| its full range, all three in one unit of the client's
 * choice. The regulation runs on the loop's passes, every 100 ms, with the
 * last values given, and stops 11 passes (about 1.1 s) after the last call:
 * call this with every new measurement. It ends a sensor regulation of that
 * pressure channel, and ends itself as kvn_set_sensorRegulation does.
 * kvn_Wrong_parameter for a sensor range of 0. */
KVN_API kvn_ERROR_CODE kvn_set_customSensorRegulation(float measure, float setpoint,
                                                      float sensor_range, uint32_t pressure);

/* The response time of the running regulation of the sensor (larger is
 * slower). A sensor that no regulation drives: kvn_OK, and nothing is kept
 * for a later regulation. */
KVN_API kvn_ERROR_CODE kvn_set_sensorRegulationResponse(uint32_t sensor,
                                                        uint32_t response_time);

/* Valve channels. A position runs from 0 to the valve's highest position
 * (kvn_get_valveRange), by kvn_VALVE_TYPE: 9 or 5 for a rotary switch, 1 for
 * every other valve. */

/* The valve's current position. kvn_Processing while a switch is moving. */
KVN_API kvn_ERROR_CODE kvn_get_valvePosition(uint32_t valve, int32_t *position);

/* Moves the valve to `position` (kvn_Wrong_parameter outside its range; a
 * switch still moving gives kvn_Processing). `wait`, when nonzero, waits for
 * the valve to report the position, checking every 50 ms. `direction` is
 * checked at its full width wherever a move uses it: a value it cannot take
 * (256 included) gives kvn_Wrong_parameter and nothing is sent. A call for
 * the position the valve is at sends nothing and does not look at it.
 *  - rotary switch of a valve/switch box: `direction` is the rotation mode
 *    of a 10- or 6-position switch, 0 to 2, and is not used by a 2-position
 *    one; the wait lasts at most 10 s (1.25 s for 2 positions) and then
 *    gives kvn_Processing; the current position sends nothing;
 *  - two-position switch of a valve/switch box: `direction` is not used; the
 *    wait lasts at most about 0.5 s and never fails;
 *  - valve of a modular chain: `direction`, 0 to 255, is handed to every
 *    valve of a valve module, and is not used by electro-valves and bypass
 *    valves; the wait lasts at most 10 s for a 10- or 6-position valve and
 *    1 s for the others, then gives kvn_Processing; the current position
 *    sends nothing;
 *  - bypass valve of an air-flow module: `direction` and `wait` are not used.
 * A bypass valve (kvn_VALVE_BYPASS) stays managed by the regulation loop,
 * as with kvn_set_sensorBypassValve: its bypass rules take a position set
 * here back within a few passes.
 * Other calls go on meanwhile; the command stays sent when a wait fails. */
KVN_API kvn_ERROR_CODE kvn_set_valvePosition(uint32_t valve, int32_t position,
                                             int32_t direction, int32_t wait);

/* One command that sets several valves of a controller to `position` at
 * once: on a valve/switch box every usable two-position switch (`module` is
 * not used), on a modular chain every electro-valve of the module in slot
 * `module` (0 to 9). Every other controller gives kvn_Wrong_command and
 * nothing is sent. */
KVN_API kvn_ERROR_CODE kvn_set_allValves(uint32_t controller, uint32_t module,
                                         int32_t position);

/* The valve's highest position (its lowest is always 0). */
KVN_API kvn_ERROR_CODE kvn_get_valveRange(uint32_t valve, int32_t *maximum);

/* TTL lines of a modular chain's head unit (two per chain). A line starts in
 * mode kvn_TTL_INPUT_RISING_EDGE. */

/* Sets the line's mode (kvn_TTL_MODE): 0 and 1 inputs that detect a rising
 * or a falling edge, 2 and 3 outputs; kvn_Wrong_parameter for any other
 * value, the mode then stays as it was. */
KVN_API kvn_ERROR_CODE kvn_set_TtlMode(uint32_t ttl, kvn_TTL_MODE mode);

/* All four bytes of `state`: 1 when the input line saw its edge since the
 * last read (the read re-arms it, so an edge is reported once), else 0.
 * kvn_Wrong_command for a line in an output mode. */
KVN_API kvn_ERROR_CODE kvn_read_Ttl(uint32_t ttl, uint32_t *state);

/* Emits a pulse on the output line. kvn_Wrong_command for a line in an input
 * mode. */
KVN_API kvn_ERROR_CODE kvn_trigger_Ttl(uint32_t ttl);

/* ---------------------------------------------------------------- logging
 * The log is process-wide and off by default (verbosity 0). Lines look like
 *   2024-05-17T10:04:05.123+0200<TAB>INFO<TAB>ThreadId(1234)<TAB>text
 * Every output gets the same line, of at most 1023 bytes: a longer one is
 * cut and ends in "...(N bytes)", N its uncut length. A call line shows at
 * most the first 256 bytes of a text argument, followed in the same way by
 * "...(N bytes)", N the text's length.
 * These three functions never start the library and work at any time.
 */

/* Sets the log verbosity: 0 off, 1 ERROR, 2 WARN, 3 INFO, 4 DEBUG (every
 * call line), 5 or more TRACE (every frame). Setting 0 closes the log file.
 * Returns kvn_OK. */
KVN_API kvn_ERROR_CODE kvn_set_log_verbosity(uint32_t verbosity);

/* Chooses the log outputs; any nonzero byte means on.
 * to_file: append to kvn_devkit_<YYYY-MM-DD>.log in the working directory
 *          (on by default); to_stderr: the standard error stream (off by
 *          default); to_queue: an in-memory queue of at most 1000000 lines
 *          read with kvn_get_next_log (off by default; turning it off keeps
 *          the lines already queued). Returns kvn_OK. */
KVN_API kvn_ERROR_CODE kvn_set_log_output_mode(uint8_t to_file, uint8_t to_stderr,
                                               uint8_t to_queue);

/* Takes the oldest line of the log queue and copies its bytes to `line`,
 * without a terminating NUL and without a line terminator. Every queued line
 * is at most 1023 bytes, so a buffer of 1024 bytes cleared beforehand always
 * suffices and reads as a NUL-terminated string.
 * Returns 0 when a line was copied, 1 when the queue is empty (the buffer is
 * untouched) and kvn_Wrong_parameter for a NULL buffer (the line stays
 * queued). */
KVN_API uint8_t kvn_get_next_log(char *line);

#ifdef __cplusplus
}
#endif

#endif /* KVN_DEVKIT_H */
