// The print-job upload to a printer on 127.0.0.1 (the tests' fake printer, which streams the body
// without keeping it): throughput of one upload job of 100 MB and of 500 MB, and the peak memory
// the upload adds, which must stay flat as the file grows (the file is streamed, never read
// whole). Run with QT_QPA_PLATFORM=offscreen.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <QCoreApplication>
#include <QLineEdit>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "base/Job.h"
#include "bench/PeakMemory.h"
#include "gui/printer/QuanticaPrinterWidget.h"
#include "gui/tests/FakePrinterServer.h"

namespace {

// Static storage because QApplication takes argc by reference and keeps argv; the application
// below is created once and never deleted, so these must last as long as the program.
int argc = 1;
char name[] = "PrinterUploadBench";
char* argv[] = {name, nullptr};

// Reuses a file left by an earlier run only when its size is exactly megabytes << 20 bytes (100
// gives 104,857,600); otherwise it rewrites it with that many 1 MiB blocks. The file is left in
// the temporary folder afterwards.
std::filesystem::path MakeFile(int64_t megabytes) {
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("lumetra-upload-bench-" + std::to_string(megabytes) + ".hdf5");
    if (std::filesystem::exists(path) &&
        std::filesystem::file_size(path) == static_cast<uintmax_t>(megabytes) << 20) {
        return path;
    }
    // One 1,048,576-byte block with a fixed, non-constant fill pattern, written repeatedly.
    std::vector<char> block(1 << 20);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 7919) >> 5);
    std::ofstream out(path, std::ios::binary);
    for (int64_t i = 0; i < megabytes; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
    return path;
}

void UploadToFakePrinter(benchmark::State& state) {
    // The last argument 0 keeps a value the caller already set; this has to happen before the
    // QApplication below is built.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // A function-local static, so it is built only on the first run, and the 100 and 500 MB runs
    // share it.
    static QApplication* application = new QApplication(argc, argv);
    (void)application;
    const int64_t megabytes = state.range(0);
    const std::filesystem::path file = MakeFile(megabytes);

    GuiTest::FakePrinterServer printer;
    GuiTest::FakePrinterServer::Knobs knobs;
    knobs.hashUploads = false;
    printer.SetKnobs(knobs);
    Gui::QuanticaPrinterWidget widget;
    widget.HostField()->setText(printer.Host());
    // Connection is checked right after the click; if the fake printer doesn't answer, the run is
    // marked skipped with an error.
    widget.onConnectButtonClicked();
    if (!widget.IsConnected()) {
        state.SkipWithError("the fake printer did not answer");
        return;
    }
    // Captured once and reused by every iteration's upload.
    const Gui::UploadTarget target = widget.CaptureUploadTarget();
    const QString path = QString::fromStdString(file.string());

    Bench::PeakMemory memory;
    for (auto _ : state) {
        // Set by the job's completion callback. Until then the main thread keeps processing Qt
        // events in 20 ms slices, so work the upload posts to this thread can run.
        std::atomic<bool> finished{false};
        Base::Job job([&](Base::JobHandle handle) { return widget.UploadPrintJob(handle, path, target); },
                      [&](Base::JobStatus, std::string) { finished = true; }, nullptr, nullptr,
                      Base::JobType::Generic);
        job.RunAsync();
        while (!finished) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        job.Wait();
        // A failed upload ends the benchmark with the job's message.
        if (job.GetStatus() != Base::JobStatus::Completed) {
            state.SkipWithError(job.GetMessage().c_str());
            return;
        }
    }
    QCoreApplication::processEvents();
    memory.Report(state);
    // For example, 2 iterations of 500 MB report 2 × 524,288,000 bytes.
    state.SetBytesProcessed(state.iterations() * (megabytes << 20));
    // Takes the size of the last upload the printer recorded, in MiB (0 if none), so a full 500 MB
    // transfer shows 500.
    const auto uploads = printer.Uploads();
    state.counters["received_MB"] =
        uploads.empty() ? 0.0 : static_cast<double>(uploads.back().byteCount) / (1 << 20);
}

}  // namespace

// Exactly two timed uploads per size. Wall time is measured because the upload runs on the job's
// thread rather than the benchmark thread.
BENCHMARK(UploadToFakePrinter)->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond)->Iterations(2)
    ->UseRealTime();

BENCHMARK_MAIN();
