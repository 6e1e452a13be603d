// The foundation under load: how long an asynchronous job waits between RunAsync and the start of
// its worker on the shared pool (10,000 short jobs, launched one after another or in a burst),
// and what one Log call costs its caller while 1 or 8 threads log at once and the writer thread
// drains the queue.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

#include "base/Job.h"
#include "base/Logger.h"
#include "base/ThreadPool.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int JobsPerBatch = 10000;

struct LaunchRecord {
    Clock::time_point launched;
    Clock::time_point started;
};

std::unique_ptr<Base::Job> makeRecordingJob(LaunchRecord& record) {
    return std::make_unique<Base::Job>(
        [&record](Base::JobHandle handle) {
            record.started = Clock::now();
            return handle.Completed();
        },
        nullptr, nullptr, nullptr, Base::JobType::Generic);
}

void reportLatencies(benchmark::State& state, const std::vector<LaunchRecord>& records) {
    std::vector<double> micros;
    micros.reserve(records.size());
    for (const LaunchRecord& record : records) {
        micros.push_back(
            std::chrono::duration<double, std::micro>(record.started - record.launched).count());
    }
    std::sort(micros.begin(), micros.end());
    double sum = 0.0;
    for (double value : micros) sum += value;
    state.counters["mean_us"] = sum / static_cast<double>(micros.size());
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[micros.size() * 99 / 100];
    state.counters["max_us"] = micros.back();
    state.counters["pool_threads"] = static_cast<double>(Base::ThreadPool::Shared().ThreadCount());
}

// Each job is waited for before the next is launched: the latency of waking an idle pool thread.
void JobLaunchSequential(benchmark::State& state) {
    std::vector<LaunchRecord> records(JobsPerBatch);
    for (auto _ : state) {
        for (LaunchRecord& record : records) {
            auto job = makeRecordingJob(record);
            record.launched = Clock::now();
            job->RunAsync();
            job->Wait();
        }
    }
    reportLatencies(state, records);
    state.SetItemsProcessed(state.iterations() * JobsPerBatch);
}
BENCHMARK(JobLaunchSequential)->Unit(benchmark::kMillisecond)->Iterations(5);

// All 10,000 jobs are launched before any is waited for: the pool has to grow and then reuse.
void JobLaunchBurst(benchmark::State& state) {
    std::vector<LaunchRecord> records(JobsPerBatch);
    std::vector<std::unique_ptr<Base::Job>> jobs(JobsPerBatch);
    for (auto _ : state) {
        for (int i = 0; i < JobsPerBatch; ++i) {
            jobs[i] = makeRecordingJob(records[i]);
            records[i].launched = Clock::now();
            jobs[i]->RunAsync();
        }
        for (auto& job : jobs) job->Wait();
        state.PauseTiming();
        for (auto& job : jobs) job.reset();
        state.ResumeTiming();
    }
    reportLatencies(state, records);
    state.SetItemsProcessed(state.iterations() * JobsPerBatch);
}
BENCHMARK(JobLaunchBurst)->Unit(benchmark::kMillisecond)->Iterations(5);

// The writer thread still writes every line to standard output: send that to nowhere while the
// benchmark runs, and give the log file a folder of its own.
class NullBuffer : public std::streambuf {
protected:
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};

NullBuffer nullBuffer;
std::streambuf* savedCoutBuffer = nullptr;
std::filesystem::path logDirectory;
std::unique_ptr<Base::Logger> benchLogger;

void startLogger(const benchmark::State&) {
    savedCoutBuffer = std::cout.rdbuf(&nullBuffer);
    logDirectory = std::filesystem::temp_directory_path() / "lumetra-logger-bench";
    std::filesystem::remove_all(logDirectory);
    benchLogger = std::make_unique<Base::Logger>();
    benchLogger->Init(logDirectory, "bench");
}

void stopLogger(const benchmark::State&) {
    // Only the callers' cost is measured: what the writer has not written yet is dropped.
    benchLogger->Shutdown(false);
    benchLogger.reset();
    std::cout.rdbuf(savedCoutBuffer);
    std::filesystem::remove_all(logDirectory);
}

// A typical line: formatted by the caller into a heap-allocated text and moved into the queue.
void LoggerEnqueue(benchmark::State& state) {
    const std::string prefix = "Halftoning - layer written by thread ";
    const std::string text = prefix + std::to_string(state.thread_index());
    for (auto _ : state) {
        std::string message = text;
        benchLogger->Log(Base::Logger::Severity::Message, std::move(message), std::string(), 0);
    }
    state.SetItemsProcessed(state.iterations());
}
// Fixed iteration counts keep the queue (which the writer cannot drain at this rate) bounded.
BENCHMARK(LoggerEnqueue)
    ->Setup(startLogger)
    ->Teardown(stopLogger)
    ->Threads(1)
    ->Threads(8)
    ->Iterations(100000)
    ->UseRealTime()
    ->Unit(benchmark::kNanosecond);

// A Debug line below the minimum severity: the cost of logging that is switched off.
void LoggerFilteredOut(benchmark::State& state) {
    for (auto _ : state) {
        benchLogger->Log(Base::Logger::Severity::Debug, std::string("job started"), std::string(),
                         0);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(LoggerFilteredOut)
    ->Setup(startLogger)
    ->Teardown(stopLogger)
    ->Threads(8)
    ->UseRealTime()
    ->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();
