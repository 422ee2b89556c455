/*
 * kvn_devkit demo: what a client does first, on simulated instruments (no
 * hardware needed).
 *
 * It creates simulated instruments of four families, opens them, lists the
 * controllers and channels, sets and reads a pressure in mbar and then in
 * psi, reads a flow, regulates a flow in closed loop for a few seconds, moves
 * a valve, prints the log lines that all this queued, and closes the library.
 */
#if !defined(_WIN32)
#define _POSIX_C_SOURCE 199309L /* nanosleep */
#endif

#include <stdio.h>
#include <string.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <time.h>
#endif

#include "kvn_devkit.h"

/* Serial numbers of the simulated instruments. */
enum {
    kControllerSerial = 1001, /* pressure controller */
    kBoardSerial = 2002,      /* flow-sensor board */
    kChainSerial = 3003,      /* modular chain */
    kBoxSerial = 4004         /* valve/switch box */
};

#define COUNT_OF(array) ((int32_t)(sizeof(array) / sizeof((array)[0])))

static int failures = 0;

static void pause_ms(unsigned ms) {
#if defined(_WIN32)
    Sleep(ms);
#else
    struct timespec t;
    t.tv_sec = (time_t)(ms / 1000u);
    t.tv_nsec = (long)(ms % 1000u) * 1000000L;
    nanosleep(&t, NULL);
#endif
}

/* Prints a failed call with its result code; returns nonzero on success. */
static int ok(const char *what, kvn_ERROR_CODE code) {
    if (code != kvn_OK) {
        printf("  %s failed with code %u\n", what, (unsigned)code);
        ++failures;
        return 0;
    }
    return 1;
}

static const char *family_name(int32_t type) {
    static const char *const names[] = {
        "none", "pressure controller", "compact pressure controller", "flow-sensor board",
        "modular chain", "inline pressure sensor", "valve/switch box", "modular chain (OEM)",
        "air-flow module", "air-flow module (OEM)"};
    return type >= 0 && type <= kvn_INSTR_QOZ_OEM ? names[type] : "unknown";
}

static const char *sensor_name(int32_t type) {
    switch (type) {
        case kvn_SENSOR_NONE: return "no sensor";
        case kvn_SENSOR_FLOW_XS: return "flow XS";
        case kvn_SENSOR_FLOW_S: return "flow S";
        case kvn_SENSOR_FLOW_S_IPA: return "flow S IPA";
        case kvn_SENSOR_FLOW_M: return "flow M";
        case kvn_SENSOR_FLOW_M_IPA: return "flow M IPA";
        case kvn_SENSOR_FLOW_L: return "flow L";
        case kvn_SENSOR_FLOW_L_IPA: return "flow L IPA";
        case kvn_SENSOR_FLOW_XL: return "flow XL";
        case kvn_SENSOR_PRESSURE_5PSI: return "pressure 5 psi";
        case kvn_SENSOR_PRESSURE_15PSI: return "pressure 15 psi";
        case kvn_SENSOR_PRESSURE_100PSI: return "pressure 100 psi";
        case kvn_SENSOR_FLOW_M_PLUS_IPA: return "flow M+ IPA";
        case kvn_SENSOR_FLOW_L_PLUS_IPA: return "flow L+ IPA";
        case kvn_SENSOR_AIRFLOW_QLY: return "air flow";
        case kvn_SENSOR_AIRFLOW_QKT: return "air flow (OEM)";
        default: return "unknown sensor";
    }
}

static const char *valve_name(int32_t type) {
    switch (type) {
        case kvn_VALVE_ROTARY: return "rotary switch";
        case kvn_VALVE_TWO_POSITION: return "two-position switch";
        case kvn_VALVE_ROTARY_2: return "2-position rotary switch";
        case kvn_VALVE_ELECTRO: return "electro-valve";
        case kvn_VALVE_BYPASS: return "bypass valve";
        default: return "no valve";
    }
}

