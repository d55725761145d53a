// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// Small timing helpers shared by the benchmarks.
#pragma once

#include <QElapsedTimer>
#include <QList>

#include <algorithm>
#include <cstdio>

namespace scoriva::bench {

struct Figures
{
    double medianMs = 0;
    double p95Ms = 0;
    double minMs = 0;
    int runs = 0;
};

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
    samples.reserve(runs);
    QElapsedTimer timer;
    for (int i = 0; i < runs; ++i) {
        timer.start();
        work();
        samples.append(double(timer.nsecsElapsed()) / 1e6);
    }
    return summarise(std::move(samples));
}

inline void print(const char *name, const Figures &f)
{
    std::printf("%-44s median %9.4f ms   p95 %9.4f ms   min %9.4f ms   (%d runs)\n", name,
                f.medianMs, f.p95Ms, f.minMs, f.runs);
}

} // namespace scoriva::bench
