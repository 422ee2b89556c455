// Pressure controller: report decoding, command encoding, and the time from
// opening a handle on a simulator to its readiness.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "protocols/family_table.h"
#include "protocols/qpc/qpc_family.h"
#include "protocols/qpc/qpc_frames.h"
#include "protocols/qpc/qpc_handle.h"
#include "protocols/qpc/qpc_state.h"

namespace {

using namespace kvn;

Bytes report(qpc::ReportKind kind, uint8_t module, uint16_t a, uint16_t b) {
    qpc::Report r;
    r.kind = static_cast<uint8_t>(kind);
    r.module = module;
    r.flags = qpc::kFlagRunning;
    r.value_a = a;
    r.value_b = b;
    return qpc::encode_report(r);
}

QpcState ready_state() {
    QpcState s = QpcState::regular(1);
    s.on_report(report(qpc::ReportKind::Identification, 0, 13, 1));
    for (uint8_t m = 0; m < 4; ++m) {
        s.on_report(report(qpc::ReportKind::Range, m, 0x200F, 0x200F));
        s.on_report(report(qpc::ReportKind::Zero, m, 400, 400));
        s.on_report(report(qpc::ReportKind::FullScale, m, 3800, 3800));
        s.on_report(report(qpc::ReportKind::Measurement, m, 400, 400));
    }
    return s;
}

// One measurement report decoded into a ready state, with the search for
// the next query that follows every report.
void BM_QpcDecodeReport(benchmark::State& st) {
    QpcState s = ready_state();
    const Bytes r = report(qpc::ReportKind::Measurement, 3, 2300, 400);
    for (auto _ : st) {
        benchmark::DoNotOptimize(s.on_report(r));
    }
}
BENCHMARK(BM_QpcDecodeReport);

// One set point converted from mbar and encoded.
void BM_QpcEncodeSetPoint(benchmark::State& st) {
    const double full_scale = *qpc::full_scale_mbar(0x200F);
    double mbar = 517.095;
    for (auto _ : st) {
        benchmark::DoNotOptimize(mbar);
        const uint16_t raw = qpc::mbar_to_raw(mbar, full_scale, 3800, 400);
        benchmark::DoNotOptimize(qpc::channel_command(5, qpc::ChannelCode::SetPoint, raw));
    }
}
BENCHMARK(BM_QpcEncodeSetPoint);

// Construction to readiness; the argument is the number of channels. The
// "periods" counter gives the mean in device periods (5 ms).
void BM_QpcOpenOnSimulator(benchmark::State& st) {
    const std::vector<int> configuration(static_cast<std::size_t>(st.range(0)), 4);
    create_simulated_qpc(0x0BE1, 0, configuration, false);
    std::chrono::steady_clock::duration opening{};
    for (auto _ : st) {
        const auto start = std::chrono::steady_clock::now();
        QPC_handle h(0x0BE1, kvn_INSTRUMENT_TYPE::QPC);
        opening += std::chrono::steady_clock::now() - start;
        benchmark::DoNotOptimize(h.GetSerial());
        st.PauseTiming();
        h.end_thread();
        st.ResumeTiming();
    }
    remove_all_simulated_qpc();
    const double mean = std::chrono::duration<double>(opening).count() /
                        static_cast<double>(st.iterations());
    st.counters["periods"] = mean / std::chrono::duration<double>(kQpcFamily.period).count();
}
BENCHMARK(BM_QpcOpenOnSimulator)
    ->Arg(0)
    ->Arg(2)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20);

}  // namespace