static void print_channel(const char *kind, const kvn_CHANNEL_INFO *c, const char *detail) {
    printf("  %-8s %u: id 0x%08lx, %s %u, position %lu%s%s\n", kind, (unsigned)c->index,
           (unsigned long)c->id, family_name(c->instrumentType), (unsigned)c->controllerSerial,
           (unsigned long)c->position, detail != NULL ? ", " : "", detail != NULL ? detail : "");
}

/* 1. Simulated instruments: registered now, opened by kvn_init. */
static void create_instruments(void) {
    /* Two channels: 0 to 1034 mbar and 0 to 2068 mbar. */
    int32_t controller[] = {4, 5};
    /* Two flow sensors: M (120 ul/min full scale) and S (8 ul/min). */
    int32_t board[] = {kvn_SENSOR_FLOW_M, kvn_SENSOR_FLOW_S};
    /* One pressure module (0 to 1000 mbar) that carries a flow sensor M:
     * type, serial, version (0: default), pressure model, flow-sensor model,
     * then five unused values. */
    int32_t chain[] = {1, 3101, 0, 4, kvn_SENSOR_FLOW_M, 0, 0, 0, 0, 0};
    /* A 10-position rotary switch (A), then two-position switches 0 and 1. */
    int32_t box[] = {0x101, 0, 0, 0, 0x2, 0x2};

    printf("Creating simulated instruments\n");
    ok("pressure controller", kvn_create_simulated_instr(kvn_INSTR_QPC, kControllerSerial, 0,
                                                         controller, COUNT_OF(controller)));
    ok("flow-sensor board",
       kvn_create_simulated_instr(kvn_INSTR_SNB, kBoardSerial, 0, board, COUNT_OF(board)));
    ok("modular chain",
       kvn_create_simulated_instr(kvn_INSTR_TESSEL, kChainSerial, 0, chain, COUNT_OF(chain)));
    ok("valve/switch box",
       kvn_create_simulated_instr(kvn_INSTR_QVS, kBoxSerial, 0, box, COUNT_OF(box)));
}

/* Channels the later steps use, found in the lists. */
struct chosen {
    int pressure;       /* a channel of the pressure controller */
    int board_sensor;   /* a flow sensor of the board */
    int chain_pressure; /* the chain's pressure module ... */
    int chain_sensor;   /* ... and the flow sensor it carries */
    int valve;          /* the rotary switch */
};

/* 2. What is open: controllers, then the channels of each kind. */
static struct chosen list_instruments(void) {
    static kvn_CONTROLLER_INFO controllers[kvn_MAX_LIST_ENTRIES];
    static kvn_CHANNEL_INFO pressure_channels[kvn_MAX_LIST_ENTRIES];
    static kvn_CHANNEL_INFO channels[kvn_MAX_LIST_ENTRIES];
    static int32_t types[kvn_MAX_LIST_ENTRIES];
    struct chosen chosen = {-1, -1, -1, -1, -1};
    uint8_t pressures = 0, sensors = 0, ttls = 0, valves = 0;
    unsigned i, j;

    /* No count comes with the controller list; serial numbers are never 0. */
    memset(controllers, 0, sizeof controllers);
    if (ok("kvn_get_controllersInfo", kvn_get_controllersInfo(controllers))) {
        printf("Controllers\n");
        for (i = 0; i < kvn_MAX_LIST_ENTRIES && controllers[i].serial != 0; ++i) {
            printf("  %-28s serial %u, firmware %u, id 0x%08lx\n",
                   family_name(controllers[i].instrumentType), (unsigned)controllers[i].serial,
                   (unsigned)controllers[i].firmware, (unsigned long)controllers[i].id);
        }
    }
    ok("kvn_get_pressureChannelCount", kvn_get_pressureChannelCount(&pressures));
    ok("kvn_get_sensorChannelCount", kvn_get_sensorChannelCount(&sensors));
    ok("kvn_get_TtlChannelCount", kvn_get_TtlChannelCount(&ttls));
    ok("kvn_get_valveChannelCount", kvn_get_valveChannelCount(&valves));
    printf("Channels: %u pressure, %u sensor, %u TTL, %u valve\n", (unsigned)pressures,
           (unsigned)sensors, (unsigned)ttls, (unsigned)valves);

