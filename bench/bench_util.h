// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// Small timing helpers shared by the benchmarks.
#pragma once

#include <QElapsedTimer>
#include <QList>

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace scoriva::bench {

struct Figures
{
    double medianMs = 0;
    double p95Ms = 0;
    double minMs = 0;
    int runs = 0;
    double cpuMedianMs = -1; // CPU time of this thread, when measured: unaffected by other load
};

// CPU time consumed by the calling thread, in milliseconds.
inline double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

inline Figures summarise(QList<double> samples)
{
    std::sort(samples.begin(), samples.end());
    Figures f;
    f.runs = int(samples.size());
    if (samples.isEmpty())
        return f;
    f.minMs = samples.first();
    f.medianMs = samples.at(samples.size() / 2);
    f.p95Ms = samples.at(std::min<qsizetype>(samples.size() - 1, (samples.size() * 95) / 100));
    return f;
}

// Runs `work` `runs` times (after a few warm-up calls) and returns the per-call figures.
template<typename Work>
Figures measure(int runs, Work &&work)
{
    for (int i = 0; i < 3; ++i)
        work();
    QList<double> samples;
    QList<double> cpu;
    samples.reserve(runs);
    cpu.reserve(runs);
    QElapsedTimer timer;
    for (int i = 0; i < runs; ++i) {
        const double cpuStart = threadCpuMs();
        timer.start();
        work();
        samples.append(double(timer.nsecsElapsed()) / 1e6);
        cpu.append(threadCpuMs() - cpuStart);
    }
    Figures figures = summarise(std::move(samples));
    figures.cpuMedianMs = summarise(std::move(cpu)).medianMs;
    return figures;
}

inline void print(const char *name, const Figures &f)
{
    std::printf("%-36s median %9.4f ms   p95 %9.4f ms   min %9.4f ms   cpu median %9.4f ms"
                "   (%d runs)\n",
                name, f.medianMs, f.p95Ms, f.minMs, f.cpuMedianMs, f.runs);
}

} // namespace scoriva::bench
