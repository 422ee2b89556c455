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
 * not finite is refused with kvn_Wrong_parameter. A NULL pointer given for an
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

/* ------------------------------------------------- lifecycle and detection */

/* (lifecycle, detection and simulated-instrument functions) */

/* ---------------------------------------------- controller and channel queries */

/* (controller and channel query functions) */

/* -------------------------------------------- pressure channels and controllers */

/* (pressure and controller functions) */

/* ------------------------------------------ sensors, regulation, valves and TTL */

/* (sensor, regulation, valve and TTL functions) */

/* ---------------------------------------------------------------- logging
 * The log is process-wide and off by default (verbosity 0). Lines look like
 *   2024-05-17T10:04:05.123+0200<TAB>INFO<TAB>ThreadId(1234)<TAB>text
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