    /* Each info call copies its whole list as it is when the call runs,
     * hence arrays of 255 entries; this demo opens nothing meanwhile, so the
     * counts above hold. */
    if (ok("kvn_get_pressureChannelsInfo", kvn_get_pressureChannelsInfo(pressure_channels))) {
        for (i = 0; i < pressures; ++i) {
            print_channel("pressure", &pressure_channels[i], NULL);
            if (pressure_channels[i].instrumentType == kvn_INSTR_QPC && chosen.pressure < 0) {
                chosen.pressure = (int)i;
            }
        }
    }
    if (ok("kvn_get_sensorChannelsInfo", kvn_get_sensorChannelsInfo(channels, types))) {
        for (i = 0; i < sensors; ++i) {
            print_channel("sensor", &channels[i], sensor_name(types[i]));
            if (channels[i].instrumentType == kvn_INSTR_SNB && chosen.board_sensor < 0) {
                chosen.board_sensor = (int)i;
            }
            /* A flow sensor on a pressure module of the chain: the pressure
             * channel at the same position of the same chain drives it. */
            if (channels[i].instrumentType == kvn_INSTR_TESSEL && types[i] != kvn_SENSOR_NONE) {
                for (j = 0; j < pressures; ++j) {
                    if (pressure_channels[j].instrumentType == kvn_INSTR_TESSEL &&
                        pressure_channels[j].controllerSerial == channels[i].controllerSerial &&
                        pressure_channels[j].position == channels[i].position) {
                        chosen.chain_sensor = (int)i;
                        chosen.chain_pressure = (int)j;
                    }
                }
            }
        }
    }
    if (ttls > 0 && ok("kvn_get_TtlChannelsInfo", kvn_get_TtlChannelsInfo(channels))) {
        for (i = 0; i < ttls; ++i) {
            print_channel("TTL", &channels[i], NULL);
        }
    }
    if (ok("kvn_get_valveChannelsInfo", kvn_get_valveChannelsInfo(channels, types))) {
        for (i = 0; i < valves; ++i) {
            print_channel("valve", &channels[i], valve_name(types[i]));
            if (types[i] == kvn_VALVE_ROTARY && chosen.valve < 0) {
                chosen.valve = (int)i;
            }
        }
    }
    return chosen;
}

/* 3. A pressure in mbar (every channel's first unit), then in psi. */
static void pressure_in_two_units(uint32_t channel) {
    char unit[65]; /* a unit text is at most 64 bytes */
    float value = 0.0f, low = 0.0f, high = 0.0f;

    printf("Pressure channel %lu\n", (unsigned long)channel);
    if (ok("kvn_get_pressureRange", kvn_get_pressureRange(channel, &low, &high))) {
        printf("  range %.1f to %.1f mbar\n", low, high);
    }
    if (ok("kvn_set_pressure", kvn_set_pressure(channel, 200.0f))) {
        pause_ms(300); /* the device thread sends it; the reading follows */
        if (ok("kvn_get_pressure", kvn_get_pressure(channel, &value))) {
            printf("  set 200 mbar, reads %.2f mbar\n", value);
        }
    }
    if (!ok("kvn_set_pressureUnit", kvn_set_pressureUnit(channel, "psi"))) {
        return;
    }
    memset(unit, 0, sizeof unit); /* the unit comes without a NUL */
    if (ok("kvn_get_pressureUnit", kvn_get_pressureUnit(channel, unit)) &&
        ok("kvn_get_pressure", kvn_get_pressure(channel, &value))) {
        printf("  unit now \"%s\": the same pressure reads %.3f %s\n", unit, value, unit);
    }
    if (ok("kvn_set_pressure", kvn_set_pressure(channel, 5.0f))) {
        pause_ms(300);
        if (ok("kvn_get_pressure", kvn_get_pressure(channel, &value))) {
            printf("  set 5 psi, reads %.3f psi\n", value);
        }
    }
    ok("kvn_set_pressure", kvn_set_pressure(channel, 0.0f));
}

/* 4. A flow, in a unit of the client's choice (a simulated board's sensors
 * report a fixed reading). */
