// Tracker music for `make --music`: any bytes under the name of one of libadplug's formats,
// played into the register recorder for a bounded time and converted to CMF; or, with a first
// byte of F0h and above, any bytes taken as a register log (delay, register, value) for the
// converter alone. A CMF that is made must read back with our reader.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "authoring/cmf_file.h"
#include "authoring/opl_tune.h"
#include "host/cli/tune_tools.h"

namespace {

// The extension picks the players libadplug tries first.
const char* const kNames[] = {"t.rad", "t.hsc", "t.d00", "t.a2m", "t.s3m", "t.imf", "t.dro",
                              "t.vgm", "t.raw", "t.sat", "t.amd", "t.cff", "t.dtm", "t.mtk",
                              "t.sng", "t.xsm", "t.dmo", "t.bam", "t.ksm", "t.lds", "t.m",
                              "t.rix", "t.got", "t.mad", "t.hsp", "t.jbm", "t.rol", "t.xms",
                              "t.adl", "t.wlf", "t.cmf", "t.mid"};

void Convert(const authoring::OplTune& tune) {
    std::vector<uint8_t> cmf;
    authoring::OplConversion report;
    std::string error;
    if (!authoring::ConvertOplToCmf(tune, cmf, report, error)) return;
    authoring::CmfInfo info;
    if (!authoring::ParseCmf(cmf, info, error)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool installed = (host::InstallTuneTools(), true);
    (void)installed;
    if (size < 1) return 0;
    const std::span<const uint8_t> rest(data + 1, size - 1);
    if (data[0] >= 0xF0) {
        authoring::OplTune tune;
        tune.refreshHz = 10 + data[0] * 7;
        double t = 0;
        for (size_t i = 0; i + 2 < rest.size(); i += 3) {
            t += rest[i] / 256.0;
            tune.writes.push_back(
                {t, static_cast<uint16_t>(rest[i + 1] | (rest[i] & 1) << 8), rest[i + 2]});
        }
        tune.seconds = t + 1;
        Convert(tune);
        return 0;
    }
    authoring::OplTune tune;
    std::string error;
    const std::string name = kNames[data[0] % (sizeof kNames / sizeof kNames[0])];
    if (authoring::GetTuneTools().record(rest, name, 20, tune, error)) Convert(tune);
    return 0;
}
