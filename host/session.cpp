#include "host/session.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "content/builtin_show.h"
#include "machine/fm_resident.h"
#include "machine/opl2.h"
#include "show/payload.h"
#include "show/sequence.h"

namespace host {

bool LoadPayload(const Options& options, std::vector<uint8_t>& payload, std::string& error) {
    if (options.showFile.empty()) {
        const auto builtin = content::BuiltinShowPayload();
        payload.assign(builtin.begin(), builtin.end());
    } else {
        std::ifstream in(options.showFile, std::ios::binary);
        if (!in) {
            error = "cannot open show file '" + options.showFile + "'";
            return false;
        }
        // Read through istream::read, which turns a failing read (a directory, an I/O error)
        // into a stream state instead of an exception; one byte more tells a longer file.
        std::error_code sizeError;
        const auto size = std::filesystem::file_size(options.showFile, sizeError);
        payload.assign(player::kPayloadSize + 1, 0);
        in.read(reinterpret_cast<char*>(payload.data()),
                static_cast<std::streamsize>(payload.size()));
        if (in.bad() || sizeError) {
            error = "cannot read show file '" + options.showFile + "'";
            return false;
        }
        payload.resize(static_cast<size_t>(in.gcount()));
        if (payload.size() != player::kPayloadSize) {
            error = "show file '" + options.showFile + "' has " + std::to_string(size) +
                    " bytes; a show payload has exactly " + std::to_string(player::kPayloadSize) +
                    " bytes";
            return false;
        }
    }
    if (options.settings) {
        for (size_t i = 0; i < 5; ++i) payload[player::kSettingsOffset + i] = (*options.settings)[i];
    }
    return true;
}

bool Session::Prepare(const Options& options, bool interactive, std::string& error) {
    options_ = options;
    if (!LoadPayload(options, payload_, error)) return false;
    // The trace is written when the run ends; a file that cannot be written is told now, not
    // after the whole show has played.
    if (!options.traceFile.empty()) {
        std::error_code ignored;
        const bool existed = std::filesystem::exists(options.traceFile, ignored);
        std::FILE* probe = std::fopen(options.traceFile.c_str(), "a");
        if (probe == nullptr) {
            error = "cannot write trace file '" + options.traceFile + "'";
            return false;
        }
        std::fclose(probe);
        if (!existed) std::filesystem::remove(options.traceFile, ignored);
    }
    machine::MachineOptions m;
    m.profile = machine::FindProfile(options.profile);
    m.trace = !options.traceFile.empty();
    m.pacedToWallClock = interactive;
    m.pollBusyWaits = options.pollBusyWaits;
    if (options.timeLimit) m.timeLimit = machine::SecondsToDots(*options.timeLimit);
    machine_ = std::make_unique<machine::Machine>(m);
    machine_->SetShowPayload(payload_);
    machine::Opl2& chip = machine_->InstallOpl2(options.opl == "fast" ? machine::OplCore::kFast
                                                                      : machine::OplCore::kNuked);
    if (!options.wavFile.empty()) {
        if (!wav_.Open(options.wavFile, machine::Opl2::kSampleRate, machine::Opl2::kChannels, error)) {
            return false;
        }
        chip.AddSink(&wav_);
    }
    if (interactive && options.sound) {
        std::string warning;
        if (!audio_.Open(chip, warning)) std::fprintf(stderr, "vgashow: %s\n", warning.c_str());
    }
    if (options.fmDriver) machine::InstallFmDriver(*machine_, options.fmInterrupt);
    for (const ScheduledKey& key : options.keys) {
        machine_->ScheduleScanCode(machine::SecondsToDots(key.seconds), key.code);
    }
    return true;
}

int Session::Run() {
    return machine_->Run([] { player::ShowSequence(); });
}

bool Session::Finish(std::string& error) {
    if (wav_.IsOpen()) {
        if (machine::Opl2* chip = machine_->opl2()) chip->RemoveSink(&wav_);
        if (!wav_.Close(error)) return false;
    }
    if (options_.traceFile.empty()) return true;
    std::FILE* out = std::fopen(options_.traceFile.c_str(), "w");
    if (out == nullptr) {
        error = "cannot write trace file '" + options_.traceFile + "'";
        return false;
    }
    machine_->trace().WriteJsonLines(out);
    const bool ok = std::fclose(out) == 0;
    if (!ok) error = "error writing trace file '" + options_.traceFile + "'";
    return ok;
}

}  // namespace host