static void read_flow(uint32_t sensor) {
    float flow = 0.0f;
    printf("Flow sensor %lu\n", (unsigned long)sensor);
    if (ok("kvn_set_sensorUnit", kvn_set_sensorUnit(sensor, "ul/min")) &&
        ok("kvn_get_sensorValue", kvn_get_sensorValue(sensor, &flow))) {
        printf("  reads %.3f ul/min\n", flow);
    }
}

/* 5. Closed-loop regulation: the library's loop sets the pressure so that
 * the sensor reads the set point. */
static void regulate_flow(uint32_t sensor, uint32_t pressure) {
    const float set_point = 30.0f;
    float flow = 0.0f, mbar = 0.0f;
    int step;

    printf("Regulating sensor %lu with pressure channel %lu\n", (unsigned long)sensor,
           (unsigned long)pressure);
    if (!ok("kvn_set_sensorUnit", kvn_set_sensorUnit(sensor, "ul/min")) ||
        !ok("kvn_set_sensorRegulation", kvn_set_sensorRegulation(sensor, pressure, set_point))) {
        return;
    }
    for (step = 1; step <= 10; ++step) {
        pause_ms(500);
        if (!ok("kvn_get_sensorValue", kvn_get_sensorValue(sensor, &flow)) ||
            !ok("kvn_get_pressure", kvn_get_pressure(pressure, &mbar))) {
            break;
        }
        printf("  %4.1f s  set point %5.1f ul/min  flow %6.2f ul/min  pressure %6.1f mbar\n",
               step * 0.5, set_point, flow, mbar);
    }
    /* Any other command on the pressure channel ends the regulation. */
    ok("kvn_set_pressure", kvn_set_pressure(pressure, 0.0f));
}

/* 6. A valve: its highest position, a move that waits, the position read. */
static void move_valve(uint32_t valve) {
    int32_t highest = 0, position = -1;
    printf("Valve %lu\n", (unsigned long)valve);
    if (ok("kvn_get_valveRange", kvn_get_valveRange(valve, &highest)) &&
        ok("kvn_set_valvePosition", kvn_set_valvePosition(valve, 3, 0, 1)) &&
        ok("kvn_get_valvePosition", kvn_get_valvePosition(valve, &position))) {
        printf("  positions 0 to %ld; moved to 3, reads %ld\n", (long)highest, (long)position);
    }
}

/* 7. Every queued log line, oldest first. */
static void print_log(void) {
    char line[1024]; /* always holds a queued line */
    int count = 0;
    printf("Log\n");
    for (;;) {
        memset(line, 0, sizeof line);
        if (kvn_get_next_log(line) != 0) {
            break;
        }
        printf("  %s\n", line);
        ++count;
    }
    printf("  (%d lines)\n", count);
}

int main(void) {
    struct chosen chosen;

    /* Everything up to the call lines, into the queue only. */
    ok("kvn_set_log_output_mode", kvn_set_log_output_mode(0, 0, 1));
    ok("kvn_set_log_verbosity", kvn_set_log_verbosity(4));

    create_instruments();
    printf("Opening every instrument found\n");
    if (ok("kvn_init", kvn_init())) {
        chosen = list_instruments();
        if (chosen.pressure >= 0) {
            pressure_in_two_units((uint32_t)chosen.pressure);
        }
        if (chosen.board_sensor >= 0) {
            read_flow((uint32_t)chosen.board_sensor);
        }
        if (chosen.chain_sensor >= 0) {
            regulate_flow((uint32_t)chosen.chain_sensor, (uint32_t)chosen.chain_pressure);
        }
        if (chosen.valve >= 0) {
            move_valve((uint32_t)chosen.valve);
        }
        if (chosen.pressure < 0 || chosen.board_sensor < 0 || chosen.chain_sensor < 0 ||
            chosen.valve < 0) {
            printf("  a simulated channel is missing from the lists\n");
            ++failures;
        }
    }
    print_log();

    /* Stops the regulation loop and every device thread; call it before
     * unloading the library. */
    ok("kvn_close", kvn_close());
    printf(failures == 0 ? "demo finished: all calls succeeded\n"
                         : "demo finished with failed calls\n");
    return failures == 0 ? 0 : 1;
}
